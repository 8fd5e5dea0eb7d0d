// The program stopped by SIGINT or SIGTERM in the middle of an import: the SQL run leaves
// the database exactly as it was, the table run keeps the rows it posted, and the exit
// status tells which signal it was. The real program runs as a child process. Also the
// progress line that an import draws on a terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QSqlRecord>

#include "AppTestSupport.h"
#include "app/CommandLine.h"
#include "app/ImportRuns.h"

extern char** environ;

using namespace apptest;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The program started with `args` and the environment variables `extra` ("NAME=value")
// added; its standard output on a pipe, its standard error on a pipe or, with `terminal`,
// on a pseudo-terminal, where the program draws its progress line.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& extra,
          bool terminal) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    outFd_ = outPipe[0];
    int errWrite = -1;
    if (terminal) {
      errFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (errFd_ < 0 || ::grantpt(errFd_) != 0 || ::unlockpt(errFd_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
      }
      // Kept open here too, so that what the program wrote stays readable after it ended.
      terminalFd_ = ::open(::ptsname(errFd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
      errWrite = terminalFd_;
    } else {
      int errPipe[2];
      if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      errFd_ = errPipe[0];
      errWrite = errPipe[1];
    }
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);

    // Everything the child needs is made before fork: after it only exec-safe calls.
    std::vector<std::string> argStore{TANKLOAD_EXE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extra) {
        replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      }
      if (!replaced) envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Signals as a shell would leave them for a command in the foreground.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errWrite, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    if (!terminal) ::close(errWrite);
  }
  ~Program() {
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_, terminalFd_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads the program's output until `seen` holds for it; false when the program ended
  // (or a generous limit passed) first.
  bool WaitFor(const std::function<bool(const std::string& out, const std::string& err)>& seen) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!seen(out, err)) {
      if (status_ != kRunning || std::chrono::steady_clock::now() > limit) return false;
      Pump();
    }
    return true;
  }

  void Signal(int signal) { ASSERT_EQ(::kill(pid_, signal), 0) << std::strerror(errno); }

  // Waits for the end and reads what is left; the exit status, or minus the signal that
  // ended the program.
  int Wait() {
    WaitFor([](const std::string&, const std::string&) { return false; });
    if (status_ == kRunning) {
      ADD_FAILURE() << "the program did not end";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = -SIGKILL;
    }
    return status_;
  }

  std::string out;
  std::string err;

 private:
  static constexpr int kRunning = 1000;

  void Pump() {
    pollfd fds[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    ::poll(fds, 2, 100);
    Drain(outFd_, out);
    Drain(errFd_, err);
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      Drain(outFd_, out);
      Drain(errFd_, err);
    }
  }
  static void Drain(int fd, std::string& to) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        to.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // nothing more now, or the end
      }
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int terminalFd_ = -1;
  int status_ = kRunning;
};

// A summary of `count` data lines under one header line, generated quickly: the data
// lines are "И-0", "И-1", ...
std::string LargeSummary(int count) {
  const std::string line = DataLine("И-#");
  const std::size_t mark = line.find('#');
  std::string text = Line({"Большой танк"}) + "\r\n";
  text.reserve(static_cast<std::size_t>(count) * (line.size() + 8));
  for (int i = 0; i < count; ++i) {
    text.append(line, 0, mark);
    text += std::to_string(i);
    text.append(line, mark + 1);
    text += "\r\n";
  }
  return text;
}

// Every row of FromExcel, in the order of its keys, all columns as text.
std::vector<std::string> Dump(const QSqlDatabase& database, const std::string& where = "") {
  QSqlQuery q = Exec(database, "SELECT * FROM FromExcel " + where + " ORDER BY ID");
  std::vector<std::string> rows;
  while (q.next()) {
    std::string row;
    for (int i = 0; i < q.record().count(); ++i) {
      row += (q.value(i).isNull() ? "<null>" : Std(q.value(i).toString())) + "\t";
    }
    rows.push_back(row);
  }
  return rows;
}

