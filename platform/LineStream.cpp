#include "platform/LineStream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Exception.h"
#include "platform/Limits.h"

namespace platform {
namespace {

bool HasNonAscii(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ull) != 0) return true;
  }
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  }
  return false;
}

// The UTF-8 form of each Windows-1251 byte from 0x80 up, made once by AppendUtf8.
struct Utf8Form {
  char bytes[4];
  std::size_t size;
};

const std::array<Utf8Form, 128>& Win1251HighForms() {
  static const std::array<Utf8Form, 128> forms = [] {
    std::array<Utf8Form, 128> made{};
    std::string form;
    for (std::size_t i = 0; i < made.size(); ++i) {
      form.clear();
      AppendUtf8(form, Win1251ToChar(static_cast<unsigned char>(0x80 + i)));
      std::memcpy(made[i].bytes, form.data(), form.size());
      made[i].size = form.size();
    }
    return made;
  }();
  return forms;
}

void AssignWin1251(std::string& out, std::string_view bytes) {
  const std::array<Utf8Form, 128>& forms = Win1251HighForms();
  // Every byte takes at most four: room for all, written in place, then cut to size.
  out.resize(bytes.size() * 4);
  char* p = out.data();
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      *p++ = ch;
    } else {
      const Utf8Form& form = forms[b - 0x80];
      std::memcpy(p, form.bytes, sizeof form.bytes);
      p += form.size;
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

std::uint64_t MaxTextLineBytes() {
  return LimitFromEnvironment("TANKLOAD_MAX_LINE_BYTES", kDefaultMaxTextLineBytes);
}

LineStream::LineStream(const std::string& path, std::size_t chunkBytes)
    : file_(path, MaxTextFileBytes()),
      chunkBytes_(std::max<std::size_t>(chunkBytes, 1)),
      maxLine_(MaxTextLineBytes()) {
  // The opening pass: every check and the count, no line decoded.
  Start();
  while (Advance(nullptr)) {
  }
  count_ = lines_;
  decoding_ = {};
  Rewind();
}

bool LineStream::Next(std::string& line) { return Advance(&line); }

void LineStream::Rewind() {
  file_.Rewind();
  started_ = false;
  lines_ = 0;
}

void LineStream::Start() {
  started_ = true;
  finished_ = false;
  fileEnded_ = false;
  form_ = Form::Bytes;
  bom_ = false;
  text_.clear();
  pos_ = 0;
  carry_.clear();
  carryTaken_ = false;
  afterCr_ = false;
  oddByte_ = -1;
  highSurrogate_ = 0;
  lines_ = 0;
  utf8Lines_ = 0;
  win1251Lines_ = 0;

  // The first bytes tell the form: a UTF-16 BOM, a UTF-8 BOM, or none.
  char head[3];
  const std::size_t n = file_.Read(head, sizeof head);
  fileEnded_ = n < sizeof head;
  std::string_view rest(head, n);
  if (n >= 2 && head[0] == '\xFF' && head[1] == '\xFE') {
    form_ = Form::Utf16LE;
  } else if (n >= 2 && head[0] == '\xFE' && head[1] == '\xFF') {
    form_ = Form::Utf16BE;
  } else if (rest == "\xEF\xBB\xBF") {
    bom_ = true;
    rest = {};
  }
  if (form_ == Form::Bytes) {
    text_.assign(rest);
  } else {
    DecodeUtf16(rest.substr(2), fileEnded_);
  }
  if (text_.find('\0') != std::string::npos) RefuseNul();
}

bool LineStream::Fill() {
  if (fileEnded_) return false;
  pos_ = 0;
  std::string& target = form_ == Form::Bytes ? text_ : raw_;
  if (form_ != Form::Bytes) text_.clear();
  // The bytes of the last chunk stay until the read overwrites them: no zeroing.
  target.resize(chunkBytes_);
  const std::size_t n = file_.Read(target.data(), chunkBytes_);
  target.resize(n);
  fileEnded_ = n < chunkBytes_;
  if (form_ != Form::Bytes) DecodeUtf16(raw_, fileEnded_);
  if (std::memchr(text_.data(), 0, text_.size()) != nullptr) RefuseNul();
  return true;
}

void LineStream::DecodeUtf16(std::string_view bytes, bool last) {
  const bool le = form_ == Form::Utf16LE;
  auto unit = [le](unsigned a, unsigned b) {
    return static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b));
  };
  // As AppendUtf16: a surrogate pair is one character, an unpaired surrogate U+FFFD.
  auto put = [this](char16_t u) {
    if (highSurrogate_ != 0) {
      const char16_t high = highSurrogate_;
      highSurrogate_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        AppendUtf8(text_, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      AppendUtf8(text_, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      highSurrogate_ = u;
      return;
    }
    AppendUtf8(text_, u);
  };
  std::size_t i = 0;
  if (oddByte_ >= 0 && !bytes.empty()) {
    put(unit(static_cast<unsigned>(oddByte_), static_cast<unsigned char>(bytes[0])));
    oddByte_ = -1;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    put(unit(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
  }
  if (i < bytes.size()) oddByte_ = static_cast<unsigned char>(bytes[i]);
  if (!last) return;
  if (highSurrogate_ != 0) {
    highSurrogate_ = 0;
    AppendUtf8(text_, 0xFFFD);
  }
  if (oddByte_ >= 0) {
    oddByte_ = -1;
    AppendUtf8(text_, 0xFFFD);  // an odd last byte is shown, not lost
  }
}

bool LineStream::NextRaw(std::string_view& raw) {
  if (carryTaken_) {
    carry_.clear();
    carryTaken_ = false;
  }
  for (;;) {
    if (pos_ == text_.size()) {
      if (Fill()) continue;
      if (carry_.empty()) return false;
      raw = carry_;  // the last line, without a break after it
      carryTaken_ = true;
      return true;
    }
    if (afterCr_) {
      afterCr_ = false;
      if (text_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* begin = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', left));
    const std::size_t upToLf = lf != nullptr ? static_cast<std::size_t>(lf - begin) : left;
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', upToLf));
    const std::size_t length = cr != nullptr ? static_cast<std::size_t>(cr - begin) : upToLf;
    if (carry_.size() + length > maxLine_) RefuseLongLine();
    if (length == left) {
      // No break in the rest of the chunk: the line goes on in the next one.
      carry_.append(begin, length);
      pos_ = text_.size();
      continue;
    }
    pos_ += length + 1;
    if (begin[length] == '\r') {
      if (pos_ == text_.size()) {
        afterCr_ = true;
      } else if (text_[pos_] == '\n') {
        ++pos_;
      }
    }
    if (carry_.empty()) {
      raw = std::string_view(begin, length);
    } else {
      carry_.append(begin, length);
      raw = carry_;
      carryTaken_ = true;
    }
    return true;
  }
}

bool LineStream::Advance(std::string* line) {
  if (!started_) Start();
  std::string_view raw;
  if (finished_ || !NextRaw(raw)) {
    Finish();
    return false;
  }
  ++lines_;
  // The opening pass only counts: the encoding is the reading pass's to find.
  if (line == nullptr) return true;
  // DecodeText's rule, line by line: a line of ASCII or of valid UTF-8 is kept, any
  // other line is Windows-1251.
  if (form_ != Form::Bytes || !HasNonAscii(raw)) {
    line->assign(raw);
  } else if (IsValidUtf8(raw)) {
    ++utf8Lines_;
    line->assign(raw);
  } else {
    ++win1251Lines_;
    AssignWin1251(*line, raw);
  }
  return true;
}

void LineStream::Finish() {
  if (finished_) return;
  finished_ = true;
  TextDecoding decoding;
  if (form_ == Form::Utf16LE) {
    decoding.encoding = TextEncoding::Utf16LE;
  } else if (form_ == Form::Utf16BE) {
    decoding.encoding = TextEncoding::Utf16BE;
  } else if (win1251Lines_ == 0) {
    // Every line valid UTF-8: the file is, and it is taken as a whole.
    decoding.encoding = bom_ ? TextEncoding::Utf8Bom : TextEncoding::Utf8;
  } else {
    decoding.utf8Lines = utf8Lines_;
    decoding.win1251Lines = win1251Lines_;
    decoding.encoding = decoding.Mixed() ? TextEncoding::Mixed : TextEncoding::Windows1251;
  }
  decoding_ = decoding;
}

void LineStream::RefuseLongLine() const {
  throw EFileError("Не могу прочитать файл <" + file_.Path() + ">: строка " +
                   std::to_string(lines_ + 1) + " длиннее предела " + std::to_string(maxLine_) +
                   " байт (TANKLOAD_MAX_LINE_BYTES)");
}

void LineStream::RefuseNul() const {
  throw EFileError("Cannot read '" + file_.Path() +
                   "': the file holds NUL bytes and is not a UTF-16 text");
}

}  // namespace platform
