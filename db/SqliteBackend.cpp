// The back end that runs the import's statements through SQLite's own interface: each
// statement prepared from its UTF-8 text and stepped, or, for the INSERT statements the
// import generates, a prepared statement of the same shape run with the literals bound;
// rows of the table dataset bound without conversions through Qt's variants.

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <QSqlDriver>
#include <QVariant>

#include "db/Backend.h"
#include "db/InsertShape.h"
#include "platform/Text.h"

namespace db::detail {

namespace {

// Leaves a statement reset and without values when the scope ends, however it ends: it
// then keeps no lock and refers to no text of the call that stepped it.
struct ResetWhenDone {
  sqlite3_stmt* statement;
  ~ResetWhenDone() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The engine's code and message for the last failure on a connection.
EngineError SqliteError(sqlite3* handle) {
  const char* text = sqlite3_errmsg(handle);
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ') out.pop_back();
  return {std::to_string(sqlite3_extended_errcode(handle)), out.empty() ? "unknown error" : out};
}

[[noreturn]] void FailSqlite(const Connection::Impl& c, sqlite3* handle, const std::string& prefix,
                             const std::string& suffix) {
  const EngineError engine = SqliteError(handle);
  Fail(c, prefix + engine.text + suffix, engine);
}

bool IsSqlBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// Qt's SQLite driver is a plugin; Debian's links the system's SQLite library, which this
// program links too, but Qt's own builds carry a private copy of SQLite inside the
// plugin. Only in the first case is the driver's connection one that our SQLite calls
// may use: the plugin must resolve SQLite's functions to the very ones we call.
bool DriverSharesOurSqlite() {
  static const bool shared =
      PluginSharesFunction("qsqlite", "sqlite3_prepare_v2",
                           reinterpret_cast<const void*>(&sqlite3_prepare_v2)) &&
      PluginSharesFunction("qsqlite", "sqlite3_step", reinterpret_cast<const void*>(&sqlite3_step));
  return shared;
}

// The SQLite connection of an open Qt connection, or null when it may not be used.
sqlite3* NativeSqlite(const QSqlDatabase& db) {
  if (!DriverSharesOurSqlite() || db.driver() == nullptr) return nullptr;
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.constData());
}

int BindValue(sqlite3_stmt* statement, int index, const BoundValue& value) {
  switch (value.type) {
    case BoundType::Null:
      return sqlite3_bind_null(statement, index);
    case BoundType::Text: {
      const std::string& text = *value.text;
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return SQLITE_TOOBIG;
      }
      if (platform::IsValidUtf8(text)) {
        return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_STATIC);
      }
      // Stored as Qt would store it: ill-formed sequences as replacement characters.
      const std::string repaired = RepairedUtf8(text);
      return sqlite3_bind_text(statement, index, repaired.data(), static_cast<int>(repaired.size()),
                               SQLITE_TRANSIENT);
    }
    case BoundType::Integer:
    case BoundType::Boolean:
      return sqlite3_bind_int64(statement, index, value.integer);
    case BoundType::Double:
      return sqlite3_bind_double(statement, index, value.real);
  }
  return SQLITE_MISUSE;
}

// ---- The values of the literals, as SQLite gives them ------------------------------
//
// A literal bound to a parameter must give the very value that SQLite's own code gives
// the literal in the text: the same storage class and, for a real, the same double (the
// column's affinity then applies to either alike). For a real the version's own
// conversion is what counts: SQLite 3.40 does not round every decimal to the nearest
// double (184444.3267280 becomes 184444.32672800001, the nearest being
// 184444.32672799999), and later versions convert otherwise again; binding the literal
// as text instead would let TEXT and NUMERIC columns keep the text. So the conversion
// below is SQLite 3.40's own (sqlite3AtoF: a 64-bit significand, then one
// multiplication or division by a power of ten made in long double), step by step in
// the same type; it is used only with a 3.40 library, and only when the library, asked
// at connection time to read a set of literals, gives the same doubles for them
// (SameRealsAsLibrary). Otherwise a statement with a real literal runs as text. The
// differential test in tests/db compares both ways over many random literals.

