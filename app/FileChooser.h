#pragma once
// How the file chooser is set up from a stored path and a filter of
// "description|patterns|description|patterns" pairs, without any widget.

#include <functional>
#include <string>
#include <vector>

namespace app {

struct ChooserStart {
  std::string directory;  // no trailing "/" except for the root directory
  std::string fileName;   // shown in the name box; may be a pattern such as "*.xls"
};

ChooserStart SplitChooserPath(const std::string& path);

// The name filters of the dialog for a filter of "description|patterns" pairs (patterns
// separated by ";"). A "*.xls" pattern also offers the other workbook formats the
// engine reads, and "*.*" becomes "*" (every file, with or without an extension). A pair
// whose description is its pattern text shows just the patterns.
std::vector<std::string> DialogFilters(const std::string& filter);

// The settings file of an executable: its path with the extension replaced by ".ini"
// (appended when the name has none).
std::string IniPathForExecutable(const std::string& executablePath);

// Where the program keeps its settings file and where "From Text" looks for svod.txt.
// A program run from its build or from any directory it may write to keeps both beside
// the executable. An installed program, whose directory it may not write to (or which
// is a system program directory such as /usr/bin, also when root runs it), keeps
// its settings in $XDG_CONFIG_HOME/tankload/tankload.ini (~/.config/... by default) and
// reads svod.txt from the current directory.
struct ProgramLayout {
  bool installed = false;
  std::string settingsFile;
  // With a trailing "/": where svod.txt is looked for and where the file chooser opens
  // on first use.
  std::string dataDirectory;
};

// What the layout depends on besides the executable's path; tests make their own.
struct LayoutEnvironment {
  std::string currentDirectory;
  std::string configHome;  // $XDG_CONFIG_HOME; used when absolute
  std::string home;        // $HOME, else the user's home directory from the password file
  // True when the program may keep files in the directory; empty: ProgramMayWriteTo.
  std::function<bool(const std::string& directory)> writable;
};

LayoutEnvironment ProcessLayoutEnvironment();
ProgramLayout LayoutFor(const std::string& executablePath, const LayoutEnvironment& environment);

// Whether the program may keep its files in `directory`: the directory exists, the
// process may write to it (a read-only mount refuses even root), its mode grants writing
// to someone (the system lets root write into a directory of mode 0555, but the program
// treats it as read-only), and it is none of the system's program directories (/bin,
// /sbin, /usr/bin, /usr/sbin, /usr/local/bin, /usr/local/sbin, /usr/games,
// /usr/local/games, /opt/<name>/bin), which root may write to as well.
bool ProgramMayWriteTo(const std::string& directory);

// Makes the directory of the settings file, and its parents, where they are missing
// (mode 0700, as for a user's configuration). False when that failed; writing the file
// then reports the cause.
bool MakeSettingsDirectory(const std::string& settingsFile);

}  // namespace app
