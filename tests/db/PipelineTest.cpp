// Statements sent without waiting (Query::Send) and batches of table rows (Table::StartBatch)
// on both engines: on PostgreSQL they travel in a pipeline, answered a batch at a time,
// so a refused statement or row is found late. A refused statement must still roll the
// whole transaction back with that statement named; a refused row must leave exactly the
// rows before it; the command timeout must still cancel a statement in flight.
// PostgreSQL's pipeline synchronises every 256 statements, and rows of a batch travel 32
// to a statement: the cases put the refused one first, in the middle and last of such
// batches and groups, just after one, and among the last rows that go one by one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/Database.h"
#include "tests/db/DbTestSupport.h"

namespace {

using dbtest::ErrorOf;
using dbtest::InsertText;
using testsupport::BothEngines;
using testsupport::Column;
using testsupport::Count;

// Statements or rows in one run: more than two of the pipeline's batches.
constexpr int kRows = 600;

// Where the refused row stands, from 0.
const int kRefusedAt[] = {0, 1, 255, 256, 300, 511, 512, kRows - 1};

std::string Mark(int i) { return "R-" + std::to_string(i); }

class PipelineTest : public BothEngines {
 protected:
  void SetUp() override {
    BothEngines::SetUp();
    if (IsSkipped()) return;
    db::CreateSchema(db_->connection());
  }
  db::Connection& connection() { return db_->connection(); }
  // The database refuses the row whose Tank is `tank`: a CHECK constraint on
  // PostgreSQL, a trigger on SQLite.
  void Refuse(const std::string& tank) {
    if (GetParam() == db::Engine::SQLite) {
      testsupport::Exec(db_->database(),
                        "CREATE TRIGGER refuse_row BEFORE INSERT ON FromExcel WHEN NEW.Tank = '" +
                            tank + "' BEGIN SELECT RAISE(ABORT, 'row refused by the test'); END");
    } else {
      testsupport::Exec(db_->database(),
                        "ALTER TABLE FromExcel ADD CONSTRAINT refuse_row CHECK "
                        "(Tank IS NULL OR Tank <> '" +
                            tank + "')");
    }
  }
  void Unrefuse() {
    testsupport::Exec(db_->database(), GetParam() == db::Engine::SQLite
                                           ? "DROP TRIGGER refuse_row"
                                           : "ALTER TABLE FromExcel DROP CONSTRAINT refuse_row");
  }
  std::vector<std::string> Tanks() {
    return Column(db_->database(), "SELECT Tank FROM FromExcel ORDER BY ID");
  }
  // The tanks of rows 0 .. n-1.
  static std::vector<std::string> Marks(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(Mark(i));
    return out;
  }
};

// Without failures every statement runs in order and counts its row.
TEST_P(PipelineTest, SentStatementsRunInOrderAndCountTheirRows) {
  db::Query query(connection());
  db::Transaction transaction(connection());
  for (int i = 0; i < kRows; ++i) {
    query.SetSQL(InsertText(Mark(i), "P"));
    query.Send();
  }
  // A statement that cannot travel in the pipeline runs after those sent before it.
  query.SetSQL("Update FromExcel Set Volume = 2 Where Tank = " + dbtest::Literal(Mark(kRows - 1)));
  query.Send();
  EXPECT_EQ(query.WaitSent(), kRows + 1);
  EXPECT_EQ(query.WaitSent(), 0);
  transaction.Commit();
  EXPECT_EQ(Tanks(), Marks(kRows));
  EXPECT_EQ(Count(db_->database(), "SELECT count(*) FROM FromExcel WHERE Volume = 2"), 1);
}

// A refused statement anywhere among those sent rolls everything back, and the error
// names it, as ExecSQL would.
TEST_P(PipelineTest, RefusedStatementRollsBackAndIsNamed) {
  testsupport::Exec(db_->database(), "INSERT INTO FromExcel (Tank) VALUES ('before')");
  for (int refused : kRefusedAt) {
    SCOPED_TRACE(refused);
    Refuse(Mark(refused));
    const std::string expected =
        ErrorOf([&] { dbtest::ExecQuery(connection(), InsertText(Mark(refused), "P")); });
    ASSERT_NE(expected, "(no error)");
    db::Query query(connection());
    const std::string message = ErrorOf([&] {
      db::Transaction transaction(connection());
      for (int i = 0; i < kRows; ++i) {
        query.SetSQL(InsertText(Mark(i), "P"));
        query.Send();
      }
      query.WaitSent();
      transaction.Commit();
    });
    EXPECT_EQ(message, expected);
    EXPECT_NE(message.find("(statement: Insert Into FromExcel (Tank ,Volume ,Project) Values ('" +
                           Mark(refused) + "'"),
              std::string::npos)
        << message;
    EXPECT_EQ(Tanks(), std::vector<std::string>{"before"});
    // The connection goes on as usual.
    EXPECT_EQ(dbtest::ExecQuery(connection(), "Delete From FromExcel Where Project = 'P'"), 0);
    Unrefuse();
  }
}

// A refused row of a batch leaves the batch holding exactly the rows posted before it,
// which the commit keeps; the rows after it are dropped.
TEST_P(PipelineTest, RefusedRowKeepsExactlyTheRowsBeforeIt) {
  for (int refused : kRefusedAt) {
    SCOPED_TRACE(refused);
    testsupport::Exec(db_->database(), "DELETE FROM FromExcel");
    Refuse(Mark(refused));
    db::Table table(connection());
    table.SetTableName("FromExcel");
    table.Open();
    table.StartBatch();
    std::string message = "(no error)";
    try {
      for (int i = 0; i < kRows; ++i) {
        table.Insert();
        table.FindField("Tank")->SetValue(Variant(Mark(i)));
        table.FindField("Project")->SetValue(Variant("P"));
        table.Post();
      }
      table.CommitBatch();
    } catch (const EDatabaseError& e) {
      message = e.what();
      EXPECT_TRUE(table.InBatch());
      EXPECT_EQ(table.State(), dsInsert);
      table.CommitBatch();
    }
    EXPECT_FALSE(table.InBatch());
    EXPECT_NE(message.find(connection().Describe() + ": table \"FromExcel\": "), std::string::npos)
        << message;
    EXPECT_EQ(Tanks(), Marks(refused));
    Unrefuse();
  }
}

// Rows of a batch (which PostgreSQL receives with numbers in binary) store exactly what
// the same rows posted one at a time (as texts) store, in columns of every numeric kind,
// in whole groups of rows and in the last rows that go one by one.
TEST_P(PipelineTest, BatchStoresWhatSingleRowsStore) {
  const bool sqlite = GetParam() == db::Engine::SQLite;
  for (const char* name : {"ByOne", "ByBatch"}) {
    testsupport::Exec(db_->database(),
                      std::string("CREATE TABLE ") + name +
                          (sqlite ? " (ID INTEGER PRIMARY KEY, "
                                  : " (ID integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, ") +
                          "F double precision, R real, N numeric, I integer, B bigint, "
                          "S smallint, Flag boolean, T text)");
  }
  const std::vector<Variant> reals = {Variant(0.1),
                                      Variant(-0.0),
                                      Variant(1.0 / 3),
                                      Variant(5e-324),
                                      Variant(-2.5),
                                      Variant(1.7976931348623157e308),
                                      Variant(123456789.125),
                                      Variant(1e-300),
                                      Variant(2.2250738585072014e-308),
                                      Variant(7),
                                      Variant("2,75"),
                                      Variant(-1e22)};
  // Those of a single-precision column must fit it.
  const std::vector<Variant> singles = {Variant(0.1),    Variant(-0.0),  Variant(1.0 / 3),
                                        Variant(2.5e10), Variant(1e-30), Variant(7)};
  const std::vector<Variant> integers = {
      Variant(0),    Variant(-1),   Variant(2147483647), Variant(-2147483647 - 1),
      Variant(42.0), Variant("17"), Variant(true)};
  const std::vector<Variant> flags = {Variant(true), Variant(false), Variant(1), Variant(0)};
  auto fill = [&](db::Table& table, int i) {
    auto at = [i](const std::vector<Variant>& values, int step) {
      return values[static_cast<std::size_t>(i * step) % values.size()];
    };
    table.Insert();
    table.FindField("F")->SetValue(at(reals, 1));
    table.FindField("R")->SetValue(at(singles, 1));
    table.FindField("N")->SetValue(at(reals, 5));
    for (const char* column : {"I", "B"}) {
      table.FindField(column)->SetValue(at(integers, column[0] == 'I' ? 1 : 3));
    }
    table.FindField("S")->SetValue(Variant(i % 3 == 0 ? -32768 : i));
    if (i % 7 != 3) table.FindField("Flag")->SetValue(at(flags, 1));
    if (i % 5 != 2) table.FindField("T")->SetValue(Variant("t" + std::to_string(i)));
    table.Post();
  };
  // Two full groups of 32 rows and a few more.
  constexpr int kBatchRows = 70;
  db::Table one(connection());
  one.SetTableName("ByOne");
  one.Open();
  for (int i = 0; i < kBatchRows; ++i) fill(one, i);
  db::Table batch(connection());
  batch.SetTableName("ByBatch");
  batch.Open();
  batch.StartBatch();
  for (int i = 0; i < kBatchRows; ++i) fill(batch, i);
  batch.CommitBatch();
  // The rows as the database writes them, doubles to the last bit.
  const std::string columns =
      sqlite ? "printf('%!.17g|%!.17g', F, R) || '|' || quote(N) || '|' || quote(I) || '|' || "
               "quote(B) || '|' || quote(S) || '|' || quote(Flag) || '|' || quote(T)"
             : "concat_ws('|', float8send(F), float4send(R), N, I, B, S, Flag, T, "
               "F IS NULL, R IS NULL, N IS NULL, Flag IS NULL, T IS NULL)";
  const auto rows = [&](const char* table) {
    return Column(db_->database(),
                  "SELECT " + columns + " FROM " + std::string(table) + " ORDER BY ID");
  };
  const std::vector<std::string> expected = rows("ByOne");
  EXPECT_EQ(expected.size(), static_cast<std::size_t>(kBatchRows));
  EXPECT_EQ(rows("ByBatch"), expected);
}

// A batch rolled back (or left open when the table closes) keeps nothing; a batch of rows
// and statements sent meanwhile wait for nothing else.
TEST_P(PipelineTest, RolledBackBatchKeepsNothing) {
  db::Table table(connection());
  table.SetTableName("FromExcel");
  table.Open();
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "rolled back");
    table.Open();
    table.StartBatch();
    for (int i = 0; i < 300; ++i) {
      table.Insert();
      table.FindField("Tank")->SetValue(Variant(Mark(i)));
      table.Post();
    }
    if (close) {
      table.Close();
    } else {
      table.RollBackBatch();
    }
    EXPECT_FALSE(table.InBatch());
    EXPECT_EQ(Count(db_->database(), "SELECT count(*) FROM FromExcel"), 0);
    EXPECT_EQ(dbtest::ExecQuery(connection(), InsertText("after", "A")), 1);
    testsupport::Exec(db_->database(), "DELETE FROM FromExcel");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PipelineTest,
                         ::testing::Values(db::Engine::SQLite, db::Engine::PostgreSQL),
                         testsupport::EngineName);