constexpr std::int64_t kLargestInt64 = std::numeric_limits<std::int64_t>::max();

bool IsDecimalDigit(char ch) { return ch >= '0' && ch <= '9'; }

// 10 to the power `e` (0 <= e <= 341), by squaring as SQLite computes it.
long double PowerOfTen(int e) {
  long double x = 10.0;
  long double r = 1.0;
  for (;;) {
    if (e & 1) r *= x;
    e >>= 1;
    if (e == 0) break;
    x *= x;
  }
  return r;
}

// PowerOfTen for every exponent it is used with, computed once the same way.
struct PowersOfTen {
  long double real[342];
  std::int64_t integer[19];
  PowersOfTen() {
    for (int e = 0; e < 342; ++e) real[e] = PowerOfTen(e);
    integer[0] = 1;
    for (int e = 1; e < 19; ++e) integer[e] = integer[e - 1] * 10;
  }
};
const PowersOfTen kPowersOfTen;

// The double of a number literal without its sign: digits with an optional decimal
// point and exponent, as the recogniser takes them. Step by step sqlite3AtoF of SQLite
// 3.40; only its loop that strips a significand's trailing zeros (while the exponent is
// negative) is one division here, by the count of zeros the digits ended with.
double SqliteReal(std::string_view z) {
  constexpr std::int64_t kSignificandLimit = (kLargestInt64 - 9) / 10;
  std::int64_t s = 0;  // the significand
  int zeros = 0;       // the zeros that end the significand's digits
  int d = 0;           // the shift of the decimal point
  int esign = 1;
  int e = 0;
  const char* p = z.data();
  const char* const end = p + z.size();
  // The usual literal, at most 17 digits around a point and no exponent, stays below the
  // limit where SQLite stops taking digits: all of them make the significand.
  bool read = false;
  if (z.size() <= 18) {
    const char* point = nullptr;
    const char* q = p;
    for (; q != end; ++q) {
      if (IsDecimalDigit(*q)) {
        s = s * 10 + (*q - '0');
      } else if (*q == '.' && point == nullptr) {
        point = q;
      } else {
        break;
      }
    }
    if (q == end) {
      read = true;
      if (point != nullptr) d = -static_cast<int>(end - point - 1);
      for (const char* r = end; r != p && (r[-1] == '0' || r[-1] == '.');) {
        if (*--r == '0') ++zeros;
      }
    } else {
      s = 0;
    }
  }
  while (!read && p != end && IsDecimalDigit(*p)) {
    s = s * 10 + (*p - '0');
    zeros = *p == '0' ? zeros + 1 : 0;
    ++p;
    if (s >= kSignificandLimit) {
      // The remaining digits of the whole part only shift the point.
      while (p != end && IsDecimalDigit(*p)) ++p, ++d;
    }
  }
  if (!read && p != end && *p == '.') {
    ++p;
    while (p != end && IsDecimalDigit(*p)) {
      if (s < kSignificandLimit) {
        s = s * 10 + (*p - '0');
        zeros = *p == '0' ? zeros + 1 : 0;
        --d;
      }
      ++p;
    }
  }
  if (!read && p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && *p == '-') {
      esign = -1;
      ++p;
    } else if (p != end && *p == '+') {
      ++p;
    }
    while (p != end && IsDecimalDigit(*p)) {
      e = e < 10000 ? e * 10 + (*p - '0') : 10000;
      ++p;
    }
  }
  e = e * esign + d;
  if (e < 0) {
    esign = -1;
    e = -e;
  } else {
    esign = 1;
  }
  if (s == 0) return 0.0;
  // The exponent made smaller where the significand takes it exactly.
  if (esign > 0) {
    while (e > 0 && s < kLargestInt64 / 10) {
      s *= 10;
      --e;
    }
  } else {
    const int strip = std::min(zeros, e);
    s /= kPowersOfTen.integer[strip];
    e -= strip;
  }
  if (e == 0) return static_cast<double>(s);
  double result;
  if (e > 307) {
    if (e < 342) {
      const long double scale = kPowersOfTen.real[e - 308];
      if (esign < 0) {
        result = static_cast<double>(s / scale);
        result /= 1.0e+308;
      } else {
        result = static_cast<double>(s * scale);
        result *= 1.0e+308;
      }
    } else {
      result = esign < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
  } else {
    const long double scale = kPowersOfTen.real[e];
    result = static_cast<double>(esign < 0 ? s / scale : s * scale);
  }
  return result;
}

