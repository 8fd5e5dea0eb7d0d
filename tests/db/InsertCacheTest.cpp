// The generated INSERT statements on SQLite run as cached statements with their literals
// bound: what they store must be what the statement texts themselves store, value and
// storage class, under every column affinity; texts of other shapes run as before;
// errors name the statement; the cache stays small and goes with the connection.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <QSqlDriver>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include "db/Database.h"
#include "tests/db/DbTestSupport.h"

namespace {

using testsupport::TestDatabase;

// Five columns, one of each affinity.
constexpr const char* kColumns = "(t TEXT, r REAL, i INTEGER, n NUMERIC, b)";

sqlite3* Handle(db::Connection& connection) {
  const QVariant handle = connection.Database().driver()->handle();
  return *static_cast<sqlite3* const*>(handle.constData());
}

// Runs a statement text as SQLite has it: prepared and stepped, nothing else.
void ExecNative(sqlite3* handle, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(handle) << ": " << sql;
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  ASSERT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(handle) << ": " << sql;
}

// Every cell of a table in row order: storage class, quote() and, for a real, the bits of
// its double (quote() does not tell 0.0 from -0.0 in every version).
std::vector<std::string> Cells(sqlite3* handle, const std::string& table) {
  const std::string sql =
      "SELECT typeof(t), quote(t), t, typeof(r), quote(r), r, typeof(i), quote(i), i, "
      "typeof(n), quote(n), n, typeof(b), quote(b), b FROM " +
      table + " ORDER BY rowid";
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  std::vector<std::string> out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < 15; column += 3) {
      std::string cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      cell += ' ';
      cell += reinterpret_cast<const char*>(sqlite3_column_text(statement, column + 1));
      if (sqlite3_column_type(statement, column + 2) == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(statement, column + 2);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        cell += " bits " + std::to_string(bits);
      }
      out.push_back(cell);
    }
  }
  sqlite3_finalize(statement);
  return out;
}

// The times the cached statements of `table` were run: the statements that took the
// bound path.
long long BoundRuns(sqlite3* handle, const std::string& table) {
  const std::string prefix = "INSERT INTO " + table + " (";
  long long runs = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr;
       s = sqlite3_next_stmt(handle, s)) {
    const char* sql = sqlite3_sql(s);
    if (sql != nullptr && std::string(sql).rfind(prefix, 0) == 0) {
      runs += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
    }
  }
  return runs;
}

int CachedStatements(sqlite3* handle) {
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr;
       s = sqlite3_next_stmt(handle, s)) {
    ++count;
  }
  return count;
}

// ---- Random statement texts ----------------------------------------------------------