class Interrupt : public ::testing::TestWithParam<db::Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == db::Engine::PostgreSQL) TANKLOAD_REQUIRE_PG();
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    // The program reaches the test's own schema on the server through libpq's options.
    if (!db_->schema().empty()) environment_.push_back("PGOPTIONS=-c search_path=" + db_->schema());
    WriteFile(dir_.File("large.txt"), LargeSummary(300000));
  }

  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.push_back("--database");
    args.push_back(db_->ConnectionString());
    return args;
  }
  // Runs the program to its end; its exit status.
  int Run(const std::vector<std::string>& args) {
    Program program(Args(args), environment_, false);
    const int status = program.Wait();
    EXPECT_EQ(status, 0) << program.err;
    return status;
  }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::vector<std::string> environment_;
};

// The progress line shows lines done of the total, lines per second and the time left.
const std::regex kProgressWithSpeed(
    "Обработано строк: [1-9][0-9]* из 300001, [0-9]+ строк/с, осталось [0-9]+:[0-9][0-9]");

TEST_P(Interrupt, SqlRunStoppedBySignalLeavesTheDatabaseAsItWas) {
  // Rows of the project and of another one, from earlier imports.
  WriteFile(dir_.File("old.txt"), Lines({Line({"Старый"}), DataLine("С-1"), DataLine("С-2")}));
  ASSERT_EQ(Run({"--from-text", dir_.File("old.txt")}), 0);
  ASSERT_EQ(Run({"--from-text", dir_.File("old.txt"), "--project", "Другой", "--lpp", "7"}), 0);
  const std::vector<std::string> before = Dump(db_->database());
  ASSERT_EQ(before.size(), 4u);

  struct Case {
    const char* name;
    int signal;
    int status;
    bool terminal;  // standard error on a terminal: signalled once rows were inserted
  } cases[] = {
      {"SIGINT once rows were inserted", SIGINT, 130, true},
      {"SIGTERM right after the deletion", SIGTERM, 143, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(Args({"--from-text", dir_.File("large.txt")}), environment_, c.terminal);
    const bool started = program.WaitFor([&](const std::string& out, const std::string& err) {
      return c.terminal ? std::regex_search(err, kProgressWithSpeed)
                        : Contains(out, "Delete records: 2\n");
    });
    ASSERT_TRUE(started) << program.out << program.err;
    program.Signal(c.signal);
    EXPECT_EQ(program.Wait(), c.status) << program.err;

    // The message on standard error, after the progress line was cleared.
    const std::string message = "Загрузка прервана пользователем на строке ";
    EXPECT_TRUE(Contains(program.err, message)) << program.err;
    EXPECT_TRUE(Contains(program.err, std::string(app::kRolledBackNote).substr(1))) << program.err;
    if (c.terminal) {
      EXPECT_TRUE(Contains(program.err, "\r" + message)) << program.err;
    } else {
      EXPECT_EQ(program.err.rfind(message, 0), 0u) << program.err;  // no progress line
    }
    EXPECT_EQ(program.out.rfind("Delete records: 2\n", 0), 0u) << program.out;
    EXPECT_FALSE(Contains(program.out, "Добавлено записей")) << program.out;

    EXPECT_EQ(Dump(db_->database()), before);
  }
  if (GetParam() == db::Engine::SQLite) {
    EXPECT_EQ(Column(db_->database(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  // The database is as usable as before: the same file imports to its end.
  ASSERT_EQ(Run({"--from-text", dir_.File("old.txt")}), 0);
  EXPECT_EQ(Dump(db_->database()).size(), 4u);
}

TEST_P(Interrupt, TableRunStoppedBySignalKeepsTheRowsItPosted) {
  WriteFile(dir_.File("old.txt"), Lines({Line({"Старый"}), DataLine("С-1"), DataLine("С-2")}));
  ASSERT_EQ(Run({"--from-text", dir_.File("old.txt")}), 0);
  const std::vector<std::string> before = Dump(db_->database());
  ASSERT_EQ(before.size(), 2u);
  const long long lastId = Count(db_->database(), "SELECT MAX(ID) FROM FromExcel");

  Program program(Args({"--from-text", dir_.File("large.txt"), "--through-table"}), environment_,
                  true);
  ASSERT_TRUE(program.WaitFor([](const std::string&, const std::string& err) {
    return std::regex_search(err, kProgressWithSpeed);
  })) << program.out
      << program.err;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 143) << program.err;

  std::smatch kept;
  const std::string err = program.err;
  ASSERT_TRUE(std::regex_search(
      err, kept,
      std::regex("\rЗагрузка прервана пользователем на строке ([0-9]+) из 300001\\.\r?\n"
                 "Добавленные записи сохранены: ([0-9]+)\\.")))
      << err;
  const int line = std::stoi(kept[1]);
  const int posted = std::stoi(kept[2]);
  EXPECT_GT(posted, 0);
  EXPECT_EQ(posted, line - 1);  // every line read was a data line, after the header
  EXPECT_TRUE(program.out.empty()) << program.out;

  // The rows before stay as they were; after them come the file's first lines, in order.
  EXPECT_EQ(Dump(db_->database(), "WHERE ID <= " + std::to_string(lastId)), before);
  const std::vector<std::string> added =
      Column(db_->database(), "SELECT Designation FROM FromExcel WHERE ID > " +
                                  std::to_string(lastId) + " ORDER BY ID");
  ASSERT_EQ(added.size(), static_cast<std::size_t>(posted));
  for (int i = 0; i < posted; ++i) {
    if (added[static_cast<std::size_t>(i)] != "И-" + std::to_string(i)) {
      ADD_FAILURE() << "row " << i << ": " << added[static_cast<std::size_t>(i)];
      break;
    }
  }
  EXPECT_EQ(Count(db_->database(), "SELECT COUNT(DISTINCT Tank) FROM FromExcel WHERE ID > " +
                                       std::to_string(lastId)),
            1);
}

INSTANTIATE_TEST_SUITE_P(Engines, Interrupt,
                         ::testing::Values(db::Engine::SQLite, db::Engine::PostgreSQL), EngineName);

// What a terminal line shows after `text` was written to it: '\r' returns to the start,
// every other character overwrites the one under the cursor. Called with each piece
// between returns, so that leftovers of a longer line show.
class TerminalLine {
 public:
  void Write(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '\r') {
        cursor_ = 0;
        ++i;
        continue;
      }
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      if (cursor_ == cells_.size()) cells_.emplace_back();
      cells_[cursor_++] = text.substr(i, n);
      i += n;
    }
  }
  // The line without its trailing blanks.
  std::string Shown() const {
    std::string line;
    for (const std::string& c : cells_) line += c;
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }

 private:
  std::vector<std::string> cells_;
  std::size_t cursor_ = 0;
};

TEST(ProgressLine, OnATerminalOnlyEachLineWhole) {
  EnsureApplication();
  TempDir dir;
  TestDatabase database(db::Engine::SQLite, dir);
  WriteFile(dir.File("svod.txt"), LargeSummary(5000));
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    app::CommandEnvironment environment;
    environment.programDirectory = dir.Dir();
    environment.progressOnTerminal = terminal;
    std::ostringstream out;
    std::ostringstream err;
    const int status = app::RunCommand(
        app::ParseCommandLine({"tankload", "--from-text", "--database",
                               QString::fromStdString(database.ConnectionString())}),
        environment, out, err);
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_TRUE(Contains(out.str(), "Добавлено записей: 5000\n"));
    if (!terminal) {
      EXPECT_EQ(err.str(), "");
      continue;
    }
    // Each line drawn shows whole, with nothing left of a longer one before; the log's
    // lines went to standard output meanwhile; the last thing drawn is the blank line.
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("\rОбработано строк: 0 из 5001", 0), 0u) << text;
    TerminalLine line;
    int drawn = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t next = text.find('\r', at + 1);
      const std::string piece = text.substr(at, next - at);
      line.Write(piece);
      const std::string written = piece.substr(1, piece.find_last_not_of(' '));
      EXPECT_EQ(line.Shown(), written) << piece;
      if (!written.empty()) {
        ++drawn;
        EXPECT_EQ(written.rfind("Обработано строк: ", 0), 0u) << written;
      }
      at = next == std::string::npos ? text.size() : next;
    }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(line.Shown(), "");
    EXPECT_EQ(text.back(), '\r');
  }
}

// --help names the exit statuses of a stopped import.
TEST(ProgressLine, HelpNamesTheExitStatusesOfAStoppedImport) {
  const std::string help = app::HelpText();
  EXPECT_TRUE(Contains(help, "130")) << help;
  EXPECT_TRUE(Contains(help, "143")) << help;
}

}  // namespace
