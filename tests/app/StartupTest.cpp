// Start-up: where the settings file and svod.txt are (beside the program, or for an
// installed program in the user's configuration and the current directory), which
// database the window opens (--database, the settings' key "Database", the design-time
// string), a missing database file, the window without a display, and the help.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "app/CommandLine.h"
#include "app/FileChooser.h"
#include "app/MainWindow.h"

using namespace apptest;

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs a shell command; what it wrote to standard output and its exit status (-1: no
// normal exit).
std::pair<int, std::string> Shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// The help's text without its line wrapping: one blank between words.
std::string Flat(const std::string& text) {
  std::string flat;
  for (char ch : text) {
    if (ch == '\n' || ch == ' ') {
      if (!flat.empty() && flat.back() != ' ') flat += ' ';
    } else {
      flat += ch;
    }
  }
  return flat;
}

int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The working directory for one test, restored afterwards.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~CurrentDirectory() { fs::current_path(saved_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  fs::path saved_;
};

void MakeDatabase(const std::string& path) {
  db::Connection c(path);
  c.Open(true);
  db::CreateSchema(c);
}

// ---- where the settings file and svod.txt are ----

TEST(ProgramLayout, BesideAWritableProgramElseInTheUsersConfiguration) {
  struct Case {
    const char* name;
    bool writable;
    std::string configHome;
    std::string home;
    std::string currentDirectory;
    bool installed;
    std::string settingsFile;
    std::string dataDirectory;
  };
  const Case cases[] = {
      {"writable: beside the program", true, "/cfg", "/home/u", "/home/u/work", false,
       "/opt/tl/bin/tankload.ini", "/opt/tl/bin/"},
      {"installed, XDG_CONFIG_HOME", false, "/cfg", "/home/u", "/home/u/work", true,
       "/cfg/tankload/tankload.ini", "/home/u/work/"},
      {"installed, XDG_CONFIG_HOME with a slash", false, "/cfg/", "/home/u", "/w/", true,
       "/cfg/tankload/tankload.ini", "/w/"},
      {"installed, relative XDG_CONFIG_HOME is ignored", false, "cfg", "/home/u", "/w", true,
       "/home/u/.config/tankload/tankload.ini", "/w/"},
      {"installed, no XDG_CONFIG_HOME", false, "", "/home/u", "/w", true,
       "/home/u/.config/tankload/tankload.ini", "/w/"},
      {"installed, no home at all: beside the program", false, "", "", "/w", true,
       "/opt/tl/bin/tankload.ini", "/w/"},
      {"installed, current directory unknown", false, "", "/home/u", "", true,
       "/home/u/.config/tankload/tankload.ini", "./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    app::LayoutEnvironment environment;
    environment.configHome = c.configHome;
    environment.home = c.home;
    environment.currentDirectory = c.currentDirectory;
    environment.writable = [&](const std::string& dir) {
      asked.push_back(dir);
      return c.writable;
    };
    const app::ProgramLayout layout = app::LayoutFor("/opt/tl/bin/tankload", environment);
    EXPECT_EQ(asked, std::vector<std::string>{"/opt/tl/bin"});
    EXPECT_EQ(layout.installed, c.installed);
    EXPECT_EQ(layout.settingsFile, c.settingsFile);
    EXPECT_EQ(layout.dataDirectory, c.dataDirectory);
  }
}

// Real directories: a directory made read-only counts as not writable also for root,
// whom the system lets write there anyway; so do the system's program directories.
TEST(ProgramLayout, WhichDirectoriesTheProgramMayWriteTo) {
  TempDir dir;
  fs::create_directory(dir.File("open"));
  fs::create_directory(dir.File("read-only"));
  fs::create_directory(dir.File("closed"));
  ::chmod(dir.File("read-only").c_str(), 0555);
  ::chmod(dir.File("closed").c_str(), 0);
  const std::string file = dir.Write("file", "x");
  struct Case {
    const char* name;
    std::string directory;
    bool writable;
  };
  const Case cases[] = {
      {"writable directory", dir.File("open"), true},
      {"mode 0555", dir.File("read-only"), false},
      {"mode 0", dir.File("closed"), false},
      {"missing", dir.File("missing"), false},
      {"a file", file, false},
      {"/usr/bin", "/usr/bin", false},
      {"/usr/local/bin", "/usr/local/bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::ProgramMayWriteTo(c.directory), c.writable);
  }
  ::chmod(dir.File("read-only").c_str(), 0755);
  ::chmod(dir.File("closed").c_str(), 0755);
}

TEST(ProgramLayout, SettingsDirectoryIsMadeWhenMissing) {
  TempDir dir;
  EXPECT_TRUE(app::MakeSettingsDirectory(dir.File("cfg/tankload/tankload.ini")));
  EXPECT_EQ(Mode(dir.File("cfg")), 0700);
  EXPECT_EQ(Mode(dir.File("cfg/tankload")), 0700);
  // Present already: nothing changes.
  ::chmod(dir.File("cfg").c_str(), 0750);
  EXPECT_TRUE(app::MakeSettingsDirectory(dir.File("cfg/tankload/tankload.ini")));
  EXPECT_EQ(Mode(dir.File("cfg")), 0750);
  // A file where a directory should be.
  dir.Write("plain", "x");
  EXPECT_FALSE(app::MakeSettingsDirectory(dir.File("plain/tankload/tankload.ini")));
}

// The program itself, copied into a directory it may not write to: svod.txt comes from
// the current directory and the help names the settings file in XDG_CONFIG_HOME. The
// same copy in a writable directory looks beside itself.
TEST(ProgramLayout, InstalledProgramReadsSvodFromTheCurrentDirectory) {
  TempDir dir;
  const std::string bin = dir.File("bin");
  const std::string work = dir.File("work");
  fs::create_directory(bin);
  fs::create_directory(work);
  fs::copy_file(TANKLOAD_EXE, bin + "/tankload");
  fs::copy_file(SourcePath("examples/svod.txt"), work + "/svod.txt");
  const std::string run =
      "cd " + Quoted(work) +
      " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= XDG_CONFIG_HOME=" +
      Quoted(dir.File("config")) + " " + Quoted(bin + "/tankload") + " ";

  ::chmod(bin.c_str(), 0555);
  const auto [dryRun, log] = Shell(run + "--from-text --dry-run 2>&1");
  const auto [helpStatus, help] = Shell(run + "--help");
  ::chmod(bin.c_str(), 0755);
  EXPECT_EQ(dryRun, 0) << log;
  EXPECT_TRUE(Contains(log, "Строк данных: 10")) << log;
  EXPECT_EQ(helpStatus, 0);
  EXPECT_TRUE(Contains(help, "Эта программа установлена: файл настроек")) << help;
  const std::string flat = Flat(help);
  EXPECT_TRUE(Contains(flat, dir.File("config") + "/tankload/tankload.ini")) << flat;
  EXPECT_TRUE(Contains(flat, "svod.txt ищется в " + work + "/")) << flat;
  EXPECT_FALSE(fs::exists(dir.File("config"))) << "reading never makes the settings directory";

  const auto [beside, err] = Shell(run + "--from-text --dry-run 2>&1 >/dev/null");
  EXPECT_EQ(beside, 1);
  EXPECT_EQ(err, "Не могу найти файл <" + bin + "/svod.txt>\n");
}

// The window of an installed program keeps its settings in the user's configuration,
// making the directory when it writes them, and opens the chooser in the current
// directory.
TEST(ProgramLayout, WindowOfAnInstalledProgramWritesItsSettingsIntoANewDirectory) {
  EnsureApplication();
  TempDir dir;
  MakeDatabase(dir.File("ships.db"));
  app::LayoutEnvironment environment;
  environment.configHome = dir.File("config");
  environment.currentDirectory = dir.File("work");
  environment.writable = [](const std::string&) { return false; };
  const app::ProgramLayout layout = app::LayoutFor("/usr/bin/tankload", environment);
  app::WindowOptions options;
  options.connectionString = dir.File("ships.db");
  options.iniPath = layout.settingsFile;
  options.programDirectory = layout.dataDirectory;
  options.makeSettingsDirectory = layout.installed;
  options.showMessage = [](const std::string& text) { ADD_FAILURE() << text; };
  {
    TForm1 form(options);
    EXPECT_EQ(form.LastXlsFile(), dir.File("work") + "/*.xls");
    EXPECT_FALSE(fs::exists(dir.File("config")));
  }
  EXPECT_EQ(ReadFile(dir.File("config/tankload/tankload.ini")),
            "[Saved values]\nLastXlsFile=" + dir.File("work") + "/*.xls\n");
  EXPECT_EQ(Mode(dir.File("config/tankload")), 0700);
}

// ---- the database of the window and of the command line ----

class WindowDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    MakeDatabase(dir_.File("ships.db"));
    options_.iniPath = dir_.File("tankload.ini");
    options_.programDirectory = dir_.Dir();
    options_.showMessage = [this](const std::string& text) { messages_.push_back(text); };
    options_.confirm = [this](const std::string& question) {
      questions_.push_back(question);
      return agree_;
    };
  }
  TempDir dir_;
  app::WindowOptions options_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  bool agree_ = false;
};

// The option, else the key "Database", else the design-time string (dunvik.mdb in the
// current directory); the key is read and never written back.
TEST_F(WindowDatabase, OptionThenSettingsKeyThenDesignTimeString) {
  MakeDatabase(dir_.File("dunvik.mdb"));
  CurrentDirectory cwd(dir_.path());
  const std::string ships = dir_.File("ships.db");
  struct Case {
    const char* name;
    std::string settings;  // the settings file before the start; "" for none
    std::string option;
    std::string opened;  // the file the window shows
  };
  const Case cases[] = {
      {"no settings file", "", "", dir_.File("dunvik.mdb")},
      {"key absent", "[Saved values]\nProject=TOrva_1\n", "", dir_.File("dunvik.mdb")},
      {"key empty", "[Saved values]\nDatabase=\n", "", dir_.File("dunvik.mdb")},
      {"key as a path", "[Saved values]\nDatabase=" + ships + "\n", "", ships},
      {"key as a relative path", "[saved values]\n  database = ships.db  \n", "", ships},
      {"key in the ADO form",
       "[Saved values]\nDatabase=Provider=SQLite;Data Source=" + ships + "\n", "", ships},
      {"the option wins over the key", "[Saved values]\nDatabase=/nowhere/none.db\n", ships, ships},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(options_.iniPath);
    if (!c.settings.empty()) WriteFile(options_.iniPath, c.settings);
    app::WindowOptions options = options_;
    options.connectionString = c.option;
    {
      std::unique_ptr<TForm1> form = app::OpenMainWindow(options);
      ASSERT_NE(form, nullptr) << (messages_.empty() ? "" : messages_.back());
      EXPECT_EQ(form->ADOConnection1->Describe(), "SQLite database " + c.opened);
    }
    const std::string after = ReadFile(options_.iniPath);
    const std::size_t key = c.settings.find("atabase");
    EXPECT_EQ(after.find("atabase") != std::string::npos, key != std::string::npos) << after;
    if (key != std::string::npos) {
      const std::size_t line = c.settings.rfind('\n', key) + 1;
      EXPECT_TRUE(Contains(after, c.settings.substr(line, c.settings.find('\n', key) + 1 - line)))
          << after;
    }
  }
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(questions_.empty());
}

TEST_F(WindowDatabase, BadKeyNamesTheSettingsFile) {
  WriteFile(options_.iniPath, "[Saved values]\nDatabase=Provider=Nothing;Password=hunter2\n");
  EXPECT_EQ(app::OpenMainWindow(options_), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(Contains(messages_[0], "Unknown database provider \"Nothing\"")) << messages_[0];
  EXPECT_TRUE(Contains(messages_[0], "ключом Database файла настроек <" + options_.iniPath + ">"))
      << messages_[0];
  EXPECT_FALSE(Contains(messages_[0], "hunter2"));
}

// A missing database file: the question names the command that makes one; agreeing makes
// it (with the import tables) and opens the window on it, declining ends the start.
TEST_F(WindowDatabase, MissingFileIsOfferedToBeCreated) {
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "agreed" : "declined");
    const std::string file = dir_.File(agree ? "new ship.db" : "declined.db");
    options_.connectionString = file;
    agree_ = agree;
    questions_.clear();
    std::unique_ptr<TForm1> form = app::OpenMainWindow(options_);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(Contains(questions_[0], "SQLite database " + file + ": the file does not exist"))
        << questions_[0];
    EXPECT_TRUE(Contains(questions_[0],
                         "tankload --create-database --database " + (agree ? Quoted(file) : file)))
        << questions_[0];
    EXPECT_EQ(form != nullptr, agree);
    EXPECT_EQ(fs::exists(file), agree);
    if (form) {
      EXPECT_EQ(form->ADOConnection1->Describe(), "SQLite database " + file);
      EXPECT_EQ(Count(form->ADOConnection1->Database(), "SELECT COUNT(*) FROM FromExcel"), 0);
    }
  }
  EXPECT_TRUE(messages_.empty());
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunTankload(const std::vector<std::string>& args) {
  EnsureApplication();
  QStringList arguments{"tankload"};
  for (const std::string& a : args) arguments << QString::fromStdString(a);
  std::ostringstream out;
  std::ostringstream err;
  const int status = app::RunCommand(app::ParseCommandLine(arguments), {}, out, err);
  return {status, out.str(), err.str()};
}

// --database as a plain path: a missing file says how to make it, and the command said
// works as written (also for a name the shell must see quoted).
TEST(CommandLineDatabase, MissingFileNamesTheCommandThatCreatesIt) {
  TempDir dir;
  for (const std::string name : {"ships.db", "it's a ship; $HOME.db"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(name);
    const Outcome show = RunTankload({"--show", "--database", file});
    EXPECT_EQ(show.status, 1);
    const std::string prefix = "SQLite database " + file +
                               ": the file does not exist\n"
                               "Новую базу данных создаёт команда: ";
    ASSERT_EQ(show.err.rfind(prefix, 0), 0u) << show.err;
    std::string command = show.err.substr(prefix.size());
    ASSERT_EQ(command.rfind("tankload ", 0), 0u) << command;
    command.replace(0, 8, Quoted(TANKLOAD_EXE));
    command.pop_back();  // the line break
    const auto [created, out] = Shell("env -u DISPLAY QT_QPA_PLATFORM= " + command);
    EXPECT_EQ(created, 0) << out;
    EXPECT_EQ(RunTankload({"--show", "--database", file}).status, 0);
  }
  const Outcome empty = RunTankload({"--show", "--database", " "});
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(Contains(empty.err, "--database ждёт базу данных")) << empty.err;
}

// ---- the window without a display ----

TEST(NoDisplay, JudgedFromTheEnvironment) {
  TempDir runtime;
  TempDir waylandRuntime;
  waylandRuntime.Write("wayland-0", "");
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    bool available;
  };
  const Case cases[] = {
      {"nothing set", {}, false},
      {"empty values count as unset", {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, false},
      {"X11 display", {{"DISPLAY", ":0"}}, true},
      {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"minimal with options", {{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, true},
      {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
      {"xcb with DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {"wayland without a compositor",
       {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}, {"XDG_RUNTIME_DIR", runtime.Dir()}},
       false},
      {"wayland with its default socket",
       {{"QT_QPA_PLATFORM", "wayland-egl"}, {"XDG_RUNTIME_DIR", waylandRuntime.Dir()}},
       true},
      {"a list: the second one works",
       {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}},
       true},
      {"a list: none works", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(app::DisplayAvailable(lookup), c.available);
  }
}

// The program: the message on standard error and exit status 2, never an abort; also
// when Qt itself cannot reach the display it was given.
TEST(NoDisplay, WindowCommandExitsWithTwo) {
  TempDir runtime;
  const std::string message = std::string(app::kNoDisplayMessage) + "\n";
  struct Case {
    const char* name;
    std::string env;
    bool exact;  // nothing but the message (Qt may warn before it otherwise)
  };
  const Case cases[] = {
      {"no display at all", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", true},
      {"xcb named without DISPLAY", "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", true},
      {"wayland named without a compositor",
       "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland XDG_RUNTIME_DIR=" + runtime.Dir(),
       true},
      {"a display nobody answers on",
       "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 XDG_RUNTIME_DIR=" + runtime.Dir(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A display that does answer would open the window: the timeout ends that case.
    const auto [status, err] =
        Shell("env " + c.env + " timeout 60 " + Quoted(TANKLOAD_EXE) + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << err;
    if (c.exact) {
      EXPECT_EQ(err, message);
    } else {
      EXPECT_GE(err.size(), message.size());
      EXPECT_EQ(err.substr(err.size() - std::min(err.size(), message.size())), message) << err;
    }
  }
}

// ---- the help ----

TEST(Help, GroupsExamplesExitStatusesAndEnvironment) {
  const std::string help = app::HelpText();
  std::size_t last = 0;
  for (const char* heading :
       {"\nИсточники:\n", "\nЗагрузка:\n", "\nОтчёт и проверки", "\nБаза данных:\n",
        "\nОкно и настройки:\n", "\nПрочее:\n", "\nПримеры:\n", "\nКоды завершения:\n",
        "\nПеременные окружения:\n"}) {
    const std::size_t at = help.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, last) << heading << " out of order";
    last = at;
  }
  const std::string statuses =
      help.substr(help.find("\nКоды завершения:\n"),
                  help.find("\nПеременные окружения:\n") - help.find("\nКоды завершения:\n"));
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 ", "\n  143 "}) {
    EXPECT_TRUE(Contains(statuses, status)) << status;
  }
  const std::string environment = help.substr(help.find("\nПеременные окружения:\n"));
  for (const char* variable :
       {"TANKLOAD_MAX_TEXT_BYTES", "TANKLOAD_MAX_CELL_CHARS", "TANKLOAD_MAX_XML_DEPTH",
        "TANKLOAD_SOFFICE", "PGPASSWORD", "XDG_CONFIG_HOME", "QT_QPA_PLATFORM"}) {
    EXPECT_TRUE(Contains(environment, std::string("\n  ") + variable)) << variable;
  }
  EXPECT_TRUE(Contains(help, "postgresql://"));
  EXPECT_TRUE(Contains(help, "--dry-run --strict --report"));
  // Without a layout the help names no particular file; with one it does.
  EXPECT_FALSE(Contains(help, "Эта программа"));
  app::ProgramLayout layout{false, "/x/tankload.ini", "/x/"};
  EXPECT_TRUE(Contains(Flat(app::HelpText(layout)),
                       "файл настроек /x/tankload.ini, svod.txt ищется в /x/"));
}

}  // namespace