class Generator {
 public:
  static constexpr char kTable = '\x01';

  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // A statement text in one of a few spellings of its names, with random blanks, letter
  // case and literals; kTable stands for the table's name, `upper` tells whether it is
  // to be written in capitals.
  std::string Statement(bool& upper) {
    static const char* const kNames[][6] = {
        {"", "t", "r", "i", "n", "b"},
        {"", "T", "R", "I", "N", "B"},
        {"", "t", "R", "i", "N", "b"},
    };
    const auto& names = kNames[Pick(static_cast<int>(std::size(kNames)))];
    upper = Pick(2) == 0;
    std::string sql =
        Case("insert") + Blank(1) + Case("into") + Blank(1) + kTable + Blank(0) + "(" + Blank(0);
    for (int column = 1; column <= 5; ++column) {
      if (column > 1) sql += Blank(0) + "," + Blank(0);
      sql += names[column];
    }
    sql += Blank(0) + ")" + Blank(0) + Case("values") + Blank(0) + "(" + Blank(0);
    for (int column = 1; column <= 5; ++column) {
      if (column > 1) sql += Blank(0) + "," + Blank(0);
      sql += Literal();
    }
    sql += Blank(0) + ")";
    if (Pick(4) == 0) sql += Blank(0) + ";" + Blank(0);
    return sql;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  std::string Case(const std::string& word) {
    std::string out = word;
    for (char& ch : out) {
      if (Pick(2) == 0) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
  }

  // Blanks between tokens, at least `least` characters.
  std::string Blank(int least) {
    static const char* const kBlanks[] = {"", " ", "  ", "\t", "\r\n", " \n", "\f", " \r\n\t"};
    std::string out = kBlanks[Pick(static_cast<int>(std::size(kBlanks)))];
    if (static_cast<int>(out.size()) < least) out = " " + out;
    return out;
  }

  std::string Digits(int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += static_cast<char>('0' + Pick(10));
    return out;
  }

  std::string Number() {
    switch (Pick(12)) {
      case 0:
        return std::to_string(Pick(1000));
      case 1:
        return "00" + Digits(1 + Pick(3));
      case 2: {  // around 2^63
        static const char* const kEdges[] = {"9223372036854775806",  "9223372036854775807",
                                             "9223372036854775808",  "9223372036854775809",
                                             "09223372036854775808", "18446744073709551615",
                                             "18446744073709551616", "99999999999999999999"};
        return kEdges[Pick(static_cast<int>(std::size(kEdges)))];
      }
      case 3:
        return Digits(19 + Pick(12));  // often beyond 64 bits
      case 4: {
        static const char* const kZeros[] = {"0", "0.0", "0.", ".0", "0e5", "0.000e-400", "000"};
        return kZeros[Pick(static_cast<int>(std::size(kZeros)))];
      }
      case 5: {  // the generated layout: decimals, often ending in zeros
        return Digits(1 + Pick(6)) + "." + Digits(Pick(8)) + std::string(Pick(8), '0');
      }
      case 6: {
        std::string d = Digits(1 + Pick(25));
        d.insert(static_cast<std::size_t>(Pick(static_cast<int>(d.size()) + 1)), ".");
        if (d == ".") d = "0.";
        return d;
      }
      case 7:
        return Digits(1 + Pick(18)) + (Pick(2) ? "e" : "E") + (Pick(2) ? "-" : "+") +
               std::to_string(Pick(340));
      case 8:
        return Digits(1 + Pick(4)) + "." + Digits(Pick(20)) + "e" + std::to_string(Pick(25));
      case 9: {  // subnormals, the ends of the range, overflow
        static const char* const kEnds[] = {"4.9e-324",
                                            "2.5e-324",
                                            "2e-324",
                                            "1e-320",
                                            "2.2250738585072011e-308",
                                            "2.2250738585072014e-308",
                                            "1.7976931348623157e308",
                                            "1.7976931348623159e308",
                                            "1e308",
                                            "1e309",
                                            "1e-400",
                                            "123e-330",
                                            "1e99999",
                                            "1e-99999",
                                            ".1e127",
                                            "8.e126",
                                            "184444.3267280"};
        return kEnds[Pick(static_cast<int>(std::size(kEnds)))];
      }
      case 10:
        return "1" + Digits(Pick(340)) + "." + Digits(Pick(5));
      default:
        return std::to_string(rng_() >> Pick(64));
    }
  }

  std::string Text() {
    static const char* const kPieces[] = {
        "a",   "Z",   " ",    "'",    "''", "Танк", "№",     "1",
        "1.5", "1e5", " 12 ", "0x10", "-5", ",",    ")",     "(",
        "--",  "/*",  ";",    "\t",   "\n", "-0",   "+7",    "9223372036854775808",
        "é",   "½",   "?",    ":a",   "\"", "NULL", "X'00'", "\xF0\x9F\x9A\xA2"};
    std::string out;
    const int pieces = Pick(6);
    for (int k = 0; k < pieces; ++k) out += kPieces[Pick(static_cast<int>(std::size(kPieces)))];
    // The quotes of the text literal: each quote doubled.
    std::string literal = "'";
    for (char ch : out) {
      literal += ch;
      if (ch == '\'') literal += '\'';
    }
    return literal + "'";
  }

  std::string Blob() {
    static const char kHex[] = "0123456789abcdefABCDEF";
    std::string out = Pick(2) ? "X'" : "x'";
    const int bytes = Pick(6);
    for (int k = 0; k < 2 * bytes; ++k) out += kHex[Pick(22)];
    return out + "'";
  }

  std::string Literal() {
    switch (Pick(8)) {
      case 0:
        return Case("null");
      case 1:
      case 2:
        return Number();
      case 3:
      case 4: {
        static const char* const kMinus[] = {"-", "- ", "-\r\n", "-\t "};
        return kMinus[Pick(static_cast<int>(std::size(kMinus)))] + Number();
      }
      case 5:
      case 6:
        return Text();
      default:
        return Blob();
    }
  }

  std::mt19937_64 rng_;
};

// The seed of the randomised test: TANKLOAD_TEST_SEED when set, else a new one, printed so
// that a failing run can be repeated.
std::uint64_t Seed() {
  if (const char* given = std::getenv("TANKLOAD_TEST_SEED"))
    return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

// ---- Tests ---------------------------------------------------------------------------

class InsertCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* table : {"bound", "plain"}) {
      testsupport::Exec(db_.database(), std::string("CREATE TABLE ") + table + kColumns);
    }
  }

