// The back end of PostgreSQL sessions: libpq on the very session that Qt's driver opened.
// The import's statements and table rows go to the server in a pipeline: each is sent
// without waiting for the answer to the one before, and the answers are read a batch at
// a time, so that a run does not wait for a round trip per line. Each statement still
// runs as its own text with its own row count, in the order sent; at the first failure
// the server aborts the transaction, and the failure raises with the failing statement
// (or the table's context) named, as the statement run alone would.
// Only statements inside a transaction are pipelined: between two synchronisation points
// outside one, the server would run them as one implicit transaction. Whenever the
// session is handed back to Qt (another statement, a commit, a rollback), the pipeline
// has ended and nothing is left unanswered.

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <QSqlDriver>
#include <QVariant>

#include "db/Backend.h"
#include "db/InsertShape.h"

namespace db::detail {

namespace {

// The pipeline asks the server to answer up to here (a synchronisation point) every this
// many statements or bytes of statement text. The texts in flight are kept for the
// messages, so these bound the memory they take; two such batches are in flight at most.
constexpr std::size_t kSyncStatements = 256;
constexpr std::size_t kSyncBytes = 256 * 1024;
// The server is asked to send the answers it has every this many statements: the command
// timeout then bounds the server's time for at most this many statements of a pipeline.
constexpr std::size_t kFlushStatements = 16;
// The statement shapes prepared per session at most; others run as text.
constexpr std::size_t kShapeLimit = 64;
// The rows of the table dataset go to the server this many at a time, in one statement
// of as many rows (a batch's last rows one by one): the server's work per statement is
// then shared by them. A refused group is written again row by row to find the row.
constexpr int kGroupRows = 32;

// PostgreSQL's type identifiers of the literals (pg_type.oid).
constexpr Oid kInt4Oid = 23;
constexpr Oid kInt8Oid = 20;
constexpr Oid kNumericOid = 1700;
constexpr Oid kUnknownOid = 705;
constexpr Oid kBoolOid = 16;
constexpr Oid kFloat8Oid = 701;

// A failure as Qt's driver describes one (the session's message, then the SQLSTATE), so
// that the messages read as those of statements that Qt runs.
QSqlError ResultError(const PGresult* result, PGconn* session) {
  const char* text = result != nullptr ? PQresultErrorMessage(result) : nullptr;
  if (text == nullptr || *text == '\0') text = PQerrorMessage(session);
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const QString state = code != nullptr ? QString::fromLatin1(code) : QString();
  QString message = QString::fromUtf8(text);
  if (!state.isEmpty()) message += QStringLiteral("(%1)").arg(state);
  return QSqlError(QStringLiteral("QPSQL: Unable to create query"), message,
                   QSqlError::StatementError, state);
}

// Whether `s` is well-formed UTF-8 that Qt passes on unchanged: no overlong forms, no
// surrogates, nothing beyond U+10FFFF, no noncharacters.
bool PlainUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    p += more + 1;
  }
  return true;
}

// The bytes Qt's driver would send for `s`.
const std::string& AsQtSends(const std::string& s, std::string& repaired) {
  if (PlainUtf8(s)) return s;
  repaired = RepairedUtf8(s);
  return repaired;
}

// A statement that may go into the pipeline: one INSERT (no ";" anywhere, so no second
// statement), which cannot end the transaction it runs in.
bool Pipelinable(const std::string& sql) {
  std::size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) {
    ++i;
  }
  static constexpr char kInsert[] = "insert";
  for (std::size_t k = 0; k < 6; ++k, ++i) {
    if (i >= sql.size() || (sql[i] | 0x20) != kInsert[k]) return false;
  }
  if (i >= sql.size() || !(sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) {
    return false;
  }
  return sql.find(';') == std::string::npos && sql.find('\0') == std::string::npos;
}

// The INSERT with Qt's "?" marks numbered as PostgreSQL's parameters; marks inside quoted
// names or texts stay. The number of parameters goes to `count`.
std::string NumberedParameters(const std::string& sql, int& count) {
  std::string out;
  out.reserve(sql.size() + 16);
  char quote = 0;
  count = 0;
  for (char ch : sql) {
    if (quote != 0) {
      if (ch == quote) quote = 0;
      out += ch;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      out += ch;
    } else if (ch == '?') {
      out += '$' + std::to_string(++count);
    } else {
      out += ch;
    }
  }
  return out;
}

class PgBackend;

