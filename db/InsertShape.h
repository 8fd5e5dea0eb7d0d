#pragma once
// Recognises the statements that the import generates for its rows, `INSERT INTO name
// (columns) VALUES (literals)`, so that a back end may run them as one prepared statement
// with the literals bound instead of preparing every text anew. The recogniser knows
// only the syntax common to the engines; what a literal's value is (an integer too large
// for 64 bits, the double of a real) is the back end's to decide, which refuses a text
// whose literal it cannot convert exactly as its engine would.

#include <string>
#include <string_view>
#include <vector>

namespace db::detail {

enum class LiteralKind { Null, Integer, Real, Text, Blob };

struct InsertLiteral {
  LiteralKind kind = LiteralKind::Null;
  // A minus sign stood before the number (Integer and Real only).
  bool negative = false;
  // For Text: `text` holds doubled quotes (see TextValue).
  bool doubledQuotes = false;
  // The literal as written, a view into the statement's text: a number's digits without
  // its sign ("12.5000000", ".5e-3", "007"); the characters between a text's quotes,
  // doubled quotes still doubled; a blob's hex digits; empty for NULL.
  std::string_view text;
};

// One statement's shape: its words, table and columns, and its literals. Reading a
// further statement reuses the buffers of the last one.
class InsertShape {
 public:
  // Reads `sql`; true when it is of the shape (see InsertShape.cpp for what is taken),
  // false for anything else, which then has to be run as text. The views of the result
  // refer into `sql`, which must outlive them.
  bool Read(std::string_view sql);

  // The statement with its literals taken out, in one spelling for every letter case of
  // the words and every spacing: "INSERT INTO name (a, b) VALUES (?, ?)". The names keep
  // their letters as written.
  const std::string& Key() const { return key_; }
  std::string_view Table() const { return table_; }
  const std::vector<std::string_view>& Columns() const { return columns_; }
  // One literal for each column, in their order.
  const std::vector<InsertLiteral>& Literals() const { return literals_; }

 private:
  std::string key_;
  std::string_view table_;
  std::vector<std::string_view> columns_;
  std::vector<InsertLiteral> literals_;
};

// The value of a Text literal: its characters with doubled quotes undone. The result is
// the literal's own view where nothing is to be undone, else `buffer`'s contents.
std::string_view TextValue(const InsertLiteral& literal, std::string& buffer);

// The bytes of a Blob literal, two hex digits each, into `buffer` (replacing its
// contents).
void BlobValue(const InsertLiteral& literal, std::string& buffer);

}  // namespace db::detail