  int Exec(const std::string& sql) { return dbtest::ExecQuery(db_.connection(), sql); }

  TestDatabase db_{db::Engine::SQLite};
};

TEST_F(InsertCacheTest, BoundLiteralsStoreWhatTheTextsStore) {
  const std::uint64_t seed = Seed();
  std::cout << "seed: " << seed << " (repeat with TANKLOAD_TEST_SEED=" << seed << ")\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator generator(seed);
  sqlite3* handle = Handle(db_.connection());
  constexpr int kStatements = 20000;
  std::vector<std::string> texts;
  {
    db::Transaction transaction(db_.connection());
    for (int k = 0; k < kStatements; ++k) {
      bool upper = false;
      const std::string text = generator.Statement(upper);
      const std::size_t at = text.find(Generator::kTable);
      std::string sql = text;
      sql.replace(at, 1, upper ? "BOUND" : "bound");
      ASSERT_EQ(Exec(sql), 1) << sql;
      // The same literals into the twin table, the text prepared as it is.
      std::string plain = text;
      plain.replace(at, 1, upper ? "PLAIN" : "plain");
      ExecNative(handle, plain);
      if (HasFatalFailure()) return;
      texts.push_back(sql);
    }
    transaction.Commit();
  }
  // Every statement took the bound path where the library's reals are known (3.40).
  const long long runs = BoundRuns(handle, "bound") + BoundRuns(handle, "BOUND");
  std::cout << "bound: " << runs << " of " << kStatements << " statements\n";
  if (sqlite3_libversion_number() / 1000 == 3040) {
    EXPECT_EQ(runs, kStatements);
  }
  EXPECT_GT(runs, 0);

  const std::vector<std::string> bound = Cells(handle, "bound");
  const std::vector<std::string> plain = Cells(handle, "plain");
  ASSERT_EQ(bound.size(), plain.size());
  ASSERT_EQ(bound.size(), 5u * kStatements);
  int differences = 0;
  for (std::size_t k = 0; k < bound.size() && differences < 10; ++k) {
    if (bound[k] != plain[k]) {
      ++differences;
      ADD_FAILURE() << "column " << k % 5 + 1 << " of " << texts[k / 5] << "\n  bound: " << bound[k]
                    << "\n  text:  " << plain[k];
    }
  }
}

