// The recogniser of the import's INSERT statements: what it takes apart, with which key
// and literals, and what it refuses.

#include "db/InsertShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using db::detail::BlobValue;
using db::detail::InsertLiteral;
using db::detail::InsertShape;
using db::detail::LiteralKind;
using db::detail::TextValue;

// A literal as "kind:text", a minus sign before a number's digits.
std::string Describe(const InsertLiteral& literal) {
  // Integer and Real literals keep their digits exactly as written, and any minus sign is held
  // apart in negative; so "-\r\n.5e-3" gives negative with text ".5e-3", which prints as
  // "real:-.5e-3".
  switch (literal.kind) {
    case LiteralKind::Null:
      return "null";
    case LiteralKind::Integer:
      return std::string("int:") + (literal.negative ? "-" : "") + std::string(literal.text);
    case LiteralKind::Real:
      return std::string("real:") + (literal.negative ? "-" : "") + std::string(literal.text);
    case LiteralKind::Text: {
      std::string buffer;
      // TextValue is given a scratch buffer, and its result is copied into a std::string while
      // that buffer is still in scope; 'it''s' must come back as it's.
      return "text:" + std::string(TextValue(literal, buffer));
    }
    case LiteralKind::Blob: {
      std::string bytes;
      // BlobValue fills bytes from the hex digits. Each byte is printed in decimal followed by a
      // dot, so X'00fF10' gives "blob:0.255.16." and x'' gives just "blob:".
      BlobValue(literal, bytes);
      std::string out = "blob:";
      for (unsigned char ch : bytes) out += std::to_string(ch) + ".";
      return out;
    }
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return "?";
}

// One accepted statement: a name for SCOPED_TRACE, the SQL to read, the key expected from it, and
// its literals in order as Describe writes them.
struct Taken {
  const char* name;
  std::string sql;
  std::string key;
  std::vector<std::string> literals;
};

TEST(InsertShapeTest, TakesApartTheStatementsOfTheShape) {
  // The expected keys show the normal form: upper-case keywords, single spaces, names in their own
  // case joined by ", ", and one ? for each literal. The literals show that numbers keep leading
  // zeros, a trailing point and values beyond the 64-bit range.
  const Taken cases[] = {
      {"generated layout",
       "Insert Into FromExcel \r\n(Tank ,Volume ,Project) \nValues \r\n('T1' ,12.5000000 ,NULL)",
       "INSERT INTO FromExcel (Tank, Volume, Project) VALUES (?, ?, ?)",
       {"text:T1", "real:12.5000000", "null"}},
      {"no blanks",
       "insert into t(a,b)values(1,'x')",
       "INSERT INTO t (a, b) VALUES (?, ?)",
       {"int:1", "text:x"}},
      {"tabs and form feeds",
       "INSERT\tINTO\ft\t(\ta\t)\fVALUES\t(\t-1\t)",
       "INSERT INTO t (a) VALUES (?)",
       {"int:-1"}},
      {"minus with blanks",
       "INSERT INTO t (a, b) VALUES (- 5, -\r\n.5e-3)",
       "INSERT INTO t (a, b) VALUES (?, ?)",
       {"int:-5", "real:-.5e-3"}},
      {"numbers as written",
       "INSERT INTO t (a, b, c, d) VALUES (007, 1., 1E+5, 9223372036854775808)",
       "INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)",
       {"int:007", "real:1.", "real:1E+5", "int:9223372036854775808"}},
      {"doubled quotes",
       "INSERT INTO t (a, b, c) VALUES ('it''s', '''', '')",
       "INSERT INTO t (a, b, c) VALUES (?, ?, ?)",
       {"text:it's", "text:'", "text:"}},
      {"text with what looks like syntax",
       "INSERT INTO t (a) VALUES ('a, b); -- c /* d')",
       "INSERT INTO t (a) VALUES (?)",
       {"text:a, b); -- c /* d"}},
      {"Cyrillic",
       "INSERT INTO t (a) VALUES ('Танк №1')",
       "INSERT INTO t (a) VALUES (?)",
       {"text:Танк №1"}},
      {"blobs",
       "INSERT INTO t (a, b) VALUES (X'00fF10', x'')",
       "INSERT INTO t (a, b) VALUES (?, ?)",
       {"blob:0.255.16.", "blob:"}},
      {"null in any case",
       "INSERT INTO t (a, b) VALUES (null, NuLl)",
       "INSERT INTO t (a, b) VALUES (?, ?)",
       {"null", "null"}},
      {"a closing semicolon and blanks",
       "INSERT INTO t (a) VALUES (1) ;\r\n ",
       "INSERT INTO t (a) VALUES (?)",
       {"int:1"}},
      {"names with digits and underscores",
       "INSERT INTO _t1 (a_2, B3) VALUES (1, 2)",
       "INSERT INTO _t1 (a_2, B3) VALUES (?, ?)",
       {"int:1", "int:2"}},
  };
  // A single InsertShape serves every case, so each Read must fully replace what the case before
  // it left.
  InsertShape shape;
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(shape.Read(c.sql));
    EXPECT_EQ(shape.Key(), c.key);
    std::vector<std::string> literals;
    for (const InsertLiteral& literal : shape.Literals()) literals.push_back(Describe(literal));
    EXPECT_EQ(literals, c.literals);
    // The column count always equals the literal count here, because a mismatch in either
    // direction is refused.
    EXPECT_EQ(shape.Columns().size(), c.literals.size());
  }
}