// Literals whose doubles tell SQLite's conversions apart: among them values that 3.40
// rounds away from the nearest double, and others at the ends of the range.
constexpr const char* kProbeReals[] = {"184444.3267280",
                                       ".1e127",
                                       "8.e126",
                                       "1369.8146361e-303",
                                       "0.1",
                                       "12.5000000",
                                       "1.7976931348623157e308",
                                       "2.2250738585072014e-308",
                                       "4.9e-324",
                                       "1e-400",
                                       "1e309",
                                       "123456789012345678901234567890",
                                       "9223372036854775808",
                                       "0.30000000000000004",
                                       "98765.4321e-15",
                                       "3.14159265358979323846"};

// True when this SQLite library converts real literals as SqliteReal does.
bool SameRealsAsLibrary(sqlite3* handle) {
  const int version = sqlite3_libversion_number();
  if (version < 3040000 || version >= 3041000) return false;
  std::string sql = "SELECT ";
  for (const char* literal : kProbeReals) {
    if (sql.size() > 7) sql += ", ";
    sql += literal;
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return false;
  Statement statement(raw);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return false;
  int column = 0;
  for (const char* literal : kProbeReals) {
    const double expected = SqliteReal(literal);
    if (sqlite3_column_type(statement.get(), column) != SQLITE_FLOAT) return false;
    const double given = sqlite3_column_double(statement.get(), column++);
    if (std::memcmp(&expected, &given, sizeof given) != 0) return false;
  }
  return true;
}

// The parameter values of a statement of the shape: SQLite's values of its literals,
// with the room for texts and blobs they need kept from one statement to the next.
class BoundLiterals {
 public:
  // Binds the literals of `shape` to `statement`; false when a literal has no exact
  // value here (a real without SameRealsAsLibrary) or the binding fails.
  bool Bind(sqlite3_stmt* statement, const InsertShape& shape, bool realsExact) {
    const std::vector<InsertLiteral>& literals = shape.Literals();
    if (buffers_.size() < literals.size()) buffers_.resize(literals.size());
    int index = 0;
    for (const InsertLiteral& literal : literals) {
      std::string& buffer = buffers_[index];
      ++index;
      int rc = SQLITE_OK;
      switch (literal.kind) {
        case LiteralKind::Null:
          rc = sqlite3_bind_null(statement, index);
          break;
        case LiteralKind::Integer: {
          std::int64_t value = 0;
          switch (IntegerValue(literal, value)) {
            case IntegerFit::Integer:
              rc = sqlite3_bind_int64(statement, index, value);
              break;
            case IntegerFit::Real:
              if (!realsExact) return false;
              rc = sqlite3_bind_double(statement, index, RealValue(literal));
              break;
          }
          break;
        }
        case LiteralKind::Real:
          if (!realsExact) return false;
          rc = sqlite3_bind_double(statement, index, RealValue(literal));
          break;
        case LiteralKind::Text: {
          const std::string_view text = TextValue(literal, buffer);
          if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return false;
          }
          // Never a null pointer, which would bind NULL for an empty text.
          const char* data = text.data() != nullptr ? text.data() : "";
          rc = sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()),
                                 SQLITE_STATIC);
          break;
        }
        case LiteralKind::Blob: {
          BlobValue(literal, buffer);
          if (buffer.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return false;
          }
          // std::string's data is never null: X'' stays an empty blob, not NULL.
          rc = sqlite3_bind_blob(statement, index, buffer.data(), static_cast<int>(buffer.size()),
                                 SQLITE_STATIC);
          break;
        }
      }
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

 private:
  enum class IntegerFit { Integer, Real };

  // An integer literal is an integer when it fits in 64 bits, -9223372036854775808
  // included, and else a real (9223372036854775808 itself is a real); -0 is 0.
  static IntegerFit IntegerValue(const InsertLiteral& literal, std::int64_t& value) {
    std::string_view digits = literal.text;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    constexpr std::string_view kTwoTo63 = "9223372036854775808";
    if (digits.size() > kTwoTo63.size()) return IntegerFit::Real;
    if (digits.size() == kTwoTo63.size() && digits >= kTwoTo63) {
      if (digits == kTwoTo63 && literal.negative) {
        value = std::numeric_limits<std::int64_t>::min();
        return IntegerFit::Integer;
      }
      return IntegerFit::Real;
    }
    std::int64_t magnitude = 0;
    for (char ch : digits) magnitude = magnitude * 10 + (ch - '0');
    value = literal.negative ? -magnitude : magnitude;
    return IntegerFit::Integer;
  }

  // A real literal, or an integer one too large for 64 bits: the negative of the
  // number's double where a minus sign stands before it (so -0.0 is negative zero).
  static double RealValue(const InsertLiteral& literal) {
    const double value = SqliteReal(literal.text);
    return literal.negative ? -value : value;
  }

  std::vector<std::string> buffers_;
};