// Texts that are not of the shape, or whose literals the cache leaves to SQLite, run as
// text: stored as the text stores them, and without a cached statement.
TEST_F(InsertCacheTest, OtherTextsRunAsText) {
  struct Case {
    const char* name;
    const char* sql;  // "%" stands for the table
  };
  const Case cases[] = {
      {"hex integer",
       "INSERT INTO % (t, r, i, n, b) VALUES (0x1F, 0x10, -0x10, 0xFFFFFFFFFFFFFFFF, 0x7)"},
      {"plus sign", "INSERT INTO % (t, r, i, n, b) VALUES (+5, +1.5, +'7', +NULL, 1)"},
      {"expressions",
       "INSERT INTO % (t, r, i, n, b) VALUES (1 + 2, -(-3), 2 * 1.5, 'a' || 'b', (1))"},
      {"functions and keywords",
       "INSERT INTO % (t, r, i, n, b) VALUES (abs(-1), TRUE, FALSE, typeof(1), char(65))"},
      {"double minus across lines", "INSERT INTO % (t, r, i, n, b) VALUES (- -5, 1, 2, 3, 4)"},
      {"comments", "INSERT INTO % /* c */ (t, r, i, n, b) VALUES (1, 2, 3, 4, 5) -- end"},
      {"quoted names", "INSERT INTO \"%\" (\"t\", [r], `i`, n, b) VALUES (1, 2, 3, 4, 5)"},
      {"default values", "INSERT INTO % DEFAULT VALUES"},
      {"no column list", "INSERT INTO % VALUES ('x', 1, 2, 3, 4)"},
      {"several rows",
       "INSERT INTO % (t, r, i, n, b) VALUES (1, 2, 3, 4, 5), ('a', 'b', 'c', 'd', 'e')"},
      {"select", "INSERT INTO % (t, r, i, n, b) SELECT 1, 2.5, '3', X'04', NULL"},
      {"insert or replace",
       "INSERT OR REPLACE INTO % (t, r, i, n, b) VALUES ('1', '2', '3', '4', '5')"},
  };
  sqlite3* handle = Handle(db_.connection());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bound = c.sql;
    std::string plain = c.sql;
    for (std::size_t at; (at = bound.find('%')) != std::string::npos;)
      bound.replace(at, 1, "bound");
    for (std::size_t at; (at = plain.find('%')) != std::string::npos;)
      plain.replace(at, 1, "plain");
    const int rows = Exec(bound);
    EXPECT_EQ(rows, std::string(c.name) == "several rows" ? 2 : 1);
    ExecNative(handle, plain);
  }
  EXPECT_EQ(Cells(handle, "bound"), Cells(handle, "plain"));
  EXPECT_EQ(CachedStatements(handle), 0);
}

// A refused row ends a run of bound statements with the error the text gives: the
// engine's message and code, the statement named; the transaction rolls it all back.
TEST_F(InsertCacheTest, RefusedRowNamesItsStatementAndTheRunRollsBack) {
  testsupport::Exec(db_.database(), "CREATE TABLE checked (v REAL CHECK (v > 0), w TEXT)");
  sqlite3* handle = Handle(db_.connection());
  const std::string refused = "INSERT INTO checked (v, w) VALUES (-1.5, 'third')";
  try {
    db::Transaction transaction(db_.connection());
    EXPECT_EQ(Exec("INSERT INTO checked (v, w) VALUES (1.5, 'first')"), 1);
    EXPECT_EQ(Exec("insert into checked (v, w) values (2, 'second');"), 1);
    Exec(refused);
    transaction.Commit();
    FAIL() << "the refused row was stored";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), db_.connection().Describe() +
                                         ": CHECK constraint failed: v > 0 (statement: " + refused +
                                         ")");
    EXPECT_EQ(e.EngineCode(), std::to_string(SQLITE_CONSTRAINT_CHECK));
    EXPECT_EQ(e.EngineMessage(), "CHECK constraint failed: v > 0");
  }
  EXPECT_EQ(BoundRuns(handle, "checked"), 3);
  EXPECT_EQ(testsupport::Count(db_.database(), "SELECT count(*) FROM checked"), 0);
  // The cached statement is usable again after the failure.
  EXPECT_EQ(Exec("INSERT INTO checked (v, w) VALUES (3, 'after')"), 1);
  EXPECT_EQ(testsupport::Column(db_.database(), "SELECT w FROM checked"),
            std::vector<std::string>{"after"});
}

// The same error whichever way the text runs: a table that does not exist is reported by
// the text, never by the cache's statement of the key.
TEST_F(InsertCacheTest, MissingTableIsReportedForTheText) {
  const std::string sql = "INSERT INTO nowhere (a) VALUES (1)";
  try {
    Exec(sql);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              db_.connection().Describe() + ": no such table: nowhere (statement: " + sql + ")");
  }
  EXPECT_EQ(CachedStatements(Handle(db_.connection())), 0);
}

