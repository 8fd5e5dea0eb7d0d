// The short forms of a connection string: a plain path of an SQLite file and a
// postgresql:// URI, read into the pairs of the ADO form; logins by URI, PGPASSWORD and a
// password file against the test server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "db/Database.h"
#include "tests/db/DbTestSupport.h"

namespace {

using dbtest::ErrorOf;
using testsupport::ScopedEnv;
using testsupport::TempDir;

using Pairs = std::map<std::string, std::string>;

TEST(ConnectionString, ReadsPlainPathsAndUris) {
  struct Case {
    const char* name;
    const char* text;
    Pairs expected;
  };
  const Case cases[] = {
      {"absolute path",
       "/data/ships.db",
       {{"PROVIDER", "SQLite"}, {"DATA SOURCE", "/data/ships.db"}}},
      {"relative path", "ships.db", {{"PROVIDER", "SQLite"}, {"DATA SOURCE", "ships.db"}}},
      {"path with ; and a blank",
       "/data/a;b c.db",
       {{"PROVIDER", "SQLite"}, {"DATA SOURCE", "/data/a;b c.db"}}},
      {"path with = after a /", "./a=b.db", {{"PROVIDER", "SQLite"}, {"DATA SOURCE", "./a=b.db"}}},
      {"an = before any / is the ADO form", "Data Source=/x/a.db", {{"DATA SOURCE", "/x/a.db"}}},
      {"full URI",
       "postgresql://ship:s3cret@db.example.org:5433/tanks",
       {{"PROVIDER", "PostgreSQL"},
        {"HOST", "db.example.org"},
        {"PORT", "5433"},
        {"INITIAL CATALOG", "tanks"},
        {"USER ID", "ship"},
        {"PASSWORD", "s3cret"}}},
      {"short scheme, upper case, no port, no password",
       "POSTGRES://ship@db/tanks",
       {{"PROVIDER", "PostgreSQL"},
        {"HOST", "db"},
        {"INITIAL CATALOG", "tanks"},
        {"USER ID", "ship"}}},
      {"percent-encoded password holding @ and :, an unencoded @ in it",
       "postgresql://ship:p%40ss%3Aw@rd@h/d",
       {{"PROVIDER", "PostgreSQL"},
        {"HOST", "h"},
        {"INITIAL CATALOG", "d"},
        {"USER ID", "ship"},
        {"PASSWORD", "p@ss:w@rd"}}},
      {"IPv6 host",
       "postgresql://[::1]:5432/d",
       {{"PROVIDER", "PostgreSQL"}, {"HOST", "::1"}, {"PORT", "5432"}, {"INITIAL CATALOG", "d"}}},
      {"Unix socket directory as the host",
       "postgresql://%2Fvar%2Frun%2Fpostgresql/d",
       {{"PROVIDER", "PostgreSQL"}, {"HOST", "/var/run/postgresql"}, {"INITIAL CATALOG", "d"}}},
      {"parameters",
       "postgresql:///?dbname=tanks&host=h&port=7&user=u&password=p&connect_timeout=3",
       {{"PROVIDER", "PostgreSQL"},
        {"HOST", "h"},
        {"PORT", "7"},
        {"INITIAL CATALOG", "tanks"},
        {"USER ID", "u"},
        {"PASSWORD", "p"},
        {"CONNECT TIMEOUT", "3"}}},
      {"nothing but the scheme", "postgresql://", {{"PROVIDER", "PostgreSQL"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db::ConnectionString::Parse(c.text).values, c.expected);
  }
}

TEST(ConnectionString, RejectsMalformedUrisWithoutShowingThePassword) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"bad escape in the password", "postgresql://u:hunter2%G1@h/d",
       "the password has a \"%\" that is not followed by two hexadecimal digits"},
      {"escape cut short", "postgresql://u:hunter2@h/d%4", "the database name has a \"%\""},
      {"unclosed IPv6 address", "postgresql://u:hunter2@[::1/d", "no closing \"]\""},
      {"text after the IPv6 address", "postgresql://u:hunter2@[::1]x/d",
       "text after the IPv6 address"},
      {"unknown parameter", "postgresql://u:hunter2@h/d?sslmode=require",
       "the parameter \"sslmode\" is not supported"},
      {"parameter without a value", "postgresql://u:hunter2@h/d?port",
       "the parameter \"port\" has no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ErrorOf([&] { db::ConnectionString::Parse(c.text); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  }
}

TEST(Connection, PlainPathOpensAnSqliteFile) {
  TempDir dir;
  const std::string file = dir.File("tanks of 'Орва'.db");
  {
    db::Connection created(file);
    created.Open(true);
    db::CreateSchema(created);
  }
  db::Connection connection(file);
  EXPECT_EQ(connection.engine(), db::Engine::SQLite);
  connection.Open();
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(connection.Describe(), "SQLite database " + file);
}

// The URI's login against the test server: the password from the URI, from PGPASSWORD or
// from a password file; without one the server refuses, and no message shows a password.
TEST(Connection, PostgresUriLogins) {
  TANKLOAD_REQUIRE_PG();
  const db::ConnectionString ado = db::ConnectionString::Parse(testsupport::PgConnectionString());
  const std::string user = ado.Get("User ID");
  const std::string password = ado.Get("Password");
  const std::string uri = "postgresql://" + user + "@" + ado.Get("Data Source");
  const std::string withPassword =
      "postgresql://" + user + ":" + password + "@" + ado.Get("Data Source");
  TempDir dir;
  const std::string passFile = dir.Write("pgpass", "*:*:*:" + user + ":" + password + "\n");
  ::chmod(passFile.c_str(), 0600);
  const std::string noFile = dir.File("none");

  struct Case {
    const char* name;
    std::string text;
    const char* pgPassword;
    const char* passwordFile;
    bool connects;
  };
  const Case cases[] = {
      {"password in the URI", withPassword, nullptr, noFile.c_str(), true},
      {"PGPASSWORD", uri, password.c_str(), noFile.c_str(), true},
      {"password file", uri, nullptr, passFile.c_str(), true},
      {"no password anywhere", uri, nullptr, noFile.c_str(), false},
      {"a wrong password in the URI wins over PGPASSWORD",
       "postgresql://" + user + ":Wr0ngSecret@" + ado.Get("Data Source"), password.c_str(),
       noFile.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv pgPassword("PGPASSWORD", c.pgPassword);
    ScopedEnv pgPassFile("PGPASSFILE", c.passwordFile);
    db::Connection connection(c.text);
    EXPECT_EQ(connection.engine(), db::Engine::PostgreSQL);
    if (c.connects) {
      EXPECT_NO_THROW(connection.Open());
      EXPECT_TRUE(connection.Connected());
      continue;
    }
    const std::string message = ErrorOf([&] { connection.Open(); });
    EXPECT_EQ(message.rfind(connection.Describe() + ": cannot connect", 0), 0u) << message;
    EXPECT_EQ(message.find("Wr0ngSecret"), std::string::npos) << message;
    EXPECT_EQ(message.find(":" + password + "@"), std::string::npos) << message;
    EXPECT_FALSE(connection.Connected());
  }
}

}  // namespace