// The prepared INSERT of the table dataset.
class PgInsert final : public InsertStatement {
 public:
  PgInsert(PgBackend& backend, std::string name, std::string groupName, std::string context,
           std::vector<Oid> types)
      : backend_(backend),
        name_(std::move(name)),
        groupName_(std::move(groupName)),
        context_(std::move(context)),
        types_(std::move(types)) {}
  ~PgInsert() override;

  void Run(const std::vector<const BoundValue*>& values) override;
  void Send(const std::vector<const BoundValue*>& values) override;
  const std::string& Name() const { return name_; }
  // The statement that writes kGroupRows rows at once; empty when there is none.
  const std::string& GroupName() const { return groupName_; }
  const std::string& Context() const { return context_; }
  // The type the server gave each parameter; 0 where it is not known.
  Oid Type(std::size_t i) const { return i < types_.size() ? types_[i] : 0; }

 private:
  PgBackend& backend_;
  std::string name_;
  std::string groupName_;
  std::string context_;
  std::vector<Oid> types_;
};

// One statement or row in the pipeline.
struct Entry {
  // A row of this statement; null for a statement.
  PgInsert* insert = nullptr;
  // The rows of a group of rows written by one statement (PgInsert::GroupName).
  int rows = 1;
  // A statement run as this prepared statement with `values`; null when it runs as text.
  const std::string* prepared = nullptr;
  // The statement's text as sent or, for a prepared one, as it reads.
  std::string text;
  // The parameters of a row or a prepared statement, each ended by a NUL, and each one's
  // length, -1 for NULL.
  std::string values;
  std::vector<int> lengths;
  // Each parameter's format, 1 for binary; empty when all are texts.
  std::vector<int> formats;
};

// The failure of an entry, described as its message will show it.
struct Failure {
  std::size_t index = 0;  // among the entries in flight
  std::string what;
  EngineError engine;
};

class PgBackend final : public Backend {
 public:
  PgBackend(Connection::Impl& c, PGconn* session)
      : connection_(c), session_(session), qt_(MakeQtBackend(c)) {}
  ~PgBackend() override { DropSent(); }

  int Execute(const std::string& sql) override {
    Settle();
    return qt_->Execute(sql);
  }