class SqliteInsert final : public InsertStatement {
 public:
  SqliteInsert(Connection::Impl& c, sqlite3* handle, Statement statement, std::string context)
      : connection_(c),
        handle_(handle),
        statement_(std::move(statement)),
        context_(std::move(context)) {}

  void Run(const std::vector<const BoundValue*>& values) override {
    sqlite3_stmt* statement = statement_.get();
    // The statement is left reset and without values however the row ends: nothing
    // keeps a lock, and no text of this row is referred to after it.
    const ResetWhenDone release{statement};
    int position = 0;
    for (const BoundValue* value : values) {
      if (BindValue(statement, ++position, *value) != SQLITE_OK) {
        FailSqlite(connection_, handle_, context_, "");
      }
    }
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) FailSqlite(connection_, handle_, context_, "");
  }

 private:
  Connection::Impl& connection_;
  sqlite3* handle_;
  Statement statement_;
  std::string context_;
};

// Copies the write-ahead log back into the database file on a thread and a connection of
// their own, so that the thread that commits rows does not wait for it. SQLite's own way
// (its automatic checkpoint) does it inside the commit that takes the log past 1,000
// pages: that commit then reads every page of the log back, writes it into the file and
// waits for the disk twice. Here a commit only notes the log's length; past the same 1,000
// pages the other thread runs a passive checkpoint, which copies what has been committed
// while the writer goes on. The log starts again from its beginning only once a
// checkpoint has caught up with it, so a commit that finds the log past kWaitPages waits
// for a checkpoint of all of it: the log stays within those pages and a batch (some 20 MB,
// where SQLite's own way keeps it within 5 or so). Where the second connection cannot be
// opened, commits checkpoint as SQLite's own way does.
class WalCheckpointer {
 public:
  explicit WalCheckpointer(sqlite3* handle) : handle_(handle) {
    sqlite3_wal_hook(handle_, &WalCheckpointer::Committed, this);
  }

  // SQLite's automatic checkpoint takes over again; the thread ends and its connection
  // closes, so that the writer's connection is the last one and closing it cleans up the
  // log.
  ~WalCheckpointer() {
    sqlite3_wal_autocheckpoint(handle_, kCheckpointPages);
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (own_ != nullptr) sqlite3_close(own_);
  }
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  static constexpr int kCheckpointPages = 1000;  // SQLite's default
  static constexpr int kWaitPages = 4 * kCheckpointPages;