TEST(InsertShapeTest, NamesTheTableAndColumnsAsWritten) {
  InsertShape shape;
  // Keywords may be lower case, and the names still come back exactly as typed, "volume" included.
  ASSERT_TRUE(shape.Read("insert into FromExcel (Tank, volume) values (1, 2)"));
  EXPECT_EQ(shape.Table(), "FromExcel");
  EXPECT_EQ(shape.Columns(), (std::vector<std::string_view>{"Tank", "volume"}));
}

TEST(InsertShapeTest, RefusesEverythingElse) {
  struct Refused {
    const char* name;
    std::string sql;
  };
  // Everything outside one plain INSERT INTO name (names) VALUES (literals), with at most one
  // closing semicolon and blanks, is refused. That covers comments, quoted or qualified names,
  // expressions, signs other than a single minus before a number, vertical tabs and a byte order
  // mark.
  const Refused cases[] = {
      {"empty", ""},
      {"blanks", "  \r\n"},
      {"update", "UPDATE t SET a = 1"},
      {"insert or replace", "INSERT OR REPLACE INTO t (a) VALUES (1)"},
      {"replace", "REPLACE INTO t (a) VALUES (1)"},
      {"no column list", "INSERT INTO t VALUES (1)"},
      {"empty column list", "INSERT INTO t () VALUES ()"},
      {"default values", "INSERT INTO t DEFAULT VALUES"},
      {"select", "INSERT INTO t (a) SELECT 1"},
      {"quoted table", "INSERT INTO \"t\" (a) VALUES (1)"},
      {"bracketed column", "INSERT INTO t ([a]) VALUES (1)"},
      {"backquoted column", "INSERT INTO t (`a`) VALUES (1)"},
      {"qualified table", "INSERT INTO main.t (a) VALUES (1)"},
      {"non-ASCII name", "INSERT INTO т (a) VALUES (1)"},
      {"name starting with a digit", "INSERT INTO 1t (a) VALUES (1)"},
      {"fewer literals", "INSERT INTO t (a, b) VALUES (1)"},
      {"more literals", "INSERT INTO t (a) VALUES (1, 2)"},
      {"two rows", "INSERT INTO t (a) VALUES (1), (2)"},
      {"two statements", "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)"},
      {"two semicolons", "INSERT INTO t (a) VALUES (1);;"},
      {"returning", "INSERT INTO t (a) VALUES (1) RETURNING a"},
      {"upsert", "INSERT INTO t (a) VALUES (1) ON CONFLICT DO NOTHING"},
      {"line comment", "INSERT INTO t (a) VALUES (1) -- note"},
      {"block comment", "INSERT /* x */ INTO t (a) VALUES (1)"},
      {"plus sign", "INSERT INTO t (a) VALUES (+5)"},
      {"double minus", "INSERT INTO t (a) VALUES (--5\n)"},
      {"minus minus with blank", "INSERT INTO t (a) VALUES (- -5)"},
      {"minus text", "INSERT INTO t (a) VALUES (-'5')"},
      {"minus null", "INSERT INTO t (a) VALUES (-NULL)"},
      {"expression", "INSERT INTO t (a) VALUES (1 + 2)"},
      {"parenthesised", "INSERT INTO t (a) VALUES ((1))"},
      {"function", "INSERT INTO t (a) VALUES (abs(1))"},
      {"keyword value", "INSERT INTO t (a) VALUES (CURRENT_TIMESTAMP)"},
      {"true", "INSERT INTO t (a) VALUES (TRUE)"},
      {"parameter", "INSERT INTO t (a) VALUES (?)"},
      {"named parameter", "INSERT INTO t (a) VALUES (:a)"},
      {"hex integer", "INSERT INTO t (a) VALUES (0x1F)"},
      {"digit separator", "INSERT INTO t (a) VALUES (1_000)"},
      {"exponent without digits", "INSERT INTO t (a) VALUES (1e)"},
      {"exponent sign without digits", "INSERT INTO t (a) VALUES (1e+)"},
      {"lone point", "INSERT INTO t (a) VALUES (.)"},
      {"two points", "INSERT INTO t (a) VALUES (1.2.3)"},
      {"number and letters", "INSERT INTO t (a) VALUES (12abc)"},
      {"double-quoted text", "INSERT INTO t (a) VALUES (\"x\")"},
      {"unclosed text", "INSERT INTO t (a) VALUES ('x)"},
      {"adjacent texts", "INSERT INTO t (a) VALUES ('x' 'y')"},
      {"odd blob", "INSERT INTO t (a) VALUES (X'abc')"},
      {"blob with a non-hex digit", "INSERT INTO t (a) VALUES (X'zz')"},
      {"NUL byte in a text", "INSERT INTO t (a) VALUES ('a\0b')"s},
      {"NUL byte at the end", "INSERT INTO t (a) VALUES (1)\0"s},
      {"vertical tab", "INSERT\vINTO t (a) VALUES (1)"},
      {"byte order mark", "\xEF\xBB\xBFINSERT INTO t (a) VALUES (1)"},
      {"keyword glued", "INSERTINTO t (a) VALUES (1)"},
      {"missing closing parenthesis", "INSERT INTO t (a) VALUES (1"},
      {"trailing words", "INSERT INTO t (a) VALUES (1) x"},
  };
  // As in the accepted cases, one instance reads every statement in turn.
  InsertShape shape;
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    // On an unexpected acceptance, the key it produced is printed to show how the statement was
    // taken.
    EXPECT_FALSE(shape.Read(c.sql)) << shape.Key();
  }
}

// A refused statement leaves nothing of the one before it to be used by mistake.
TEST(InsertShapeTest, ReadingAgainReplacesTheLastStatement) {
  // The two accepted reads use different tables, columns and literal kinds, so anything kept from
  // the first would show up in the key or the literals.
  InsertShape shape;
  ASSERT_TRUE(shape.Read("INSERT INTO t (a, b) VALUES (1, 2)"));
  ASSERT_TRUE(shape.Read("INSERT INTO u (c) VALUES ('x')"));
  EXPECT_EQ(shape.Key(), "INSERT INTO u (c) VALUES (?)");
  ASSERT_EQ(shape.Literals().size(), 1u);
  EXPECT_EQ(Describe(shape.Literals()[0]), "text:x");
  // The shape has just accepted a statement, and a column and literal mismatch is still refused.
  EXPECT_FALSE(shape.Read("INSERT INTO t (a) VALUES (1, 2)"));
}

}  // namespace
