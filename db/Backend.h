#pragma once
// How the database layer runs the statements of an import on an open connection. Three
// back ends stand behind one interface:
//  - SqliteBackend.cpp runs them through SQLite's own interface, on the connection that
//    Qt's driver opened, where that driver uses the SQLite library this program links;
//  - PgBackend.cpp runs them through libpq on the session of Qt's PostgreSQL driver,
//    sending them in a pipeline;
//  - QtBackend.cpp runs them through Qt SQL: PostgreSQL where the driver's libpq is not
//    this program's (statements that the watchdog of Watchdog.cpp times), ODBC, and
//    SQLite behind a driver with a copy of its own.
// Opening a connection, reading the catalog and transactions go through Qt SQL for every
// engine.

#include <memory>
#include <string>
#include <vector>

#include "db/Field.h"
#include "db/Internal.h"

namespace db::detail {

// A prepared INSERT of the table dataset, run once per row.
class InsertStatement {
 public:
  virtual ~InsertStatement() = default;
  // Writes one row: `values` in the order of the statement's parameters. A refused row
  // raises EDatabaseError with the context given when it was prepared.
  virtual void Run(const std::vector<const BoundValue*>& values) = 0;
  // Writes one row of a batch (Backend::BeginRows), without waiting for the row to be
  // written where the engine allows it; the default runs it at once. A refused row raises
  // from this call, a later one or Backend::CommitRows, and leaves the batch open with
  // exactly the rows sent before it.
  virtual void Send(const std::vector<const BoundValue*>& values) { Run(values); }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Runs one statement as a command; the number of rows it changed. Errors name the
  // statement's start.
  virtual int Execute(const std::string& sql) = 0;
  // Prepares `sql`, an INSERT with one parameter per written column. `context` starts
  // the messages of its errors (e.g. "table \"FromExcel\": ").
  virtual std::unique_ptr<InsertStatement> PrepareInsert(const std::string& sql,
                                                         const std::string& context) = 0;

  // Statements sent without waiting for each one's end. Send queues one statement after
  // those sent before; where the engine cannot queue it, it runs at once. Returns the rows
  // changed by the statements that have ended during the call; WaitSent waits for the rest
  // and returns theirs. A failed statement raises from Send, WaitSent or Settle with the
  // message Execute would give; the statements after it do not run.
  virtual int Send(const std::string& sql) { return Execute(sql); }
  virtual int WaitSent() { return 0; }
  // Waits for the statements sent before the transaction ends, raising their failure; the
  // rows they changed are left for WaitSent.
  virtual void Settle() {}
  // Gives up whatever was sent and not yet answered, quietly (a transaction that rolls
  // back): the session is ready for other statements. Never throws.
  virtual void DropSent() noexcept {}

  // Batches of table rows: BeginRows begins a transaction for the rows that
  // InsertStatement::Send writes, CommitRows waits for them and commits, RollBackRows drops
  // them (never throws). A back end that cannot keep the rows before a refused one in an
  // open transaction (the default, but for SQLite) writes each row on its own instead.
  virtual void BeginRows(Connection::Impl& c);
  virtual void CommitRows(Connection::Impl& c);
  virtual void RollBackRows(Connection::Impl& c) noexcept;
};

// The back end over SQLite's own interface for an open, writable SQLite connection, or
// null when Qt's driver does not share this program's SQLite library.
std::unique_ptr<Backend> MakeSqliteBackend(Connection::Impl& c);
// The back end of a PostgreSQL connection over libpq, on the session of Qt's driver
// (PgBackend.cpp), or null when the driver's libpq is not the one this program links.
std::unique_ptr<Backend> MakePgBackend(Connection::Impl& c);
// The back end over Qt SQL for any open connection.
std::unique_ptr<Backend> MakeQtBackend(Connection::Impl& c);

}  // namespace db::detail
