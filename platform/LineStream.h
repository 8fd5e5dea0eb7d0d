#pragma once
// The lines of a text file read a chunk at a time, so that a file of any size is scanned
// in little memory: the same lines, decoded the same way, as TStringList::LoadFromFile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/StringList.h"
#include "platform/Text.h"

namespace platform {

// The longest line a LineStream takes: the environment variable TANKLOAD_MAX_LINE_BYTES
// (bytes of the line in the file, or of its UTF-8 text for a UTF-16 file), else 8 MiB.
// A row of a summary is a few hundred bytes; a file without line breaks must not make
// one line of all memory.
std::uint64_t MaxTextLineBytes();
inline constexpr std::uint64_t kDefaultMaxTextLineBytes = std::uint64_t{8} << 20;

// A text file's lines, one at a time. Opening reads the file through once: it checks
// what LoadFromFile checks (a regular file, TANKLOAD_MAX_TEXT_BYTES, no NUL bytes unless
// UTF-16) and the line limit and counts the lines, so a refused file is refused before
// any line is handed out. Next() then yields the lines by the line rule
// (a break is CR, LF or CR LF; a break at the very end adds no empty line), decoded as
// DecodeText decodes them: UTF-16 with a BOM; otherwise each line that is valid UTF-8
// stays as it is and every other line is Windows-1251; a UTF-8 BOM at the start is
// dropped. Errors are EFileError naming the file; a file that changes between the passes
// is checked again as it is read.
class LineStream {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

  // `chunkBytes` is how much is read at a time (tests use tiny chunks to put breaks on
  // chunk boundaries).
  explicit LineStream(const std::string& path, std::size_t chunkBytes = kChunkBytes);

  // The number of lines the opening pass found.
  std::size_t Count() const { return count_; }
  // The lines Next() has yielded since the start or the last Rewind(): at the end of a
  // pass, the lines of the file as that pass read it.
  std::size_t LinesRead() const { return lines_; }
  // The encoding as LoadFromFile reports it (TStringList::LoadedDecoding), found by the
  // last complete pass of Next() once it has returned false (before that, the default).
  const TextDecoding& Decoding() const { return decoding_; }

  // The next line in `line` (its buffer is reused); false at the end of the file.
  bool Next(std::string& line);
  // Back to the first line.
  void Rewind();

 private:
  enum class Form { Bytes, Utf16LE, Utf16BE };

  // The next line before decoding: a view into the chunk or into carry_, valid until the
  // next call.
  bool NextRaw(std::string_view& raw);
  // The next line, decoded into `line` unless it is null (the opening pass only counts).
  bool Advance(std::string* line);
  // Reads the next chunk into text_; false at the end of the file.
  bool Fill();
  void DecodeUtf16(std::string_view bytes, bool last);
  void Start();
  void Finish();
  [[noreturn]] void RefuseLongLine() const;
  [[noreturn]] void RefuseNul() const;

  RegularFileReader file_;
  std::size_t chunkBytes_;
  std::uint64_t maxLine_;

  // Where the pass stands.
  Form form_ = Form::Bytes;
  bool bom_ = false;
  bool started_ = false;
  bool finished_ = false;
  bool fileEnded_ = false;
  std::string raw_;   // a chunk as read (UTF-16 only)
  std::string text_;  // the chunk as text: the bytes, or UTF-16 decoded to UTF-8
  std::size_t pos_ = 0;
  std::string carry_;  // the start of a line that runs over a chunk boundary
  bool carryTaken_ = false;
  bool afterCr_ = false;  // the last chunk ended in CR: a leading LF belongs to it
  int oddByte_ = -1;      // UTF-16: a byte left over from the last chunk
  char16_t highSurrogate_ = 0;
  std::size_t lines_ = 0;
  std::size_t utf8Lines_ = 0;
  std::size_t win1251Lines_ = 0;

  std::size_t count_ = 0;
  TextDecoding decoding_;
};

}  // namespace platform