  std::unique_ptr<InsertStatement> PrepareInsert(const std::string& sql,
                                                 const std::string& context) override {
    Settle();
    int count = 0;
    const std::string text = NumberedParameters(sql, count);
    std::string name = "tankload_insert_" + std::to_string(++prepared_);
    StatementTimer timer(connection_);
    PGresult* result = PQprepare(session_, name.c_str(), text.c_str(), count, nullptr);
    const bool ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) {
      const QSqlError error = ResultError(result, session_);
      PQclear(result);
      timer.Fail(error, context);
    }
    PQclear(result);
    // The types the server gave the parameters, for sending values of those types in
    // binary; without them every value goes as text.
    std::vector<Oid> types;
    PGresult* described = PQdescribePrepared(session_, name.c_str());
    if (described != nullptr && PQresultStatus(described) == PGRES_COMMAND_OK &&
        PQnparams(described) == count) {
      for (int i = 0; i < count; ++i) types.push_back(PQparamtype(described, i));
    }
    PQclear(described);
    // The same INSERT with kGroupRows rows of parameters, where it can be written.
    std::string groupName;
    const std::size_t values = sql.rfind(" VALUES (");
    if (count > 0 && values != std::string::npos && kGroupRows * count <= 65535) {
      std::string group = sql.substr(0, values) + " VALUES ";
      int number = 0;
      for (int row = 0; row < kGroupRows; ++row) {
        group += row == 0 ? "(" : ", (";
        for (int i = 0; i < count; ++i) {
          group += (i == 0 ? "$" : ", $") + std::to_string(++number);
        }
        group += ")";
      }
      groupName = name + "_group";
      if (!PrepareQuietly(groupName, group, number, nullptr)) groupName.clear();
    }
    return std::make_unique<PgInsert>(*this, std::move(name), std::move(groupName), context,
                                      std::move(types));
  }

  int Send(const std::string& sql) override {
    if (!InTransaction()) {
      const int rows = qt_->Execute(sql);
      return TakeRows() + rows;
    }
    Entry entry;
    std::string repaired;
    const std::string& text = AsQtSends(sql, repaired);
    entry.text = &text == &sql ? sql : std::move(repaired);
    if (shape_.Read(entry.text) && Bind(entry)) entry.prepared = Prepared();
    if (entry.prepared == nullptr) {
      entry.values.clear();
      entry.lengths.clear();
      entry.formats.clear();
    }
    if (entry.prepared == nullptr && !Pipelinable(entry.text)) {
      Settle();
      const int rows = qt_->Execute(sql);
      return TakeRows() + rows;
    }
    if (!Enter()) {
      const int rows = qt_->Execute(sql);
      return TakeRows() + rows;
    }
    Queue(std::move(entry));
    return TakeRows();
  }

  int WaitSent() override {
    Settle();
    return TakeRows();
  }

  void Settle() override {
    FlushPending();
    if (!pipeline_) return;
    ReadAll();
    if (failure_) RaiseFailure();
  }

  void DropSent() noexcept override {
    pending_ = Entry{};
    if (pipeline_) ReadAll();
    entries_.clear();
    read_ = 0;
    failure_.reset();
    rows_ = 0;
  }

  void BeginRows(Connection::Impl& c) override {
    Settle();
    Begin(c);
    batch_ = true;
    entries_.clear();
    read_ = 0;
  }

  void CommitRows(Connection::Impl& c) override {
    if (!batch_) return;
    Settle();  // a refused row raises here and leaves the batch open
    QSqlDatabase& database = OpenDatabase(c);
    StatementTimer timer(c);
    if (!database.commit()) timer.Fail(database.lastError(), "cannot commit the transaction: ");
    EndBatch();
  }

  void RollBackRows(Connection::Impl& c) noexcept override {
    DropSent();
    if (batch_) RollBack(c);
    EndBatch();
  }

  // A row of `insert` into the batch's pipeline; outside a batch the row runs at once.
  bool SendRow(PgInsert& insert, const std::vector<const BoundValue*>& values) {
    if (!batch_ || !Enter()) return false;
    if (pending_.insert != nullptr && pending_.insert != &insert) FlushPending();
    Entry& entry = pending_;
    if (entry.insert == nullptr) {
      entry.insert = &insert;
      entry.rows = 0;
    }
    std::string repaired;
    char number[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
      const BoundValue* value = values[i];
      const std::size_t start = entry.values.size();
      int format = 0;
      switch (value->type) {
        case BoundType::Null:
          entry.lengths.push_back(-1);
          entry.formats.push_back(0);
          continue;
        case BoundType::Text:
          entry.values += AsQtSends(*value->text, repaired);
          break;
        case BoundType::Integer:
          if (AppendBinaryInteger(insert.Type(i), value->integer, entry.values)) {
            format = 1;
          } else {
            entry.values += std::to_string(value->integer);
          }
          break;
        case BoundType::Double:
          // The shortest text that reads back as the value reads back as these very
          // bits; NaN goes as text, so that the server stores its own NaN.
          if (insert.Type(i) == kFloat8Oid && !std::isnan(value->real)) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value->real, sizeof bits);
            AppendBigEndian(bits, 8, entry.values);
            format = 1;
          } else {
            entry.values += DoubleText(value->real, number);
          }
          break;
        case BoundType::Boolean:
          if (insert.Type(i) == kBoolOid) {
            entry.values += value->integer != 0 ? '\1' : '\0';
            format = 1;
          } else {
            entry.values += value->integer != 0 ? "true" : "false";
          }
          break;
      }
      entry.lengths.push_back(static_cast<int>(entry.values.size() - start));
      entry.formats.push_back(format);
      entry.values += '\0';
    }
    ++entry.rows;
    if (insert.GroupName().empty()) {
      FlushPending();
    } else if (entry.rows == kGroupRows) {
      Entry group = std::move(pending_);
      pending_ = Entry{};
      Queue(std::move(group));
    }
    return true;
  }

  // The rows of `group` as entries of one row each.
  static std::deque<Entry> Split(Entry group) {
    std::deque<Entry> rows;
    if (group.rows <= 0) return rows;
    const std::size_t per = group.lengths.size() / static_cast<std::size_t>(group.rows);
    std::size_t offset = 0;
    for (int r = 0; r < group.rows; ++r) {
      Entry row;
      row.insert = group.insert;
      const std::size_t start = offset;
      for (std::size_t i = 0; i < per; ++i) {
        const int length = group.lengths[static_cast<std::size_t>(r) * per + i];
        row.lengths.push_back(length);
        if (!group.formats.empty()) {
          row.formats.push_back(group.formats[static_cast<std::size_t>(r) * per + i]);
        }
        if (length >= 0) offset += static_cast<std::size_t>(length) + 1;
      }
      row.values = group.values.substr(start, offset - start);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Sends the rows waiting for a full group, one by one.
  void FlushPending() {
    if (pending_.insert == nullptr) return;
    std::deque<Entry> rows = Split(std::move(pending_));
    pending_ = Entry{};
    for (Entry& row : rows) Queue(std::move(row));
  }

  // Runs a row of `insert` at once and waits for it.
  void RunRow(PgInsert& insert, const std::vector<const BoundValue*>& values) {
    Settle();
    std::vector<std::string> texts;
    texts.reserve(values.size());
    std::vector<const char*> pointers;
    std::string repaired;
    char number[32];
    for (const BoundValue* value : values) {
      switch (value->type) {
        case BoundType::Null:
          texts.emplace_back();
          break;
        case BoundType::Text:
          texts.push_back(AsQtSends(*value->text, repaired));
          break;
        case BoundType::Integer:
          texts.push_back(std::to_string(value->integer));
          break;
        case BoundType::Double:
          texts.emplace_back(DoubleText(value->real, number));
          break;
        case BoundType::Boolean:
          texts.emplace_back(value->integer != 0 ? "true" : "false");
          break;
      }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      pointers.push_back(values[i]->type == BoundType::Null ? nullptr : texts[i].c_str());
    }
    StatementTimer timer(connection_);
    PGresult* result =
        PQexecPrepared(session_, insert.Name().c_str(), static_cast<int>(pointers.size()),
                       pointers.data(), nullptr, nullptr, 0);
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const QSqlError error = ResultError(result, session_);
      PQclear(result);
      timer.Fail(error, insert.Context());
    }
    PQclear(result);
  }

  // Deallocates a prepared statement of a table that goes; quietly, since its session
  // may be in trouble.
  void Deallocate(const std::string& name) noexcept {
    DropRowsOf(name);
    if (pipeline_ || PQstatus(session_) != CONNECTION_OK) return;
    if (PQtransactionStatus(session_) == PQTRANS_INERROR) return;  // refused until it ends
    const std::string sql = "DEALLOCATE " + name;
    StatementTimer timer(connection_);
    PQclear(PQexec(session_, sql.c_str()));
  }

 private:
  static void AppendBigEndian(std::uint64_t value, int bytes, std::string& out) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  }

  // An integer in binary for a parameter of `type`: int8, or int4 when it fits (one that
  // does not goes as text, for the server's own message). False for other types.
  static bool AppendBinaryInteger(Oid type, std::int64_t value, std::string& out) {
    if (type == kInt8Oid) {
      AppendBigEndian(static_cast<std::uint64_t>(value), 8, out);
      return true;
    }
    if (type == kInt4Oid && value >= INT32_MIN && value <= INT32_MAX) {
      AppendBigEndian(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4, out);
      return true;
    }
    return false;
  }

  static std::string_view DoubleText(double value, char (&buffer)[32]) {
    // As Qt writes a double: the shortest text that reads back as the same value.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
  }

  int TakeRows() {
    const int rows = rows_;
    rows_ = 0;
    return rows;
  }

  void Begin(Connection::Impl& c) {
    QSqlDatabase& database = OpenDatabase(c);
    StatementTimer timer(c);
    if (!database.transaction()) timer.Fail(database.lastError(), "cannot begin a transaction: ");
  }

  void RollBack(Connection::Impl& c) noexcept {
    try {
      StatementTimer timer(c);
      if (c.open && c.db.isOpen()) c.db.rollback();
    } catch (...) {
      // The session ends the transaction when it ends.
    }
  }

  void EndBatch() {
    batch_ = false;
    entries_.clear();
    read_ = 0;
  }

  // Rows of a statement that goes leave the batch with it (the batch is being dropped).
  void DropRowsOf(const std::string& name) noexcept {
    if (pending_.insert != nullptr && pending_.insert->Name() == name) pending_ = Entry{};
    for (const Entry& e : entries_) {
      if (e.insert != nullptr && e.insert->Name() == name) {
        DropSent();
        return;
      }
    }
  }

  // Whether the session is inside a transaction (the pipeline runs only there).
  bool InTransaction() {
    if (pipeline_) return true;
    // Qt's driver leaves the end of a statement's answers unread until its next one (as
    // libpq does before a synchronous call): it is read here.
    if (PQtransactionStatus(session_) == PQTRANS_ACTIVE) {
      while (PGresult* left = PQgetResult(session_)) PQclear(left);
    }
    return PQtransactionStatus(session_) == PQTRANS_INTRANS;
  }

  // Starts the pipeline if it is not running: only inside a transaction.
  bool Enter() {
    if (pipeline_) return true;
    if (!InTransaction()) return false;
    if (PQenterPipelineMode(session_) != 1) return false;
    pipeline_ = true;
    return true;
  }

  // The literals of the statement read into shape_ as the parameters of `entry`, each
  // typed as PostgreSQL types the literal itself, so that the same assignment cast turns
  // it into the column's value: an integer int4, int8 or numeric by its size, any other
  // number numeric, a quoted text and NULL unknown. False for a literal of another kind
  // (a bit string) or a text whose meaning depends on the session's settings.
  // A plain decimal for a double precision column goes as the double itself (binary),
  // which spares the server reading its digits: it would read them to the nearest double,
  // as std::from_chars does here.
  bool Bind(Entry& entry) {
    entry.values.clear();
    entry.lengths.clear();
    entry.formats.clear();
    types_.clear();
    bool binary = false;
    std::string buffer;
    for (const InsertLiteral& literal : shape_.Literals()) {
      const std::size_t start = entry.values.size();
      int format = 0;
      switch (literal.kind) {
        case LiteralKind::Null:
          entry.lengths.push_back(-1);
          entry.formats.push_back(0);
          types_.push_back(kUnknownOid);
          continue;
        case LiteralKind::Integer:
          if (literal.negative) entry.values += '-';
          entry.values += literal.text;
          types_.push_back(IntegerType(literal.text, literal.negative));
          break;
        case LiteralKind::Real: {
          const bool float8 = PlainDecimal(literal) && ColumnType(types_.size()) == kFloat8Oid;
          types_.push_back(float8 ? kFloat8Oid : kNumericOid);
          if (float8) {
            double value = 0;
            const char* const end = literal.text.data() + literal.text.size();
            const std::from_chars_result read = std::from_chars(literal.text.data(), end, value);
            if (read.ec == std::errc() && read.ptr == end) {
              if (literal.negative) value = -value;
              std::uint64_t bits = 0;
              std::memcpy(&bits, &value, sizeof bits);
              AppendBigEndian(bits, 8, entry.values);
              format = 1;
              binary = true;
              break;
            }
          }
          if (literal.negative) entry.values += '-';
          entry.values += literal.text;
          break;
        }
        case LiteralKind::Text: {
          const std::string_view value = TextValue(literal, buffer);
          // Without standard strings a backslash escapes: the text is left to the server.
          if (!StandardStrings() && value.find('\\') != std::string_view::npos) return false;
          entry.values += value;
          types_.push_back(kUnknownOid);
          break;
        }
        case LiteralKind::Blob:
          return false;  // X'..' is a bit string to PostgreSQL
      }
      entry.lengths.push_back(static_cast<int>(entry.values.size() - start));
      entry.formats.push_back(format);
      entry.values += '\0';
    }
    if (!binary) entry.formats.clear();
    return true;
  }

  // A decimal that a double precision column stores the same whether it is read as a
  // double or first as numeric: the numeric's value is the decimal's exactly, and the
  // column reads the numeric's text, which states the same value, to the nearest double.
  // Only digits with a point, few enough that neither reading can fail; a negative zero
  // is no numeric, which has no sign for zero.
  static bool PlainDecimal(const InsertLiteral& literal) {
    const std::string_view text = literal.text;
    if (text.empty() || text.size() > 300) return false;
    bool point = false;
    bool nonzero = false;
    bool digit = false;
    for (char ch : text) {
      if (ch == '.') {
        if (point) return false;
        point = true;
      } else if (ch >= '0' && ch <= '9') {
        digit = true;
        nonzero = nonzero || ch != '0';
      } else {
        return false;
      }
    }
    return point && digit && (nonzero || !literal.negative);
  }

  // The type the server gives the parameter at `index` of the shape in shape_ when it
  // infers it (the column's type for a value of a column), learnt once per shape from a
  // statement prepared for the purpose; 0 when not known.
  Oid ColumnType(std::size_t index) {
    auto found = columnTypes_.find(shape_.Key());
    if (found == columnTypes_.end()) {
      std::vector<Oid> types;
      if (columnTypes_.size() < kShapeLimit) {
        // Preparing waits for the statements in flight.
        if (pipeline_) {
          ReadAll();
          if (failure_) RaiseFailure();
        }
        int count = 0;
        const std::string sql = NumberedParameters(shape_.Key(), count);
        static const std::string kProbe = "tankload_probe";
        if (PrepareQuietly(kProbe, sql, count, nullptr)) {
          StatementTimer timer(connection_);
          PGresult* described = PQdescribePrepared(session_, kProbe.c_str());
          if (described != nullptr && PQresultStatus(described) == PGRES_COMMAND_OK &&
              PQnparams(described) == count) {
            for (int i = 0; i < count; ++i) types.push_back(PQparamtype(described, i));
          }
          PQclear(described);
          Command("DEALLOCATE tankload_probe");
        }
      }
      found = columnTypes_.emplace(shape_.Key(), std::move(types)).first;
    }
    return index < found->second.size() ? found->second[index] : 0;
  }

  // The type PostgreSQL gives an integer literal of these digits: int4 when the value
  // fits, else int8 when it fits, else numeric.
  static Oid IntegerType(std::string_view digits, bool negative) {
    std::size_t first = 0;
    while (first + 1 < digits.size() && digits[first] == '0') ++first;
    digits.remove_prefix(first);
    if (digits.size() > 19) return kNumericOid;
    unsigned long long value = 0;
    for (char ch : digits) value = value * 10 + static_cast<unsigned>(ch - '0');
    const unsigned long long int4Limit = negative ? 2147483648ULL : 2147483647ULL;
    const unsigned long long int8Limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (value <= int4Limit) return kInt4Oid;
    if (value <= int8Limit) return kInt8Oid;
    return kNumericOid;
  }

  bool StandardStrings() const {
    const char* setting = PQparameterStatus(session_, "standard_conforming_strings");
    return setting != nullptr && std::strcmp(setting, "on") == 0;
  }

  // The prepared statement of the shape in shape_ with the parameter types of types_,
  // prepared on first use; null when it cannot be (the text then runs as it is).
  const std::string* Prepared() {
    // The key: the shape, then a letter per parameter type. Looked up for every
    // statement, so its buffer is kept.
    std::string& key = key_;
    key.assign(shape_.Key());
    key += '|';
    for (Oid type : types_) {
      key += type == kInt4Oid      ? '4'
             : type == kInt8Oid    ? '8'
             : type == kNumericOid ? 'n'
             : type == kFloat8Oid  ? 'f'
                                   : 'u';
    }
    auto found = shapes_.find(key);
    if (found != shapes_.end()) return found->second.empty() ? nullptr : &found->second;
    if (shapes_.size() >= kShapeLimit) return nullptr;
    // Preparing waits for the statements in flight.
    if (pipeline_) {
      ReadAll();
      if (failure_) RaiseFailure();
    }
    int count = 0;
    const std::string sql = NumberedParameters(shape_.Key(), count);
    std::string name = "tankload_statement_" + std::to_string(++prepared_);
    const bool ok = PrepareQuietly(name, sql, count, types_.data());
    if (!ok) name.clear();
    auto inserted = shapes_.emplace(key, std::move(name)).first;
    return inserted->second.empty() ? nullptr : &inserted->second;
  }

  // Prepares a statement without raising. Inside a transaction a statement that cannot
  // be prepared must not abort it: it is tried under a savepoint.
  bool PrepareQuietly(const std::string& name, const std::string& sql, int count,
                      const Oid* types) {
    StatementTimer timer(connection_);
    const bool inside = InTransaction();
    if (inside && !Command("SAVEPOINT tankload_prepare")) return false;
    PGresult* result = PQprepare(session_, name.c_str(), sql.c_str(), count, types);
    const bool ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (inside) {
      if (!ok) Command("ROLLBACK TO SAVEPOINT tankload_prepare");
      Command("RELEASE SAVEPOINT tankload_prepare");
    }
    return ok;
  }

  bool Command(const char* sql) {
    PGresult* result = PQexec(session_, sql);
    const bool ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }

  // Sends an entry and, when a batch is due, synchronises and reads the answers of the
  // batch before. A failure is kept in failure_; nothing raises.
  void Dispatch(Entry entry) {
    entries_.push_back(std::move(entry));
    const Entry& e = entries_.back();
    int sent = 0;
    if (e.insert == nullptr && e.prepared == nullptr) {
      sent = PQsendQueryParams(session_, e.text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    } else {
      values_.clear();
      std::size_t offset = 0;
      for (int length : e.lengths) {
        if (length < 0) {
          values_.push_back(nullptr);
        } else {
          values_.push_back(e.values.data() + offset);
          offset += static_cast<std::size_t>(length) + 1;
        }
      }
      const std::string& name = e.insert == nullptr
                                    ? *e.prepared
                                    : (e.rows > 1 ? e.insert->GroupName() : e.insert->Name());
      const bool binary = e.formats.size() == e.lengths.size();
      sent = PQsendQueryPrepared(session_, name.c_str(), static_cast<int>(values_.size()),
                                 values_.data(), binary ? e.lengths.data() : nullptr,
                                 binary ? e.formats.data() : nullptr, 0);
    }
    if (sent != 1) {
      // The session did not take it (a broken connection): its message stands for the
      // entry, which awaits no answer.
      Fail(entries_.size() - 1, ResultError(nullptr, session_), nullptr);
      entries_.pop_back();
      return;
    }
    // The server sends its answers every kFlushStatements statements, instead of when
    // its output buffer fills: a wait for an answer then lasts at most as long as the
    // server takes for that many statements, which the command timeout limits. An answer
    // per statement would cost the server a send per statement.
    if (++unflushed_ >= kFlushStatements) {
      PQsendFlushRequest(session_);
      unflushed_ = 0;
    }
    ++unsynced_;
    unsyncedBytes_ += e.text.size() + e.values.size();
    if (unsynced_ >= kSyncStatements || unsyncedBytes_ >= kSyncBytes) {
      Sync();
      // While the server works through this batch, the answers of the one before are read.
      while (segments_.size() > 1) ReadSegment();
    }
  }

  void Queue(Entry entry) {
    Dispatch(std::move(entry));
    if (failure_) {
      ReadAll();
      RaiseFailure();
    }
  }

  void Sync() {
    if (unsynced_ == 0) return;
    if (PQpipelineSync(session_) != 1) broken_ = true;
    segments_.push_back(unsynced_);
    unsynced_ = 0;
    unflushed_ = 0;  // the synchronisation point sends every answer before it
    unsyncedBytes_ = 0;
  }

  // The next result; the wait, when there is one, is timed as a statement.
  PGresult* Next(std::optional<StatementTimer>& timer) {
    if (PQisBusy(session_) != 0) {
      PQconsumeInput(session_);
      if (PQisBusy(session_) != 0 && !timer) timer.emplace(connection_);
    }
    return PQgetResult(session_);
  }

  // Reads the answers of the oldest synchronised batch.
  void ReadSegment() {
    const std::size_t count = segments_.front();
    segments_.pop_front();
    // The wait for an answer is timed as the statement's. It may begin while the end of
    // the answers before is read, and lasts until the statement's own answer is in.
    std::optional<StatementTimer> timer;
    bool synced = false;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t index = batch_ ? read_ : 0;
      if (broken_) {
        Consumed();
        continue;
      }
      PGresult* result = Next(timer);
      if (result == nullptr) {
        // Nothing more comes from a session that lost its connection.
        broken_ = true;
        Fail(index, ResultError(nullptr, session_), timer ? &*timer : nullptr);
        Consumed();
        continue;
      }
      switch (PQresultStatus(result)) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
          rows_ += std::atoi(PQcmdTuples(result));
          break;
        case PGRES_PIPELINE_ABORTED:
          break;  // after a failure: the statement did not run
        default:
          Fail(index, ResultError(result, session_), timer ? &*timer : nullptr);
          break;
      }
      PQclear(result);
      // A wait that outlived the timeout cancelled whatever statement the server was
      // running: the failure that follows is told as the timeout's.
      if (timer && !timer->Expired()) timer.reset();
      if (PQstatus(session_) == CONNECTION_BAD) {
        broken_ = true;
        Consumed();
        continue;
      }
      // Each statement's answers end with a null.
      while (PGresult* more = Next(timer)) {
        synced = synced || PQresultStatus(more) == PGRES_PIPELINE_SYNC;
        PQclear(more);
        if (synced) break;
      }
      Consumed();
    }
    if (broken_ || synced) return;
    PGresult* sync = Next(timer);
    if (sync == nullptr) {
      broken_ = true;
    } else {
      PQclear(sync);
    }
  }

  // The entry whose answer was read: a statement's text is no longer needed, a row's
  // values are kept until the batch commits.
  void Consumed() {
    if (batch_) {
      ++read_;
    } else if (!entries_.empty()) {
      entries_.pop_front();
    }
  }

  void Fail(std::size_t index, const QSqlError& error, StatementTimer* timer) {
    if (failure_) return;
    Failure f;
    f.index = index;
    const std::string text = timer != nullptr ? timer->Error(error) : ErrorText(error);
    const Entry& e = entries_[index];
    f.what = e.insert != nullptr ? e.insert->Context() + text : text + StatementNote(e.text);
    f.engine = QtEngineError(error);
    failure_ = std::move(f);
  }

  // Reads every answer outstanding and ends the pipeline; never throws.
  void ReadAll() noexcept {
    if (!pipeline_) return;
    try {
      Sync();
      while (!segments_.empty()) ReadSegment();
    } catch (...) {
      broken_ = true;
    }
    segments_.clear();
    unsynced_ = 0;
    unflushed_ = 0;
    unsyncedBytes_ = 0;
    if (!broken_) PQexitPipelineMode(session_);
    pipeline_ = false;
    broken_ = false;
  }

  // Raises the failure found. In a batch of rows, the rows sent before the refused one go
  // again into a new transaction, which stays open: the batch holds exactly them.
  [[noreturn]] void RaiseFailure() {
    Failure failure = std::move(*failure_);
    failure_.reset();
    if (!batch_) {
      entries_.clear();
      read_ = 0;
      detail::Fail(connection_, failure.what, failure.engine);
    }
    std::size_t keep = failure.index;
    try {
      while (true) {
        // The rows of a refused group go again one by one, after the rows before it.
        std::deque<Entry> retry;
        if (keep < entries_.size() && entries_[keep].rows > 1) {
          retry = Split(std::move(entries_[keep]));
        }
        entries_.resize(std::min(keep, entries_.size()));
        for (Entry& row : retry) entries_.push_back(std::move(row));
        RollBack(connection_);
        Begin(connection_);
        std::deque<Entry> resend = std::move(entries_);
        entries_.clear();
        read_ = 0;
        if (!resend.empty() && !Enter()) throw EDatabaseError("no pipeline");
        for (Entry& row : resend) {
          if (failure_) break;
          Dispatch(std::move(row));
        }
        ReadAll();
        if (!failure_) break;
        // A row of the group, or one that went through before, fails now: it is the one
        // reported, and the batch keeps the rows before it.
        keep = failure_->index;
        failure = std::move(*failure_);
        failure_.reset();
      }
    } catch (...) {
      // The batch is lost with its transaction; the commit that follows says so.
      DropSent();
    }
    rows_ = 0;
    detail::Fail(connection_, failure.what, failure.engine);
  }

  Connection::Impl& connection_;
  PGconn* session_;
  std::unique_ptr<Backend> qt_;  // runs the statements that are not pipelined
  int prepared_ = 0;             // numbers the names of prepared statements
  // The statements of the shapes met, by shape and parameter types (an empty name: the
  // shape could not be prepared); at most kShapeLimit of them.
  std::unordered_map<std::string, std::string> shapes_;
  // The parameter types the server infers, by shape (ColumnType).
  std::unordered_map<std::string, std::vector<Oid>> columnTypes_;
  InsertShape shape_;
  std::vector<Oid> types_;
  std::string key_;
  bool pipeline_ = false;  // the session is in pipeline mode
  bool broken_ = false;    // the session stopped answering within the pipeline
  bool batch_ = false;     // a batch of table rows is open
  // The entries in flight, oldest first; in a batch also the rows already answered (the
  // first read_ ones), for sending them again after a refused row.
  std::deque<Entry> entries_;
  std::size_t read_ = 0;
  std::deque<std::size_t> segments_;  // entries per synchronised batch not yet read
  std::size_t unsynced_ = 0;          // entries sent since the last synchronisation
  std::size_t unflushed_ = 0;         // entries sent since the last flush request
  std::size_t unsyncedBytes_ = 0;
  int rows_ = 0;  // rows changed by the statements answered, not yet returned
  std::optional<Failure> failure_;
  std::vector<const char*> values_;
  // Rows of a batch that wait to fill a group (all of one statement).
  Entry pending_;
};

PgInsert::~PgInsert() {
  backend_.Deallocate(name_);
  if (!groupName_.empty()) backend_.Deallocate(groupName_);
}

void PgInsert::Run(const std::vector<const BoundValue*>& values) { backend_.RunRow(*this, values); }

void PgInsert::Send(const std::vector<const BoundValue*>& values) {
  if (!backend_.SendRow(*this, values)) backend_.RunRow(*this, values);
}

}  // namespace

std::unique_ptr<Backend> MakePgBackend(Connection::Impl& c) {
  PGconn* session = DriverPgSession(c);
  if (session == nullptr) return nullptr;
  return std::make_unique<PgBackend>(c, session);
}

}  // namespace db::detail