  // The log hook: called after each commit, with the log's length in pages.
  static int Committed(void* self, sqlite3* handle, const char* schema, int pages) {
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    if (pages < kCheckpointPages) return SQLITE_OK;
    if (!checkpointer.Start()) {
      sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    checkpointer.Request(pages >= kWaitPages);
    return SQLITE_OK;
  }

  // Opens the second connection and starts the thread, once; false when that failed.
  bool Start() {
    if (thread_.joinable()) return true;
    if (failed_) return false;
    const char* path = sqlite3_db_filename(handle_, "main");
    // A connection finds the log when it first reads the file: until then a checkpoint
    // of it would do nothing.
    if (path == nullptr || *path == '\0' ||
        sqlite3_open_v2(path, &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (own_ != nullptr) sqlite3_close(own_);
      own_ = nullptr;
      failed_ = true;
      return false;
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      sqlite3_close(own_);
      own_ = nullptr;
      failed_ = true;
      return false;
    }
    return true;
  }

  // Asks for a checkpoint; with `wait`, returns once one that began after the request
  // has ended.
  void Request(bool wait) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++requested_;
    wake_.notify_all();
    if (wait) wake_.wait(lock, [&] { return done_ >= ticket || stop_; });
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || requested_ > done_; });
      if (stop_) return;
      const std::uint64_t ticket = requested_;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      done_ = ticket;
      wake_.notify_all();
    }
  }

  sqlite3* handle_;
  sqlite3* own_ = nullptr;  // the checkpointing thread's connection
  bool failed_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t requested_ = 0;  // checkpoints asked for
  std::uint64_t done_ = 0;       // the last request that a finished checkpoint answered
  bool stop_ = false;
};

class SqliteBackend final : public Backend {
 public:
  SqliteBackend(Connection::Impl& c, sqlite3* handle)
      : connection_(c),
        handle_(handle),
        realsExact_(SameRealsAsLibrary(handle)),
        checkpointer_(handle) {}

  // The statements of the cache are finalised here, before the connection closes.
  ~SqliteBackend() override = default;

  // One statement prepared from its UTF-8 text, stepped once (a statement that returns
  // rows makes its changes at the first step) and finalised; an INSERT of the shape the
  // import generates runs as a cached statement with its literals bound instead.
  int Execute(const std::string& sql) override {
    constexpr std::size_t kLongest = static_cast<std::size_t>(std::numeric_limits<int>::max());
    int rows = 0;
    // A statement of the shape is ASCII but for its texts: it is well-formed UTF-8 when
    // they are, and needs no check beyond them.
    if (shape_.Read(sql)) {
      if (TextsAreUtf8()) {
        if (sql.size() > kLongest)
          Fail(connection_, "the statement is too long" + StatementNote(sql));
        if (RunBound(sql, rows)) return rows;
        return RunText(sql, sql);
      }
      lastStatement_ = nullptr;  // the statement of this key was not looked up
    }
    // Qt would pass ill-formed text on with replacement characters; so do we, and the
    // literals bound are those of the repaired text.
    std::string repaired;
    std::string_view text = sql;
    if (!platform::IsValidUtf8(text)) {
      repaired = RepairedUtf8(text);
      text = repaired;
    }
    if (text.size() > kLongest) Fail(connection_, "the statement is too long" + StatementNote(sql));
    if (!repaired.empty() && shape_.Read(text) && RunBound(sql, rows)) return rows;
    return RunText(text, sql);
  }

