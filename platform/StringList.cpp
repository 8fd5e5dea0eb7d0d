/*
 * Reads files as text while refusing special files and oversized files, and splits text into lines
 * for TStringList. RegularFileReader checks the path with stat before opening, then checks the
 * open descriptor again with fstat and compares its size with the limit. Each Read adds to a
 * running byte count, so a file that grows after opening is still refused. ReadRegularFile drains
 * the reader in 64 KiB chunks, and LoadFromFile passes those bytes through DecodeText and
 * SplitLines.
 */
#include "platform/StringList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/Exception.h"

namespace platform {
namespace {

// What a file that is not a regular one is, for the message.
const char* FileKind(mode_t mode) {
  if (S_ISCHR(mode)) return "символьное устройство";
  if (S_ISBLK(mode)) return "блочное устройство";
  if (S_ISFIFO(mode)) return "именованный канал (FIFO)";
  if (S_ISSOCK(mode)) return "сокет";
  if (S_ISDIR(mode)) return "каталог";
  return "особый файл";
}

// Throws EFileError naming the path and the kind that FileKind reports; it never returns.
[[noreturn]] void RefuseSpecialFile(const std::string& path, mode_t mode) {
  throw EFileError("Не могу прочитать файл <" + path + ">: это " + FileKind(mode) +
                   ", а не обычный файл");
}

[[noreturn]] void RefuseLargeFile(const std::string& path, std::uint64_t size,
                                  std::uint64_t maxBytes) {
  throw EFileError("Не могу прочитать файл <" + path + ">: в нём " + std::to_string(size) +
                   " байт, больше предела " + std::to_string(maxBytes) +
                   " байт (TANKLOAD_MAX_TEXT_BYTES)");
}

}  // namespace

std::uint64_t MaxTextFileBytes() {
  return LimitFromEnvironment("TANKLOAD_MAX_TEXT_BYTES", kDefaultMaxTextFileBytes);
}

RegularFileReader::RegularFileReader(const std::string& path, std::uint64_t maxBytes)
    : path_(path), maxBytes_(maxBytes) {
  struct stat st {};
  // A socket cannot be opened at all and a FIFO would block: look before opening.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) RefuseSpecialFile(path, st.st_mode);
  // O_NONBLOCK keeps open from waiting for a writer if a FIFO is swapped in after the stat; the
  // fstat below then refuses it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) throw EFileError("Cannot open file '" + path + "': " + std::strerror(errno));
  // A throwing constructor runs no destructor, so the catch closes fd_ itself before rethrowing.
  try {
    if (::fstat(fd_, &st) != 0) {
      throw EFileError("Cannot read file '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) RefuseSpecialFile(path, st.st_mode);
    sizeAtOpen_ = static_cast<std::uint64_t>(st.st_size);
    if (sizeAtOpen_ > maxBytes) RefuseLargeFile(path, sizeAtOpen_, maxBytes);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

RegularFileReader::~RegularFileReader() { ::close(fd_); }

std::size_t RegularFileReader::Read(char* buffer, std::size_t size) {
  std::size_t done = 0;
  // read may return fewer bytes than asked, so it loops; EINTR retries, and 0 means end of file.
  while (done < size) {
    const ssize_t n = ::read(fd_, buffer + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError("Cannot read file '" + path_ + "': " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  position_ += done;
  // position_ adds up every call since the last Rewind. With a limit of 100 and a file grown to
  // 150 bytes after opening, the first read returns 150 and this throws.
  if (position_ > maxBytes_) RefuseLargeFile(path_, position_, maxBytes_);
  return done;
}

void RegularFileReader::Rewind() {
  // lseek returns the new offset, so anything but 0 is a failure.
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    throw EFileError("Cannot read file '" + path_ + "': " + std::strerror(errno));
  }
  position_ = 0;
}

std::string ReadRegularFile(const std::string& path, std::uint64_t maxBytes) {
  RegularFileReader file(path, maxBytes);
  std::string bytes;
  // The size is a hint only: the file may change while it is read.
  bytes.reserve(static_cast<std::size_t>(file.SizeAtOpen()));
  char buffer[65536];
  while (const std::size_t n = file.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
  return bytes;
}

std::size_t SplitLines(std::string_view text, std::vector<std::string>& out) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t count = 0;
  std::size_t pos = 0;
  // The loop ends once pos reaches the end, so a final break adds no empty line: "a\r\nb\n" gives
  // "a" and "b", while "a\n\nb" gives "a", "", "b".
  while (pos < text.size()) {
    std::size_t stop = pos;
    while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') ++stop;
    const std::string_view piece = text.substr(pos, stop - pos);
    if (count < out.size()) {
      out[count].assign(piece);  // keeps the string's buffer
    } else {
      out.emplace_back(piece);
    }
    ++count;
    pos = stop;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  // Drops any strings left over from the vector's earlier, longer contents.
  out.resize(count);
  return count;
}

}  // namespace platform

void TStringList::SetText(std::string_view text) { platform::SplitLines(text, items_); }

std::string TStringList::Text(std::string_view lineBreak) const {
  std::string out;
  for (const std::string& item : items_) {
    out += item;
    out += lineBreak;
  }
  return out;
}

void TStringList::LoadFromFile(const std::string& path) {
  const std::string bytes = platform::ReadRegularFile(path, platform::MaxTextFileBytes());
  platform::TextDecoding decoding;
  const std::string text = platform::DecodeText(bytes, decoding, path);
  SetText(text);
  // Set only after DecodeText and SetText succeed, so a throw leaves both the items and the
  // recorded encoding unchanged.
  decoding_ = decoding;
}
