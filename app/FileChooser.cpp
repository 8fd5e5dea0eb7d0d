/*
 * Turns a stored chooser path and a "description|patterns" filter into what the file dialog shows,
 * and decides where the program keeps its settings and data. ProcessLayoutEnvironment gathers the
 * working directory, XDG_CONFIG_HOME and home; LayoutFor combines that with the executable's path,
 * testing the executable's directory through the environment's writable test or ProgramMayWriteTo.
 * A writable directory keeps both beside the executable; otherwise settings go under the
 * configuration home. MakeSettingsDirectory creates the settings file's directories before the
 * file is written.
 */
#include "app/FileChooser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Text.h"

namespace app {
namespace {

// Returns at least one part: an empty text gives one empty part, and "a;;b" gives "a", "", "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    // On the last part, npos as the length takes the rest of the text.
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Patterns of one filter entry as the dialog takes them, separated by blanks.
std::string DialogPatterns(const std::string& patterns) {
  std::string out;
  auto add = [&out](const std::string& p) {
    if (p.empty()) return;
    if (!out.empty()) out += ' ';
    out += p;
  };
  // For " *.XLS ; *.*" the parts trim to "*.XLS" and "*.*", giving "*.XLS *.xlsx *.xlsm *.ods *";
  // empty parts add nothing.
  for (const std::string& raw : Split(patterns, ';')) {
    const std::string p = platform::Trim(raw);
    if (p == "*.*") {
      add("*");
    } else if (platform::LowerCase(p) == "*.xls") {
      // A Windows "*.xls" pattern also matches ".xlsx"; offer every workbook the engine
      // reads.
      add(p + " *.xlsx *.xlsm *.ods");
    } else {
      add(p);
    }
  }
  return out;
}

// The system's program directories, where a package puts the program and which it
// leaves alone even when it runs as root: /bin, /sbin, /usr/bin, /usr/sbin,
// /usr/local/bin, /usr/local/sbin, /usr/games, /usr/local/games and /opt/<name>/bin.
bool IsSystemProgramDirectory(const std::string& directory) {
  char resolved[PATH_MAX];
  // When realpath fails, the given text is compared as it stands.
  const std::string path = ::realpath(directory.c_str(), resolved) ? resolved : directory;
  for (const char* system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin",
                             "/usr/local/sbin", "/usr/games", "/usr/local/games"}) {
    if (path == system) return true;
  }
  // The first '/' after "/opt/" ends the name; it must not be empty, and the rest must be exactly
  // "/bin": "/opt/tool/bin" passes, "/opt//bin" and "/opt/a/b/bin" do not.
  const std::size_t name = path.find('/', 5);
  return path.rfind("/opt/", 0) == 0 && name != std::string::npos && name > 5 &&
         path.compare(name, std::string::npos, "/bin") == 0;
}

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

ChooserStart SplitChooserPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::vector<std::string> DialogFilters(const std::string& filter) {
  std::vector<std::string> out;
  const std::vector<std::string> parts = Split(filter, '|');
  // Parts are taken in pairs; a trailing description without patterns is dropped.
  // "Excel|*.xls|All|*.*" gives "Excel (*.xls *.xlsx *.xlsm *.ods)" and "All (*)".
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string patterns = DialogPatterns(parts[i + 1]);
    if (patterns.empty()) continue;
    const std::string description = platform::Trim(parts[i]);
    if (description.empty() || description == platform::Trim(parts[i + 1])) {
      out.push_back(patterns);
    } else {
      out.push_back(description + " (" + patterns + ")");
    }
  }
  return out;
}

std::string IniPathForExecutable(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  const std::size_t dot = executablePath.rfind('.');
  // The dot must lie in the last component and not start it: "/a/prog.exe" gives "/a/prog.ini",
  // while "/a/.hidden" and "/a.b/prog" get ".ini" appended.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return executablePath.substr(0, dot) + ".ini";
  }
  return executablePath + ".ini";
}

LayoutEnvironment ProcessLayoutEnvironment() {
  LayoutEnvironment environment;
  std::string buffer(PATH_MAX, '\0');
  // If getcwd fails, currentDirectory stays empty and LayoutFor falls back to "./".
  if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
    environment.currentDirectory = buffer.c_str();
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) environment.configHome = config;
  // An empty HOME counts as unset; the password entry of the effective user is used instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    environment.home = home;
  } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir) {
    environment.home = entry->pw_dir;
  }
  return environment;
}

ProgramLayout LayoutFor(const std::string& executablePath, const LayoutEnvironment& environment) {
  const std::size_t slash = executablePath.rfind('/');
  // "prog" lives in ".", "/prog" in "/".
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : executablePath.substr(0, slash);
  ProgramLayout layout;
  layout.installed =
      !(environment.writable ? environment.writable(directory) : ProgramMayWriteTo(directory));
  if (!layout.installed) {
    layout.settingsFile = IniPathForExecutable(executablePath);
    layout.dataDirectory = WithSlash(directory);
    return layout;
  }
  std::string configHome;
  // A relative XDG_CONFIG_HOME is ignored; with home "/home/u" the file becomes
  // "/home/u/.config/tankload/tankload.ini".
  if (!environment.configHome.empty() && environment.configHome.front() == '/') {
    configHome = environment.configHome;
  } else if (!environment.home.empty()) {
    configHome = WithSlash(environment.home) + ".config";
  }
  // Without any home the file stays beside the program; writing it then says why not.
  layout.settingsFile = configHome.empty() ? IniPathForExecutable(executablePath)
                                           : WithSlash(configHome) + "tankload/tankload.ini";
  layout.dataDirectory =
      environment.currentDirectory.empty() ? "./" : WithSlash(environment.currentDirectory);
  return layout;
}

bool ProgramMayWriteTo(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS checks with the effective user and group, which the process writes with.
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return !IsSystemProgramDirectory(directory);
}

bool MakeSettingsDirectory(const std::string& settingsFile) {
  const std::size_t slash = settingsFile.rfind('/');
  // A bare file name or a file directly in "/" needs no directory made.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string directory = settingsFile.substr(0, slash);
  // Each missing component from the top down.
  for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    const std::string part = directory.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST also comes from a plain file of that name, so the result is checked to be a directory.
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace app
