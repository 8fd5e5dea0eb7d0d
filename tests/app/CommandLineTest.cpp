// The command line: parsing, exit status, output streams, and the program itself.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "app/CommandLine.h"
#include "platform/Text.h"
#include "sheet/Engine.h"

using namespace apptest;

namespace {

// The exit status and the captured standard output and error text of one run.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the parser and the command in-process, with "tankload" as the program name, as main would;
// programDirectory defaults to "/", so tests that rely on default files pass their temp dir
// instead.
Outcome RunTankload(const std::vector<std::string>& args,
                    const std::string& programDirectory = "/") {
  EnsureApplication();
  QStringList arguments{"tankload"};
  for (const std::string& a : args) arguments << QString::fromStdString(a);
  app::CommandEnvironment environment;
  environment.programDirectory = programDirectory;
  std::ostringstream out;
  std::ostringstream err;
  // The parse result goes straight to RunCommand, so parse errors surface as RunCommand's exit
  // status and messages.
  const int status = app::RunCommand(app::ParseCommandLine(arguments), environment, out, err);
  return {status, out.str(), err.str()};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs a shell command; its standard output and the exit status (-1: no normal exit).
std::pair<int, std::string> Shell(const std::string& command) {
  // If popen fails, the status is -1 and the output is empty.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A child that died by a signal reports -1, not an exit code.
  const int raw = ::pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

// Each case gives an argument list with the command kind and file it must parse to.
TEST(CommandLine, ParsesCommandsAndOptions) {
  using Kind = app::Command::Kind;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Kind kind;
    std::string file;
  };
  // The cases show that the file may come before its option, that --show defaults to "FromExcel",
  // and that --help takes the place of any other command.
  const Case cases[] = {
      {"nothing opens the window", {}, Kind::Window, ""},
      {"database alone opens the window",
       {"--database", "Provider=SQLite;Data Source=x.db"},
       Kind::Window,
       ""},
      {"text with its default", {"--from-text"}, Kind::FromText, ""},
      {"text with a file", {"--from-text", "/data/svod.txt"}, Kind::FromText, "/data/svod.txt"},
      {"file before the option",
       {"/data/svod.txt", "--from-text"},
       Kind::FromText,
       "/data/svod.txt"},
      {"workbook",
       {"--from-excel", "t.xlsx", "--sheet", "Лист2", "--through-table"},
       Kind::FromExcel,
       "t.xlsx"},
      {"show with its default", {"--show"}, Kind::Show, "FromExcel"},
      {"show a table", {"--show", "Stability_Elements"}, Kind::Show, "Stability_Elements"},
      {"create", {"--create-database"}, Kind::CreateDatabase, ""},
      {"help", {"--help", "--from-text"}, Kind::Help, ""},
      {"version", {"-v"}, Kind::Version, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList arguments{"tankload"};
    for (const std::string& a : c.args) arguments << QString::fromStdString(a);
    const app::Command command = app::ParseCommandLine(arguments);
    // The parser's error text is printed when the kind differs, to show why.
    EXPECT_EQ(command.kind, c.kind) << command.error;
    EXPECT_EQ(command.file, c.file);
  }
  const app::Command excel = app::ParseCommandLine(
      {"tankload", "--from-excel", "t.xlsx", "--sheet", "Лист2", "--through-table",
       "--decimal-separator", ",", "--database", "Provider=SQLite;Data Source=a.db"});
  EXPECT_EQ(excel.sheet, "Лист2");
  EXPECT_TRUE(excel.throughTable);
  EXPECT_EQ(excel.decimalSeparator, ',');
  EXPECT_EQ(excel.connectionString, "Provider=SQLite;Data Source=a.db");
  // Without --database, the connection string falls back to DesignTimeConnectionString.
  EXPECT_EQ(app::ParseCommandLine({"tankload", "--show"}).connectionString,
            db::DesignTimeConnectionString);
}

// Each list is a usage error: two commands, two files, an extra argument, an option with no
// command that uses it, or a separator that is longer than one character or is a digit.
TEST(CommandLine, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--from-text", "--show"},
      {"--from-text", "a.txt", "b.txt"},
      {"--create-database", "extra"},
      {"--sheet", "Лист1", "--from-text"},
      {"--through-table", "--show"},
      {"--decimal-separator", "ab", "--from-text"},
      {"--decimal-separator", "5", "--from-text"},
      {"--from-excel"},
      {"stray"},
      {"--dry-run"},
      {"--strict", "--show"},
      {"--report", "r.tsv", "--create-database"},
      {"--from-text", "--report", ""},
      {"--project", "Корабль", "--show"},
      {"--lpp", "150"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const Outcome o = RunTankload(args);
    // A usage error exits 2, writes nothing to standard output, and points to --help on standard
    // error.
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(Contains(o.err, "tankload --help")) << o.err;
  }
}

TEST(CommandLine, HelpAndVersion) {
  const Outcome help = RunTankload({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help text must mention each option.
  for (const char* option : {"--create-database", "--from-text", "--from-excel", "--sheet",
                             "--through-table", "--database", "--decimal-separator", "--show",
                             "--report", "--dry-run", "--strict", "--project", "--lpp"}) {
    EXPECT_TRUE(Contains(help.out, option)) << option;
  }
  const Outcome version = RunTankload({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind(text, 0) == 0 is the starts-with test used throughout these tests.
  EXPECT_EQ(version.out.rfind("tankload ", 0), 0u);
}

// Each test gets its own temp dir, with the database file dunvik.mdb and the program directory
// both there, so a default svod.txt is looked for in that dir.
class CommandLineOnSqlite : public ::testing::Test {
 protected:
  std::string Conn() const { return SqliteString(dir_.File("dunvik.mdb")); }
  // Appends --database, so every command works on this fixture's database.
  Outcome RunWith(std::vector<std::string> args) {
    args.push_back("--database");
    args.push_back(Conn());
    return RunTankload(args, dir_.Dir());
  }
  TempDir dir_;
};

TEST_F(CommandLineOnSqlite, CreateImportAndShow) {
  const Outcome created = RunWith({"--create-database"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(Contains(created.out, "dunvik.mdb")) << created.out;
  // A second creation refuses the existing file.
  const Outcome again = RunWith({"--create-database"});
  // Exit status 1 marks a run that ended with a message, as opposed to a usage error.
  EXPECT_EQ(again.status, 1);
  EXPECT_FALSE(again.err.empty());

  // svod.txt in the program's directory by default; log lines on standard output.
  WriteFile(dir_.File("svod.txt"),
            platform::Utf8ToWin1251(
                Lines({Line({"Танк"}), DataLine("А-1", "1,25"), "", DataLine("А-2", "2.5")})));
  // The file is written in Windows-1251; with ',' as the separator, "1,25" is stored as 1.25, and
  // "2.5" still comes out as 2.5.
  const Outcome imported = RunWith({"--from-text", "--decimal-separator", ","});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The SQL import's log begins with the deletion count and then a line starting "1 ----".
  EXPECT_EQ(imported.out.rfind("Delete records: 0\n1 ----", 0), 0u) << imported.out;
  // The four lines read are the header, two data lines and the blank line; two records are added.
  EXPECT_TRUE(Contains(imported.out, "Просмотрено строк: 4\nДобавлено записей: 2\n"));
  EXPECT_TRUE(Contains(imported.out, " сек\n"));
  EXPECT_TRUE(imported.err.empty()) << imported.err;

  // An explicit file path with --through-table; that log begins with "=====".
  const Outcome table = RunWith({"--from-text", dir_.File("svod.txt"), "--through-table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("=====", 0), 0u) << table.out;

  const Outcome shown = RunWith({"--show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::istringstream rows(shown.out);
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header.rfind("ID\tTank\tDesignation\tFrame\tBoard\tDeck\tVolume\t", 0), 0u) << header;
  std::vector<std::string> lines;
  for (std::string l; std::getline(rows, l);) lines.push_back(l);
  // Four rows: the two imports above each added two.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("1\tТанк\tА-1\t12-18\tЛБ\t2\t1.25\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("2\tТанк\tА-2\t12-18\tЛБ\t2\t2.5\t", 0), 0u) << lines[1];
  // Rows imported without --project carry TOrva_1, with 142 in the field before it.
  EXPECT_TRUE(Contains(lines[0], "\t142\tTOrva_1\t"));

  // The table name is given in lower case and still found.
  const Outcome other = RunWith({"--show", "stability_elements"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out.rfind("ID\t", 0), 0u);
}

TEST_F(CommandLineOnSqlite, ProjectAndLppOverrideTheLayoutsConstants) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  WriteFile(dir_.File("svod.txt"), Lines({Line({"Танк"}), DataLine("А-1"), DataLine("А-2")}));
  // Takes the lines of --show that contain the project as a whole tab-separated field and returns
  // the field just before it: "…\t150\tКорабль 7\t…" gives "150".
  const auto rows = [&](const std::string& project) {
    std::vector<std::string> lpp;
    std::istringstream shown(RunWith({"--show"}).out);
    for (std::string l; std::getline(shown, l);) {
      const std::size_t at = l.find("\t" + project + "\t");
      if (at == std::string::npos) continue;
      // at - 1 makes the search start before the project's own leading tab.
      lpp.push_back(l.substr(l.rfind('\t', at - 1) + 1, at - l.rfind('\t', at - 1) - 1));
    }
    return lpp;
  };

  ASSERT_EQ(RunWith({"--from-text"}).status, 0);
  // The project name is trimmed: " Корабль 7 " is stored as "Корабль 7".
  const Outcome other = RunWith({"--from-text", "--project", " Корабль 7 ", "--lpp", "150"});
  ASSERT_EQ(other.status, 0) << other.err;
  // Nothing is deleted because this project has no rows yet, and the TOrva_1 rows stay as they
  // were.
  EXPECT_EQ(other.out.rfind("Delete records: 0\n", 0), 0u) << other.out;
  EXPECT_EQ(rows("Корабль 7"), (std::vector<std::string>{"150", "150"}));
  EXPECT_EQ(rows("TOrva_1"), (std::vector<std::string>{"142", "142"}));

  // The SQL run replaces the project it was given, and only that one.
  const Outcome again = RunWith({"--from-text", "--project=Корабль 7", "--lpp=151"});
  // The --name=value form works too; the two rows deleted are the earlier rows of "Корабль 7".
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.rfind("Delete records: 2\n", 0), 0u) << again.out;
  EXPECT_EQ(rows("Корабль 7"), (std::vector<std::string>{"151", "151"}));
  EXPECT_EQ(rows("TOrva_1"), (std::vector<std::string>{"142", "142"}));
  const Outcome table =
      RunWith({"--from-text", "--through-table", "--project", "Корабль 8", "--lpp", "9"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The through-table path also applies both overrides.
  EXPECT_EQ(rows("Корабль 8"), (std::vector<std::string>{"9", "9"}));

  // Refused before the database is touched, with exit status 2.
  const std::string before = ReadFile(dir_.File("dunvik.mdb"));
  // Each bad value must be refused with status 2 and its message, in both import modes, with the
  // database bytes left unchanged.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"empty project", {"--project", ""}, "--project ждёт имя проекта"},
      {"blank project", {"--project", "   "}, "--project ждёт имя проекта"},
      {"tab in the project", {"--project", "a\tb"}, "--project ждёт имя проекта"},
      {"zero", {"--lpp", "0"}, "--lpp ждёт целое число больше нуля, а не «0»"},
      {"negative", {"--lpp", "-5"}, "а не «-5»"},
      {"plus sign", {"--lpp", "+5"}, "а не «+5»"},
      {"fraction", {"--lpp", "142.5"}, "а не «142.5»"},
      {"hexadecimal", {"--lpp", "$8E"}, "а не «$8E»"},
      {"beyond 32 bits", {"--lpp", "2147483648"}, "а не «2147483648»"},
      {"empty", {"--lpp", ""}, "а не «»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is run once by SQL and once with --through-table.
    for (const char* command : {"--from-text", "--through-table"}) {
      std::vector<std::string> args{"--from-text"};
      if (std::string(command) == "--through-table") args.push_back(command);
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Outcome o = RunWith(args);
      EXPECT_EQ(o.status, 2);
      EXPECT_TRUE(o.out.empty()) << o.out;
      EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
    }
  }
  // A byte-for-byte comparison shows that no refused run wrote to the database.
  EXPECT_EQ(ReadFile(dir_.File("dunvik.mdb")), before);
  // 1 is accepted as the smallest valid --lpp.
  EXPECT_EQ(RunTankload({"--from-text", "--lpp", "1", "--database", Conn()}, dir_.Dir()).status, 0);
}

// Each case must end with status 1 and a message on standard error.
TEST_F(CommandLineOnSqlite, RunsThatEndWithAMessageExitWithOne) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  const std::string fifo = dir_.File("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir_.File("sock.txt");
  // The listening socket leaves a file of socket type at socketPath; it is closed after the cases.
  const int listener = testsupport::BindUnixSocket(socketPath);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  auto notRegular = [](const std::string& path, const std::string& kind) {
    return "Не могу прочитать файл <" + path + ">: это " + kind + ", а не обычный файл\n";
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"no svod.txt", {"--from-text"}, "Не могу найти файл <" + dir_.File("svod.txt") + ">"},
      {"missing text file", {"--from-text", dir_.File("none.txt")}, "Не могу найти файл <"},
      {"missing workbook", {"--from-excel", dir_.File("none.xlsx")}, "Не могу найти файл <"},
      {"not a workbook", {"--from-excel", dir_.File("dunvik.mdb")}, ""},
      {"missing table", {"--show", "Nope"}, "Таблица <Nope> не найдена"},
      // Refused at once: /dev/zero would be read until memory runs out, a FIFO would wait.
      {"a device", {"--from-text", "/dev/zero"}, notRegular("/dev/zero", "символьное устройство")},
      {"a FIFO", {"--from-text", fifo}, notRegular(fifo, "именованный канал (FIFO)")},
      {"a socket", {"--from-text", socketPath, "--through-table"}, notRegular(socketPath, "сокет")},
  };
  // Registered before the loop, which includes workbook cases.
  sheet::RegisterNativeEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunWith(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(o.err.empty());
    EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
  }
  ::close(listener);
  // No database file: the error names it.
  const Outcome missing =
      RunTankload({"--show", "--database", SqliteString(dir_.File("none.mdb"))});
  // The error for a missing database names the file.
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "none.mdb")) << missing.err;
}

// Picks a sheet by its name from the example workbook; the sample holds ten records, and an
// unknown sheet name ends with status 1.
TEST_F(CommandLineOnSqlite, WorkbookBySheetName) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  sheet::RegisterNativeEngine();
  const std::string workbook = dir_.File("tanks.xlsx");
  // Copied so that the run uses a file inside the temp dir.
  std::filesystem::copy_file(SourcePath("examples/tanks.xlsx"), workbook);
  const Outcome o = RunWith({"--from-excel", workbook, "--sheet", "Сводка"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "Добавлено записей: 10\n")) << o.out;
  const Outcome wrongSheet = RunWith({"--from-excel", workbook, "--sheet", "Нет такого"});
  EXPECT_EQ(wrongSheet.status, 1);
  EXPECT_FALSE(wrongSheet.err.empty());
}

// A summary with a cell that does not convert and a line skipped for its column B.
std::string FileWithFindings() {
  return Lines({Line({"Танк"}), DataLine("Н-1", "12,5 м3"), DataLine("Н-2"),
                Line({"Итого", "всего", "", "", "", "99,5"})});
}

TEST_F(CommandLineOnSqlite, ReportFileListsEveryEntry) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  std::vector<std::string> lines = {Line({"Танк"})};
  // Twelve data lines, each with an unconvertible "x", give twelve findings: the log shows ten and
  // then "... и ещё 2".
  for (int i = 1; i <= 12; ++i) lines.push_back(DataLine("Н-" + std::to_string(i), "x"));
  lines.push_back(Line({"Итого", "всего", "1"}));
  WriteFile(dir_.File("svod.txt"), Lines(lines));
  const std::string report = dir_.File("report.tsv");

  const Outcome o = RunWith({"--from-text", "--report", report});
  ASSERT_EQ(o.status, 0) << o.err;
  // The log shows the first ten; the file holds all of them.
  EXPECT_TRUE(Contains(o.out, "Добавлено записей: 12\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "Не преобразовано ячеек: 12\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  ... и ещё 2\n")) << o.out;
  std::istringstream text(ReadFile(report));
  std::vector<std::string> rows;
  for (std::string l; std::getline(text, l);) rows.push_back(l);
  // The header, the twelve unconverted cells and the one skipped line.
  ASSERT_EQ(rows.size(), 1u + 12 + 1);
  EXPECT_EQ(rows[0], "kind\tline (first line = 1)\tcolumn\tletter\tfield\ttext\tstored value");
  EXPECT_EQ(rows[1], "unconverted\t2\t6\tF\tVolume\tx\tNULL");
  EXPECT_EQ(rows[12], "unconverted\t13\t6\tF\tVolume\tx\tNULL");
  EXPECT_EQ(rows[13], "skipped-column-b\t14\t1\tA\tDesignation\tИтого\t");

  // A report that cannot be written fails the command, and says why.
  const Outcome unwritable =
      RunWith({"--from-text", "--report", dir_.File("no-such-dir/report.tsv")});
  // The report goes into a dir that does not exist, so writing it fails and the command exits 1.
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(Contains(unwritable.err, "Не могу записать отчёт <")) << unwritable.err;
}

// A dry run prints its findings and counts but no delete or add lines, and it leaves the database
// byte-identical in both modes.
TEST_F(CommandLineOnSqlite, DryRunLeavesTheDatabaseAsItWasAndNeedsNone) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  WriteFile(dir_.File("old.txt"), Lines({DataLine("Старая")}));
  ASSERT_EQ(RunWith({"--from-text", dir_.File("old.txt")}).status, 0);
  // Database bytes after one real import, the reference for every dry run below.
  const std::string before = ReadFile(dir_.File("dunvik.mdb"));
  WriteFile(dir_.File("svod.txt"), FileWithFindings());

  for (const char* mode : {"", "--through-table"}) {
    SCOPED_TRACE(*mode ? mode : "by SQL");
    std::vector<std::string> args = {"--from-text", "--dry-run"};
    if (*mode) args.push_back(mode);
    const Outcome o = RunWith(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(Contains(o.out, "Delete records")) << o.out;
    EXPECT_FALSE(Contains(o.out, "Добавлено записей")) << o.out;
    EXPECT_TRUE(Contains(o.out,
                         "Не преобразовано ячеек: 1\n  строка 2, столбец F (Volume): "
                         "«12,5 м3» -> NULL\n"))
        << o.out;
    EXPECT_TRUE(Contains(o.out,
                         "Пустых строк: 0\nСтрок заголовков: 1\nСтрок данных: 2\n"
                         "Пропущено строк: 1\n"))
        << o.out;
    EXPECT_EQ(ReadFile(dir_.File("dunvik.mdb")), before);
  }
  // With --strict a dry run says whether the file would be refused.
  const Outcome refused = RunWith({"--from-text", "--dry-run", "--strict"});
  // With --strict, a file with findings gives status 1 and a clean one gives 0, and still nothing
  // is written.
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "Файл не загружен (--strict)")) << refused.err;
  WriteFile(dir_.File("clean.txt"), Lines({Line({"Танк"}), DataLine("Н-1")}));
  EXPECT_EQ(RunWith({"--from-text", dir_.File("clean.txt"), "--dry-run", "--strict"}).status, 0);
  EXPECT_EQ(ReadFile(dir_.File("dunvik.mdb")), before);

  // No database at all: none is needed, and none is made.
  const std::string nowhere = dir_.File("none.mdb");
  const Outcome alone = RunTankload(
      {"--from-text", dir_.File("svod.txt"), "--dry-run", "--database", SqliteString(nowhere)});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(Contains(alone.out, "Строк данных: 2\n")) << alone.out;
  // A dry run neither needs the database file nor creates it.
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// A strict run refuses a file with findings in both modes: status 1, the findings on standard
// error, the report written, and the project's earlier rows kept.
TEST_F(CommandLineOnSqlite, StrictRunRefusesAndKeepsTheProjectsRows) {
  ASSERT_EQ(RunWith({"--create-database"}).status, 0);
  WriteFile(dir_.File("old.txt"), Lines({DataLine("Старая-1"), DataLine("Старая-2")}));
  ASSERT_EQ(RunWith({"--from-text", dir_.File("old.txt")}).status, 0);
  WriteFile(dir_.File("svod.txt"), FileWithFindings());
  const std::string report = dir_.File("refused.tsv");

  for (const char* mode : {"", "--through-table"}) {
    SCOPED_TRACE(*mode ? mode : "by SQL");
    std::vector<std::string> args = {"--from-text", "--strict", "--report", report};
    if (*mode) args.push_back(mode);
    const Outcome o = RunWith(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Contains(o.err, "Файл не загружен (--strict)")) << o.err;
    EXPECT_TRUE(Contains(o.err, "Не преобразовано ячеек: 1\n")) << o.err;
    EXPECT_TRUE(Contains(o.err, "Пропущено строк с заполненным столбцом B: 1\n  строка 4: «Итого»"))
        << o.err;
    // The report says why.
    EXPECT_TRUE(Contains(ReadFile(report), "unconverted\t2\t6\tF\tVolume\t12,5 м3\tNULL\n"));
    const Outcome shown = RunWith({"--show"});
    EXPECT_TRUE(Contains(shown.out, "\tСтарая-1\t")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "\tСтарая-2\t")) << shown.out;
    // The new data line never reaches the table.
    EXPECT_FALSE(Contains(shown.out, "Н-2")) << shown.out;
  }
}

// The program itself: the same commands through main(), without any display.
TEST(Program, RunsCommandsWithoutAWindow) {
  // Runs the built binary through a shell, checking its exit status and standard output.
  TempDir dir;
  struct Case {
    std::string name;
    std::string args;
    int status;
    std::string out;
  };
  // Quoted for the shell, because the connection string contains ';'.
  const std::string db = "'--database=Provider=SQLite;Data Source=" + dir.File("t.mdb") + "'";
  const Case cases[] = {
      {"version", "--version", 0, "tankload "},
      {"bad usage", "--from-text --show", 2, ""},
      {"create", "--create-database " + db, 0, "t.mdb"},
      {"missing svod.txt beside the program", "--from-text " + db, 1, ""},
      {"show", "--show " + db, 0, "ID\tTank\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes DISPLAY and WAYLAND_DISPLAY and empties QT_QPA_PLATFORM, so the program runs with no
    // display; standard error is discarded and only standard output is compared.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " + std::string(TANKLOAD_EXE) + " " +
        c.args + " 2>/dev/null";
    const auto [status, out] = Shell(command);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(Contains(out, c.out)) << out;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Set when AddressSanitizer is detected, through the GCC macro or through clang's __has_feature.
#define TANKLOAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANKLOAD_ASAN 1
#endif
#endif

// A text file above the size limit is refused by its size, before anything is read; a
// text file larger than memory, with the limit raised, is read a chunk at a time, so
// memory does not run out and the file's first fault (here its NUL bytes) is what ends
// the run. The file is sparse (8 GiB, no disk space used).
TEST(Program, LargeTextFileEndsWithAMessageNamingIt) {
  TempDir dir;
  const std::string db = "'--database=Provider=SQLite;Data Source=" + dir.File("t.mdb") + "'";
  const std::string exe =
      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " + std::string(TANKLOAD_EXE) + " ";
  ASSERT_EQ(std::system((exe + "--create-database " + db + " >/dev/null 2>&1").c_str()), 0);
  const std::string huge = dir.File("huge.txt");
  { std::ofstream(huge) << "x"; }
  // 8 << 30 = 8589934592 bytes, the size the first message reports.
  std::filesystem::resize_file(huge, std::uintmax_t{8} << 30);

  struct Case {
    const char* name;
    std::string shellPrefix;
    std::string err;
  } cases[] = {
      {"the default size limit", "",
       "Не могу прочитать файл <" + huge +
           ">: в нём 8589934592 байт, больше предела 1073741824 байт "
           "(TANKLOAD_MAX_TEXT_BYTES)\n"},
      // The address space limited to 2 GiB, the size limit raised above the file.
      {"larger than memory", "ulimit -v 2097152; TANKLOAD_MAX_TEXT_BYTES=17179869184 ",
       "Cannot read '" + huge + "': the file holds NUL bytes and is not a UTF-16 text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef TANKLOAD_ASAN
    // Only the default-limit case runs under the sanitizer.
    if (!c.shellPrefix.empty()) continue;  // the sanitizer cannot run under ulimit -v
#endif
    // With "2>&1 >/dev/null" in that order, standard error goes into the pipe and standard output
    // is discarded, so Shell returns only the error text.
    const std::string command =
        c.shellPrefix + exe + "--from-text " + huge + " " + db + " 2>&1 >/dev/null";
    const auto [status, err] = Shell(command);
    EXPECT_EQ(status, 1);
    // The whole error text must match exactly, with no extra lines.
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
