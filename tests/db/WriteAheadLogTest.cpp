// A database made by the program keeps a write-ahead log, which the back end copies into
// the file on a thread of its own while batches of rows go on being committed. The log must
// stay small all the same, a reader that holds an old snapshot must not stop the writer,
// and closing the connection must leave the file whole and the log gone.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "db/Database.h"
#include "tests/db/DbTestSupport.h"

namespace {

using testsupport::Scalar;
using testsupport::SqliteString;
using testsupport::TempDir;

constexpr int kRowsPerBatch = 2000;
// About 40 MB of rows: ten times the log's bound below, so that a log that is never copied
// back shows.
constexpr int kRows = 20000;
constexpr std::uintmax_t kLogBound = std::uintmax_t{24} << 20;

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Writes kRows rows with a 2 KB text each through the table's batches; the largest size
// the log reached after a commit.
std::uintmax_t WriteRows(db::Connection& connection, const std::string& log) {
  db::Table table(connection);
  table.SetTableName("Rows");
  table.Open();
  const std::string text(2000, 'x');
  std::uintmax_t largest = 0;
  for (int i = 0; i < kRows; i += kRowsPerBatch) {
    table.StartBatch();
    for (int j = i; j < i + kRowsPerBatch; ++j) {
      table.Insert();
      table.FindField("N")->SetValue(Variant(j));
      table.FindField("T")->SetValue(Variant(text));
      table.Post();
    }
    table.CommitBatch();
    largest = std::max(largest, SizeOf(log));
  }
  return largest;
}

class WriteAheadLog : public ::testing::Test {
 protected:
  void SetUp() override {
    db::Connection connection(SqliteString(path_));
    connection.Open(true);
    testsupport::Exec(connection.Database(),
                      "CREATE TABLE Rows (ID INTEGER PRIMARY KEY, N "
                      "INTEGER, T TEXT)");
  }
  void ExpectWholeAndClosed() {
    EXPECT_FALSE(std::filesystem::exists(log_)) << "the log outlived the connection";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT count(*), sum(N), min(length(T)) FROM Rows", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), kRows);
    EXPECT_EQ(sqlite3_column_int64(statement, 1), std::int64_t{kRows} * (kRows - 1) / 2);
    EXPECT_EQ(sqlite3_column_int64(statement, 2), 2000);
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
    sqlite3_finalize(statement);
    sqlite3_close(handle);
  }

  TempDir dir_;
  std::string path_ = dir_.File("rows.db");
  std::string log_ = path_ + "-wal";
};

TEST_F(WriteAheadLog, StaysSmallWhileBatchesAreCommitted) {
  {
    db::Connection connection(SqliteString(path_));
    connection.Open();
    ASSERT_EQ(Scalar(connection.Database(), "PRAGMA journal_mode").toString(), "wal");
    EXPECT_LT(WriteRows(connection, log_), kLogBound);
    EXPECT_GT(SizeOf(path_), kLogBound) << "the rows are in the file, not only in the log";
  }
  ExpectWholeAndClosed();
}

// A reader in the middle of a transaction keeps the log from starting again: it grows, as
// it would with SQLite's own checkpoints, and the writer goes on without waiting for the
// reader. Once the reader is done, the log is copied back and removed at the close.
TEST_F(WriteAheadLog, AReaderHoldingASnapshotDoesNotStopTheWriter) {
  {
    db::Connection connection(SqliteString(path_));
    connection.Open();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Rows;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    WriteRows(connection, log_);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM Rows", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 0) << "the reader's snapshot changed";
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
  }
  ExpectWholeAndClosed();
}

}  // namespace
