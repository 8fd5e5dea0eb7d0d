/*
 * Checks that LineStream, which reads a file a chunk at a time, gives exactly what
 * TStringList::LoadFromFile gives for the whole file: the same lines, encoding, per-encoding line
 * counts and error text. Each test writes bytes to a temporary file and reads it both ways into a
 * Reading, then ExpectSame compares the two. Running over the chunk sizes in kChunks moves every
 * break, BOM and multi-byte character onto a chunk boundary. Further tests cover random files,
 * Rewind, the per-line byte limit read from TANKLOAD_MAX_LINE_BYTES, and files the loader refuses
 * outright.
 */
#include "platform/LineStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/StringList.h"
#include "TestSupport.h"

namespace {

using platform::LineStream;
using platform::TextDecoding;

// What reading a file gave: its lines and encoding, or the error's message.
struct Reading {
  std::vector<std::string> lines;
  TextDecoding decoding;
  std::string error;
};

// Only EFileError is caught, so any other exception fails the test. On an error the lines and
// decoding keep their default values, which lets the error readings of both readers compare equal.
Reading ByLoadFromFile(const std::string& path) {
  Reading r;
  try {
    TStringList list;
    list.LoadFromFile(path);
    r.lines = list.Items();
    r.decoding = list.LoadedDecoding();
  } catch (const EFileError& e) {
    r.error = e.what();
  }
  return r;
}

Reading ByStream(const std::string& path, std::size_t chunk) {
  Reading r;
  try {
    LineStream stream(path, chunk);
    // Starts non-empty, so a Next that returned true without setting the line would show up as a
    // wrong "stale" line and not pass as an empty one.
    std::string line = "stale";
    while (stream.Next(line)) r.lines.push_back(line);
    // Once every line has been read, Count must equal the number of lines Next gave.
    EXPECT_EQ(stream.Count(), r.lines.size());
    r.decoding = stream.Decoding();
  } catch (const EFileError& e) {
    r.error = e.what();
  }
  return r;
}

void ExpectSame(const Reading& expected, const Reading& actual) {
  EXPECT_EQ(actual.error, expected.error);
  EXPECT_EQ(actual.lines, expected.lines);
  EXPECT_EQ(actual.decoding.encoding, expected.decoding.encoding);
  EXPECT_EQ(actual.decoding.utf8Lines, expected.decoding.utf8Lines);
  EXPECT_EQ(actual.decoding.win1251Lines, expected.decoding.win1251Lines);
}

// The BOM is FF FE for little-endian and FE FF for big-endian. Each code unit is split into its
// low and high byte, and the two bytes are written in the chosen order; u'Ж' (U+0416) becomes 16
// 04 in LE and 04 16 in BE.
std::string Utf16(std::u16string_view units, bool le, bool bom = true) {
  std::string out = bom ? (le ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (const char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out += le ? lo : hi;
    out += le ? hi : lo;
  }
  return out;
}

// Chunk sizes that put breaks, CR LF pairs, BOMs, multi-byte characters and UTF-16 code
// units on every kind of boundary.
constexpr std::size_t kChunks[] = {1, 2, 3, 4, 5, 7, 16, LineStream::kChunkBytes};

// LoadFromFile's reading of each file is the expected result, so no case spells out its lines by
// hand.
TEST(LineStream, YieldsTheLinesOfLoadFromFile) {
  testsupport::TempDir dir;
  // Longer than a whole chunk: crosses the boundaries of the real chunk size too.
  const std::string longLine(LineStream::kChunkBytes / 2 + 7, 'x');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"one line without a break", "a"},
      {"final break adds no line", "a\n"},
      {"single break", "\n"},
      {"breaks only, all kinds", "\r\n\r\n\n\r\r"},
      {"CR LF, lone CR, LF CR", "a\r\nb\rc\n\rd"},
      {"empty last line before the final break", "a\r\n\r\n"},
      {"UTF-8", "Танк 1\t1,5\r\nТанк 2\t2,5\r\n"},
      {"UTF-8 BOM", "\xEF\xBB\xBFОбъём\nдва"},
      {"UTF-8 BOM only", "\xEF\xBB\xBF"},
      {"UTF-8 BOM then a break", "\xEF\xBB\xBF\r\n"},
      {"BOM inside the text is kept",
       "a\n\xEF\xBB\xBF"
       "b"},
      {"BOM before Windows-1251 lines", "\xEF\xBB\xBF\xD2\xE0\xED\xEA\r\n1"},
      {"Windows-1251", "\xCE\xE1\xFA\xB8\xEC\r\n\xD2\xE0\xED\xEA"},
      {"mixed UTF-8 and Windows-1251", "Танк\r\n\xC1\xE0\xEA\r\n1\r\nБак\r\n\x98\x80\n"},
      {"broken UTF-8 at the end of a line", "ok\n\xD0\r\n\xD0\x91"},
      {"short files", "\xFF"},
      {"two bytes", "\xEF\xBB"},
      {"NUL in the middle", std::string("a\tb\n\0\0c\td\n", 11)},
      {"NUL at the end", std::string("a\n\0", 3)},
      {"UTF-16 LE", Utf16(u"a\r\nЖ\rb\n\n", true)},
      {"UTF-16 BE", Utf16(u"Танк\r\n1", false)},
      {"UTF-16 surrogate pair", Utf16(u"x\U0001F600y\n", true)},
      {"UTF-16 lone surrogates", Utf16(u"\xD800q\n\xDC00\n\xD800", true)},
      {"UTF-16 odd last byte", Utf16(u"ab", true) + "c"},
      {"UTF-16 BOM only", "\xFF\xFE"},
      {"UTF-16 holding U+0000", Utf16(std::u16string(u"a\n") + u'\0' + u"b", true)},
      {"very long lines", longLine + "\r\n" + longLine + "Ж" + longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("in.txt", c.bytes);
    const Reading expected = ByLoadFromFile(path);
    for (const std::size_t chunk : kChunks) {
      // Only the very long lines case is this large. It is still read with chunks of 16 and of
      // kChunkBytes.
      if (chunk < 16 && c.bytes.size() > 4096) continue;  // a byte at a time is slow
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectSame(expected, ByStream(path, chunk));
    }
  }
}

TEST(LineStream, AgreesWithLoadFromFileOnRandomFiles) {
  // Pieces whose joins make every boundary the table above names, in random order.
  const std::string pieces[] = {"a",    "\t",   "\r",   "\n",           "\r\n", "Ж",   "\xD0",
                                "\x96", "\xC1", "\xE0", "\xEF\xBB\xBF", "1,5",  "\x98"};
  // UTF-16 code units: breaks, a surrogate pair's halves alone and together, U+FEFF.
  const char16_t units[] = {u'a', u'\r', u'\n', u'Ж', 0xD83D, 0xDE00, 0xFEFF};
  testsupport::TempDir dir;
  // A fixed seed makes every run build the same 400 files, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 40);
    // Every fourth round builds UTF-16 text with a random byte order, and a third of those gain a
    // trailing odd byte. The other rounds join up to 39 byte pieces.
    if (round % 4 == 3) {
      std::u16string text;
      for (int i = 0; i < length; ++i) text += units[random() % std::size(units)];
      bytes = Utf16(text, random() % 2 == 0);
      if (random() % 3 == 0) bytes += 'z';  // an odd last byte
    } else {
      for (int i = 0; i < length; ++i) bytes += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const std::string path = dir.Write("random.txt", bytes);
    // Chunks of 1 to 9 bytes are smaller than most of the pieces joined above.
    const std::size_t chunk = 1 + random() % 9;
    ExpectSame(ByLoadFromFile(path), ByStream(path, chunk));
  }
}

TEST(LineStream, RewindReadsTheSameLinesAgain) {
  testsupport::TempDir dir;
  // A 3-byte chunk splits the UTF-8 line inside its characters. The Windows-1251 line is expected
  // back in UTF-8 as "Бак", and holding both kinds of line makes the decoding Mixed.
  LineStream stream(dir.Write("in.txt", "Танк\r\n\xC1\xE0\xEA\r\n1"), 3);
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::string line;
  while (stream.Next(line)) first.push_back(line);
  EXPECT_FALSE(stream.Next(line));  // stays at the end
  stream.Rewind();
  while (stream.Next(line)) second.push_back(line);
  EXPECT_EQ(first, (std::vector<std::string>{"Танк", "Бак", "1"}));
  EXPECT_EQ(second, first);
  EXPECT_TRUE(stream.Decoding().Mixed());
}

TEST(LineStream, RefusesALineAboveTheLimitBeforeYieldingAny) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("long.txt", "short\n0123456789\r\nend");
  struct Case {
    const char* limit;
    bool read;
  } cases[] = {{"10", true}, {"9", false}, {"junk", true}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? c.limit : "unset");
    testsupport::ScopedEnv env("TANKLOAD_MAX_LINE_BYTES", c.limit);
    for (const std::size_t chunk : {std::size_t{4}, LineStream::kChunkBytes}) {
      try {
        LineStream stream(path, chunk);
        EXPECT_TRUE(c.read) << "no error";
        EXPECT_EQ(stream.Count(), 3u);
      } catch (const EFileError& e) {
        EXPECT_FALSE(c.read) << e.what();
        EXPECT_EQ(std::string(e.what()), "Не могу прочитать файл <" + path +
                                             ">: строка 2 длиннее предела 9 байт "
                                             "(TANKLOAD_MAX_LINE_BYTES)");
      }
    }
  }
  // Once the last ScopedEnv has been destroyed, the limit is back at its default.
  EXPECT_EQ(platform::MaxTextLineBytes(), platform::kDefaultMaxTextLineBytes);
}

TEST(LineStream, RefusesWhatLoadFromFileRefuses) {
  // A file that is not regular, above the size limit or missing: the same error as
  // LoadFromFile, raised when the stream is opened.
  testsupport::TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string big = dir.Write("big.txt", "0123456789\n");
  // The 10-byte size limit refuses big.txt, which holds 11 bytes.
  testsupport::ScopedEnv env("TANKLOAD_MAX_TEXT_BYTES", "10");
  // The four paths are a named pipe, a file over the size limit, a missing file and a directory.
  for (const std::string& path : {fifo, big, dir.File("missing.txt"), dir.path().string()}) {
    SCOPED_TRACE(path);
    const Reading expected = ByLoadFromFile(path);
    EXPECT_FALSE(expected.error.empty());
    ExpectSame(expected, ByStream(path, LineStream::kChunkBytes));
  }
}

}  // namespace