  std::unique_ptr<InsertStatement> PrepareInsert(const std::string& sql,
                                                 const std::string& context) override {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) FailSqlite(connection_, handle_, context, "");
    if (!statement) Fail(connection_, context + "No query");
    return std::make_unique<SqliteInsert>(connection_, handle_, std::move(statement), context);
  }

 private:
  // The statements of the shapes met last, by key. The import uses one or two shapes,
  // so a few entries suffice; when they are all taken, the one used longest ago goes.
  static constexpr std::size_t kCachedStatements = 16;
  struct Cached {
    std::string key;
    Statement statement;
    std::uint64_t used = 0;
  };

  bool TextsAreUtf8() const {
    for (const InsertLiteral& literal : shape_.Literals()) {
      if (literal.kind == LiteralKind::Text && !platform::IsValidUtf8(literal.text)) return false;
    }
    return true;
  }

  // Runs the statement just read by shape_ as the cached statement of its key with its
  // literals bound; false, with nothing run, when the key does not prepare or a literal
  // has no exact value here. `sql` names the statement in errors.
  bool RunBound(const std::string& sql, int& rows) {
    // A statement that starts as the last one did has its key: no look-up.
    sqlite3_stmt* statement = nullptr;
    if (shape_.SameKey() && lastStatement_ != nullptr) {
      statement = lastStatement_;
      cache_[last_].used = ++uses_;
    } else {
      statement = lastStatement_ = CachedStatement(shape_.Key());
    }
    if (statement == nullptr) return false;
    if (!literals_.Bind(statement, shape_, realsExact_)) {
      sqlite3_clear_bindings(statement);
      return false;
    }
    rows = Step(statement, sql);
    return true;
  }

  // Prepares `text` (the statement, repaired where it was ill-formed), runs it once and
  // finalises it. `sql` names the statement in errors.
  int RunText(std::string_view text, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int prepared =
        sqlite3_prepare_v2(handle_, text.data(), static_cast<int>(text.size()), &raw, &tail);
    Statement statement(raw);
    if (prepared != SQLITE_OK) FailSqlite(connection_, handle_, "", StatementNote(sql));
    // nothing but blanks and comments
    if (!statement) Fail(connection_, "No query" + StatementNote(sql));
    // SQLite prepares the first statement only; anything after it would be left unrun.
    const char* end = text.data() + text.size();
    if (tail != nullptr && std::any_of(tail, end, [](char ch) { return !IsSqlBlank(ch); })) {
      Fail(connection_, "Unable to execute multiple statements at a time" + StatementNote(sql));
    }
    return Step(statement.get(), sql);
  }

  // The prepared statement of `key`, or null when the key cannot be prepared (then
  // the text, prepared as it is, reports the error as it always has).
  sqlite3_stmt* CachedStatement(const std::string& key) {
    ++uses_;
    if (last_ < cache_.size() && cache_[last_].key == key) {
      cache_[last_].used = uses_;
      return cache_[last_].statement.get();
    }
    for (std::size_t i = 0; i < cache_.size(); ++i) {
      if (cache_[i].key == key) {
        last_ = i;
        cache_[i].used = uses_;
        return cache_[i].statement.get();
      }
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(handle_, key.data(), static_cast<int>(key.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK || !statement ||
        sqlite3_bind_parameter_count(raw) != static_cast<int>(shape_.Literals().size())) {
      return nullptr;
    }
    if (cache_.size() < kCachedStatements) {
      last_ = cache_.size();
      cache_.emplace_back();
    } else {
      last_ = static_cast<std::size_t>(
          std::min_element(cache_.begin(), cache_.end(),
                           [](const Cached& a, const Cached& b) { return a.used < b.used; }) -
          cache_.begin());
    }
    cache_[last_] = Cached{key, std::move(statement), uses_};
    return raw;
  }

  // Steps a statement once; the rows it changed. A statement of the cache is left
  // reset and without values however it ends, so that it keeps no lock and refers to
  // no text of this call.
  int Step(sqlite3_stmt* statement, const std::string& sql) {
    const ResetWhenDone release{statement};
    const sqlite3_int64 before = sqlite3_total_changes64(handle_);
    const int stepped = sqlite3_step(statement);
    if (stepped != SQLITE_DONE && stepped != SQLITE_ROW) {
      FailSqlite(connection_, handle_, "", StatementNote(sql));
    }
    // The count of the last INSERT, UPDATE or DELETE stays with the connection: it
    // belongs to this statement only when this statement changed rows.
    const sqlite3_int64 rows =
        sqlite3_total_changes64(handle_) != before ? sqlite3_changes64(handle_) : 0;
    return static_cast<int>(std::min<sqlite3_int64>(rows, std::numeric_limits<int>::max()));
  }

  Connection::Impl& connection_;
  sqlite3* handle_;
  // SQLite's reals are SqliteReal's: statements with real literals may be bound.
  const bool realsExact_;
  InsertShape shape_;
  BoundLiterals literals_;
  std::vector<Cached> cache_;
  std::size_t last_ = 0;
  std::uint64_t uses_ = 0;
  // The statement of the last key, for a statement that has the same key (or null).
  sqlite3_stmt* lastStatement_ = nullptr;
  WalCheckpointer checkpointer_;
};

}  // namespace

std::unique_ptr<Backend> MakeSqliteBackend(Connection::Impl& c) {
  sqlite3* handle = NativeSqlite(c.db);
  if (handle == nullptr) return nullptr;
  return std::make_unique<SqliteBackend>(c, handle);
}

}  // namespace db::detail
