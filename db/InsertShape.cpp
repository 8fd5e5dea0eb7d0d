// The recogniser of the import's INSERT statements. What it takes, token by token:
//  - the words INSERT, INTO and VALUES in any letter case, a table name and column
//    names of ASCII letters, digits and underscores (not starting with a digit);
//  - blanks between the tokens: spaces, tabs, line feeds, carriage returns and form
//    feeds, the white space of both engines' tokenisers;
//  - literals: NULL; numbers of digits with an optional decimal point and exponent
//    (".5", "1.", "1e-5"), after an optional minus sign that blanks may follow; texts in
//    single quotes with doubled quotes inside; blobs X'..' of an even number of hex
//    digits;
//  - one literal for each column, and after the closing parenthesis at most one `;`
//    followed by blanks only.
// Everything else is refused, among it: quoted or qualified names, comments, `+5`, hex
// numbers, digit separators, expressions, functions, parameters, several rows or
// statements, DEFAULT VALUES, INSERT OR ..., RETURNING, and a NUL byte anywhere (SQLite
// ends the text there).

#include "db/InsertShape.h"

namespace db::detail {

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool IsNameStart(char ch) { return IsLetter(ch) || ch == '_'; }
bool IsNamePart(char ch) { return IsNameStart(ch) || IsDigit(ch); }
bool IsHexDigit(char ch) {
  return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
int HexValue(char ch) {
  if (IsDigit(ch)) return ch - '0';
  return (ch | 0x20) - 'a' + 10;
}

// A cursor over the statement's text.
class Reader {
 public:
  Reader(std::string_view text, std::size_t at)
      : begin_(text.data()), p_(begin_ + at), end_(begin_ + text.size()) {}

  std::size_t Position() const { return static_cast<std::size_t>(p_ - begin_); }
  bool AtEnd() const { return p_ == end_; }
  char Peek() const { return p_ != end_ ? *p_ : '\0'; }
  void SkipBlanks() {
    while (p_ != end_ && IsBlank(*p_)) ++p_;
  }
  // A punctuation character after optional blanks.
  bool Take(char ch) {
    SkipBlanks();
    if (p_ == end_ || *p_ != ch) return false;
    ++p_;
    return true;
  }
  // A name after optional blanks; empty when none is there.
  std::string_view Name() {
    SkipBlanks();
    const char* const start = p_;
    if (p_ == end_ || !IsNameStart(*p_)) return {};
    while (p_ != end_ && IsNamePart(*p_)) ++p_;
    // A name must end where the engine's would: before a blank or punctuation.
    if (p_ != end_ && !IsBlank(*p_) && *p_ != '(' && *p_ != ')' && *p_ != ',' && *p_ != ';') {
      return {};
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  // A word, in any letter case.
  bool Word(std::string_view upper) {
    const std::string_view name = Name();
    if (name.size() != upper.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((name[i] & ~0x20) != upper[i]) return false;
    }
    return true;
  }

  // A literal at the current position (blanks skipped); false when there is none of
  // the kinds taken.
  bool Literal(InsertLiteral& out) {
    out.negative = false;
    out.doubledQuotes = false;
    SkipBlanks();
    if (p_ == end_) return false;
    const char ch = *p_;
    if (IsDigit(ch) || ch == '.') return Number(out);
    if (ch == '\'') return Text(out);
    if (ch == '-') {
      ++p_;
      SkipBlanks();
      out.negative = true;
      return Number(out);
    }
    if ((ch == 'x' || ch == 'X') && end_ - p_ > 1 && p_[1] == '\'') return Blob(out);
    if (Word("NULL")) {
      out.kind = LiteralKind::Null;
      out.text = {};
      return true;
    }
    return false;
  }

 private:
  bool Number(InsertLiteral& out) {
    const char* const start = p_;
    const char* p = start;
    while (p != end_ && IsDigit(*p)) ++p;
    bool digits = p != start;
    out.kind = LiteralKind::Integer;
    if (p != end_ && *p == '.') {
      out.kind = LiteralKind::Real;
      const char* fraction = ++p;
      while (p != end_ && IsDigit(*p)) ++p;
      digits = digits || p != fraction;
    }
    if (!digits) return false;
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !IsDigit(*p)) return false;
      while (p != end_ && IsDigit(*p)) ++p;
      out.kind = LiteralKind::Real;
    }
    // "0x1F", "1_000", "1abc" and "1.2.3" are not numbers of the kinds taken.
    if (p != end_ && !IsBlank(*p) && *p != ',' && *p != ')') return false;
    out.text = {start, static_cast<std::size_t>(p - start)};
    p_ = p;
    return true;
  }

  bool Text(InsertLiteral& out) {
    const char* const start = ++p_;  // after the opening quote
    const std::string_view rest(start, static_cast<std::size_t>(end_ - start));
    std::size_t at = 0;
    for (;;) {
      at = rest.find('\'', at);
      if (at == std::string_view::npos) return false;
      if (at + 1 < rest.size() && rest[at + 1] == '\'') {
        out.doubledQuotes = true;
        at += 2;
        continue;
      }
      break;
    }
    out.kind = LiteralKind::Text;
    out.text = rest.substr(0, at);
    if (out.text.find('\0') != std::string_view::npos) return false;
    p_ = start + at + 1;  // after the closing quote
    return true;
  }

  bool Blob(InsertLiteral& out) {
    p_ += 2;  // X and the opening quote
    const char* const start = p_;
    while (p_ != end_ && IsHexDigit(*p_)) ++p_;
    if (p_ == end_ || *p_ != '\'' || (p_ - start) % 2 != 0) return false;
    out.kind = LiteralKind::Blob;
    out.text = {start, static_cast<std::size_t>(p_ - start)};
    ++p_;  // the closing quote
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace

bool InsertShape::Read(std::string_view sql) {
  // The statements of one run differ in their literals only: the words and names before
  // them are compared, not read again.
  sameKey_ = false;
  if (!head_.empty() && sql.size() > head_.size() && sql.compare(0, head_.size(), head_) == 0) {
    table_ = sql.substr(tableSpan_.at, tableSpan_.size);
    columns_.clear();
    for (const Span& span : columnSpans_) columns_.push_back(sql.substr(span.at, span.size));
    if (ReadLiterals(sql, head_.size())) {
      sameKey_ = true;
      return true;
    }
    head_.clear();
    return false;
  }
  head_.clear();
  key_.clear();
  table_ = {};
  columns_.clear();
  columnSpans_.clear();
  Reader in(sql, 0);
  if (!in.Word("INSERT") || !in.Word("INTO")) return false;
  table_ = in.Name();
  if (table_.empty()) return false;
  tableSpan_ = {static_cast<std::size_t>(table_.data() - sql.data()), table_.size()};
  key_ += "INSERT INTO ";
  key_ += table_;
  key_ += " (";
  if (!in.Take('(')) return false;
  do {
    const std::string_view column = in.Name();
    if (column.empty()) return false;
    if (!columns_.empty()) key_ += ", ";
    key_ += column;
    columns_.push_back(column);
    columnSpans_.push_back({static_cast<std::size_t>(column.data() - sql.data()), column.size()});
  } while (in.Take(','));
  if (!in.Take(')') || !in.Word("VALUES") || !in.Take('(')) return false;
  key_ += ") VALUES (";
  for (std::size_t k = 0; k < columns_.size(); ++k) key_ += k == 0 ? "?" : ", ?";
  key_ += ')';
  const std::size_t head = in.Position();
  if (!ReadLiterals(sql, head)) return false;
  head_.assign(sql.data(), head);
  return true;
}

// The literals from `from`, right after the opening parenthesis of VALUES, to the end.
bool InsertShape::ReadLiterals(std::string_view sql, std::size_t from) {
  literals_.resize(columns_.size());
  Reader in(sql, from);
  for (std::size_t k = 0; k < literals_.size(); ++k) {
    if (k > 0 && !in.Take(',')) return false;
    if (!in.Literal(literals_[k])) return false;
  }
  if (!in.Take(')')) return false;
  // At most one semicolon, and nothing but blanks after it: a second statement or a
  // comment is refused.
  in.Take(';');
  in.SkipBlanks();
  return in.AtEnd();
}

std::string_view TextValue(const InsertLiteral& literal, std::string& buffer) {
  if (!literal.doubledQuotes) return literal.text;
  buffer.clear();
  const std::string_view text = literal.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    buffer.push_back(text[i]);
    if (text[i] == '\'') ++i;  // the second quote of a pair
  }
  return buffer;
}

void BlobValue(const InsertLiteral& literal, std::string& buffer) {
  buffer.clear();
  const std::string_view hex = literal.text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    buffer.push_back(static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1])));
  }
}

}  // namespace db::detail
