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
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  // A punctuation character after optional blanks.
  bool Take(char ch) {
    SkipBlanks();
    if (Peek() != ch) return false;
    ++at_;
    return true;
  }
  // A name after optional blanks; empty when none is there.
  std::string_view Name() {
    SkipBlanks();
    const std::size_t start = at_;
    if (!IsNameStart(Peek())) return {};
    while (at_ < text_.size() && IsNamePart(text_[at_])) ++at_;
    // A name must end where the engine's would: before a blank or punctuation.
    if (!AtEnd() && !IsBlank(Peek()) && Peek() != '(' && Peek() != ')' && Peek() != ',' &&
        Peek() != ';') {
      return {};
    }
    return text_.substr(start, at_ - start);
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
    out = InsertLiteral{};
    SkipBlanks();
    const char ch = Peek();
    if (ch == '-') {
      ++at_;
      SkipBlanks();
      out.negative = true;
      return Number(out);
    }
    if (IsDigit(ch) || ch == '.') return Number(out);
    if (ch == '\'') return Text(out);
    if ((ch == 'x' || ch == 'X') && at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
      return Blob(out);
    }
    if (Word("NULL")) {
      out.kind = LiteralKind::Null;
      return true;
    }
    return false;
  }

 private:
  bool Number(InsertLiteral& out) {
    const std::size_t start = at_;
    std::size_t digits = 0;
    while (IsDigit(Peek())) ++at_, ++digits;
    out.kind = LiteralKind::Integer;
    if (Peek() == '.') {
      ++at_;
      out.kind = LiteralKind::Real;
      while (IsDigit(Peek())) ++at_, ++digits;
    }
    if (digits == 0) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++at_;
      out.kind = LiteralKind::Real;
    }
    // "0x1F", "1_000", "1abc" and "1.2.3" are not numbers of the kinds taken.
    if (!AtEnd() && !IsBlank(Peek()) && Peek() != ',' && Peek() != ')') return false;
    out.text = text_.substr(start, at_ - start);
    return true;
  }

  bool Text(InsertLiteral& out) {
    ++at_;  // the opening quote
    const std::size_t start = at_;
    for (;;) {
      if (AtEnd()) return false;
      const char ch = text_[at_];
      if (ch == '\0') return false;
      if (ch == '\'') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
          out.doubledQuotes = true;
          at_ += 2;
          continue;
        }
        break;
      }
      ++at_;
    }
    out.kind = LiteralKind::Text;
    out.text = text_.substr(start, at_ - start);
    ++at_;  // the closing quote
    return true;
  }

  bool Blob(InsertLiteral& out) {
    at_ += 2;  // X and the opening quote
    const std::size_t start = at_;
    while (IsHexDigit(Peek())) ++at_;
    if (Peek() != '\'' || (at_ - start) % 2 != 0) return false;
    out.kind = LiteralKind::Blob;
    out.text = text_.substr(start, at_ - start);
    ++at_;  // the closing quote
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool InsertShape::Read(std::string_view sql) {
  key_.clear();
  table_ = {};
  columns_.clear();
  literals_.clear();
  Reader in(sql);
  if (!in.Word("INSERT") || !in.Word("INTO")) return false;
  table_ = in.Name();
  if (table_.empty()) return false;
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
  } while (in.Take(','));
  if (!in.Take(')') || !in.Word("VALUES") || !in.Take('(')) return false;
  key_ += ") VALUES (";
  do {
    if (literals_.size() == columns_.size()) return false;
    literals_.emplace_back();
    if (!in.Literal(literals_.back())) return false;
    key_ += literals_.size() == 1 ? "?" : ", ?";
  } while (in.Take(','));
  if (!in.Take(')') || literals_.size() != columns_.size()) return false;
  key_ += ')';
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
