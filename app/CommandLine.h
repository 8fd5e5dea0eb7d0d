#pragma once
// The command line: the same import runs as the window, log lines on standard output,
// messages on standard error, and an exit status (0 success, 1 a run that ended with a
// message or an error, 2 bad usage or no display for the window).

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include <QStringList>

#include "app/FileChooser.h"
#include "app/ImportLayout.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

namespace db {
class Connection;
}  // namespace db

namespace app {

struct Command {
  enum class Kind {
    Window,  // no command: open the window
    Help,
    Version,
    CreateDatabase,  // --create-database
    FromText,        // --from-text [FILE]
    FromExcel,       // --from-excel WORKBOOK [--sheet NAME]
    Show,            // --show [TABLE]
    UsageError,
  };
  Kind kind = Kind::Window;
  std::string connectionString;          // --database, else the design-time string
  bool databaseGiven = false;            // --database was given
  std::string file;                      // the text file, workbook or table named
  std::string sheet;                     // --sheet
  bool throughTable = false;             // --through-table
  std::optional<char> decimalSeparator;  // --decimal-separator
  std::string reportFile;                // --report: the import report as a TSV file
  bool dryRun = false;                   // --dry-run: read and check only, no database
  bool strict = false;                   // --strict: refuse a file that would lose data
  ProjectValues values;                  // --project, --lpp
  std::string error;                     // what is wrong, for UsageError
};

// Parses the arguments (the program name first). Needs no application object.
Command ParseCommandLine(const QStringList& arguments);

// What a command-line run needs from its surroundings.
struct CommandEnvironment {
  std::string programDirectory;      // with a trailing "/"; where "svod.txt" is looked for
  ProgramLayout layout;              // for --help; an empty settingsFile: not known
  bool progressOnTerminal = false;   // progress line on standard error
  std::function<TDateTime()> clock;  // empty: the local time
};

// Runs a command other than Window and returns the exit status. The regional settings
// with --decimal-separator applied hold for the call only; the SQL dialect is set to
// "ACCESS" as the window sets it.
int RunCommand(const Command& command, const CommandEnvironment& environment, std::ostream& out,
               std::ostream& err);

// The help: options in groups, examples, exit statuses, environment variables; with the
// settings file and the directory of svod.txt of `layout` when it names them.
std::string HelpText(const ProgramLayout& layout = {});
std::string VersionText();

// An SQLite database file that does not exist; the message says how to make one.
class EMissingDatabase : public EDatabaseError {
 public:
  EMissingDatabase(const std::string& message, std::string path)
      : EDatabaseError(message), path_(std::move(path)) {}
  const std::string& Path() const { return path_; }  // absolute

 private:
  std::string path_;
};

// Opens the connection (read-only or for writing). A missing SQLite file raises
// EMissingDatabase, whose message adds the command that creates the database; every other
// failure passes unchanged.
void OpenDatabase(db::Connection& connection, const std::string& connectionString,
                  bool readOnly = false);

// The window's message when it cannot be shown.
inline constexpr const char* kNoDisplayMessage =
    "no display; use the command-line options, see --help";

// Whether the window can reach a display, judged from the environment before Qt starts
// (Qt ends the process when its display platform cannot connect): QT_QPA_PLATFORM names
// the platforms to try (";" between them); without it X11 (DISPLAY) and Wayland
// (WAYLAND_DISPLAY, or a wayland-0 socket in XDG_RUNTIME_DIR) are tried. Platforms that
// need no display server (offscreen, minimal, vnc, eglfs, linuxfb ...) count as usable.
bool DisplayAvailable(const std::function<const char*(const char* name)>& environment);

}  // namespace app