// Ill-formed UTF-8 in a text literal is stored as the repaired statement text stores it,
// into the table the statement names whatever ran before it.
TEST_F(InsertCacheTest, IllFormedTextIsStoredRepaired) {
  testsupport::Exec(db_.database(), "CREATE TABLE other (t TEXT)");
  const std::string bytes = "a\xFF\xC3z\xE2\x82";
  const std::string repaired =
      QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString();
  ASSERT_NE(repaired, bytes);
  sqlite3* handle = Handle(db_.connection());
  const std::string statements[] = {
      "INSERT INTO % (t, b) VALUES ('first', 1)",
      "INSERT INTO % (t, b) VALUES ('" + bytes + "', 2)",
      "INSERT INTO % (t, b) VALUES ('" + bytes + "', 3)",
  };
  for (const std::string& statement : statements) {
    const std::size_t at = statement.find('%');
    Exec(std::string(statement).replace(at, 1, "bound"));
    // A statement of another table between them.
    Exec("INSERT INTO other (t) VALUES ('" + bytes + "')");
    std::string plain = std::string(statement).replace(at, 1, "plain");
    for (std::size_t k; (k = plain.find(bytes)) != std::string::npos;) {
      plain.replace(k, bytes.size(), repaired);
    }
    ExecNative(handle, plain);
  }
  EXPECT_EQ(Cells(handle, "bound"), Cells(handle, "plain"));
  EXPECT_EQ(testsupport::Count(db_.database(), "SELECT count(*) FROM other"), 3);
  EXPECT_EQ(
      testsupport::Count(db_.database(), "SELECT count(*) FROM other WHERE t = '" + repaired + "'"),
      3);
  EXPECT_EQ(BoundRuns(handle, "bound"), 3);
}

// The cache keeps a few statements, follows a changed table, and goes with the connection:
// closing finalises them, so that SQLite closes the file.
TEST_F(InsertCacheTest, CacheIsBoundedFollowsTheSchemaAndGoesOnClose) {
  sqlite3* handle = Handle(db_.connection());
  const char* const columns[] = {"t", "r", "i", "n", "b"};
  for (int round = 0; round < 3; ++round) {
    for (int mask = 1; mask < 32; ++mask) {
      std::string names;
      std::string values;
      for (int column = 0; column < 5; ++column) {
        if ((mask & (1 << column)) == 0) continue;
        names += names.empty() ? "" : ", ";
        names += columns[column];
        values += values.empty() ? "" : ", ";
        values += std::to_string(mask);
      }
      ASSERT_EQ(Exec("INSERT INTO bound (" + names + ") VALUES (" + values + ")"), 1);
      EXPECT_LE(CachedStatements(handle), 16);
    }
  }
  EXPECT_EQ(testsupport::Count(db_.database(), "SELECT count(*) FROM bound"), 93);

  // A table made anew with other column types: the cached statement follows it.
  ASSERT_EQ(Exec("INSERT INTO plain (t) VALUES (5)"), 1);
  testsupport::Exec(db_.database(), "DROP TABLE plain");
  testsupport::Exec(db_.database(), "CREATE TABLE plain (t INTEGER)");
  ASSERT_EQ(Exec("INSERT INTO plain (t) VALUES ('5')"), 1);
  EXPECT_EQ(testsupport::Column(db_.database(), "SELECT typeof(t) FROM plain"),
            std::vector<std::string>{"integer"});

  db_.connection().Close();
  EXPECT_FALSE(db_.database().lastError().isValid())
      << testsupport::Std(db_.database().lastError().text());
  EXPECT_FALSE(db_.database().isOpen());
  db_.Reopen();
  EXPECT_EQ(Exec("INSERT INTO bound (t) VALUES ('again')"), 1);
  EXPECT_EQ(testsupport::Count(db_.database(), "SELECT count(*) FROM bound"), 94);
}

}  // namespace