// The command timeout cancels a statement in the pipeline, which the server runs while
// the program waits for the answers; the transaction is left to roll back.
class PipelineTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    TANKLOAD_REQUIRE_PG();
    database_ = std::make_unique<testsupport::TestDatabase>(db::Engine::PostgreSQL);
    db::CreateSchema(database_->connection());
    testsupport::Exec(database_->database(),
                      "CREATE FUNCTION slow_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                      "IF NEW.Tank = 'slow' THEN PERFORM pg_sleep(3); END IF; RETURN NEW; END $$");
    testsupport::Exec(database_->database(),
                      "CREATE TRIGGER slow_row BEFORE INSERT ON FromExcel FOR EACH ROW EXECUTE "
                      "FUNCTION slow_row()");
  }
  // Rows "a0", "a1", ... with "slow" among them: more than a few, so that it travels
  // with others.
  static constexpr int kSlowAt = 10;
  static std::vector<std::string> Tanks() {
    std::vector<std::string> tanks;
    for (int i = 0; i < 40; ++i) tanks.push_back(i == kSlowAt ? "slow" : "a" + std::to_string(i));
    return tanks;
  }
  std::unique_ptr<testsupport::TestDatabase> database_;
};

TEST_F(PipelineTimeout, SlowStatementIsCancelled) {
  const std::string timedOut =
      "the statement did not finish within the \"Command Timeout\" of 1 s and was cancelled";
  for (bool throughTable : {false, true}) {
    SCOPED_TRACE(throughTable ? "table batch" : "statements");
    auto connection = dbtest::Connect(*database_, ";Command Timeout=1");
    std::string message;
    if (throughTable) {
      db::Table table(*connection);
      table.SetTableName("FromExcel");
      table.Open();
      table.StartBatch();
      message = ErrorOf([&] {
        for (const std::string& tank : Tanks()) {
          table.Insert();
          table.FindField("Tank")->SetValue(Variant(tank));
          table.Post();
        }
        table.CommitBatch();
      });
      table.CommitBatch();  // the rows before the cancelled one
    } else {
      message = ErrorOf([&] {
        db::Query query(*connection);
        db::Transaction transaction(*connection);
        for (const std::string& tank : Tanks()) {
          query.SetSQL(InsertText(tank, "T"));
          query.Send();
        }
        query.WaitSent();
        transaction.Commit();
      });
    }
    EXPECT_NE(message.find(timedOut), std::string::npos) << "[" << message << "]";
    std::vector<std::string> kept = Tanks();
    kept.resize(throughTable ? kSlowAt : 0);
    EXPECT_EQ(Column(database_->database(), "SELECT Tank FROM FromExcel ORDER BY ID"), kept);
    EXPECT_EQ(dbtest::ExecQuery(*connection, InsertText("after", "A")), 1);
    testsupport::Exec(database_->database(), "DELETE FROM FromExcel");
  }
}

}  // namespace
