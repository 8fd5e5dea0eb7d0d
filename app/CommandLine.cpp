#include "app/CommandLine.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <vector>

#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "app/ImportRuns.h"
#include "convert/Smallfun.h"
#include "db/Database.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Ui.h"

#ifndef TANKLOAD_VERSION
#define TANKLOAD_VERSION "0.0.0"
#endif

namespace app {
namespace {

struct Options {
  QCommandLineOption help{{"h", "help"}, "Показать эту справку."};
  QCommandLineOption version{{"v", "version"}, "Показать версию программы."};
  QCommandLineOption createDatabase{
      "create-database",
      "Создать новую базу данных с таблицами FromExcel и Stability_Elements (файл SQLite "
      "создаётся только новый)."};
  QCommandLineOption fromText{
      "from-text",
      "Загрузить сводку из текстового файла FILE (по умолчанию svod.txt: в каталоге "
      "программы, у установленной программы в текущем каталоге)."};
  QCommandLineOption fromExcel{
      "from-excel", "Загрузить сводку из рабочей книги WORKBOOK (.xls, .xlsx, .ods).", "WORKBOOK"};
  QCommandLineOption sheet{"sheet", "Лист рабочей книги (по умолчанию первый).", "NAME"};
  QCommandLineOption throughTable{"through-table",
                                  "Вставлять записи через таблицу (без ключа - SQL-запросами)."};
  QCommandLineOption database{
      "database",
      "База данных: путь к файлу SQLite, URI postgresql://USER@HOST:PORT/DB (пароль в URI, "
      "в PGPASSWORD или в ~/.pgpass) или строка подключения "
      "\"Provider=...;Data Source=...\" (Provider: SQLite, PostgreSQL, ODBC, "
      "Microsoft.Jet.OLEDB.4.0). По умолчанию SQLite-файл dunvik.mdb в текущем каталоге.",
      "CONN"};
  QCommandLineOption decimalSeparator{
      "decimal-separator", "Десятичный разделитель чисел файла вместо разделителя локали.", "C"};
  QCommandLineOption show{"show",
                          "Вывести таблицу TABLE (по умолчанию FromExcel) через табуляцию."};
  QCommandLineOption report{
      "report",
      "Записать полный отчёт о чтении (непреобразованные ячейки, пропущенные строки, лишние "
      "ячейки) в FILE, UTF-8 через табуляцию.",
      "FILE"};
  QCommandLineOption dryRun{"dry-run",
                            "Только прочитать и проверить файл, как это сделала бы загрузка; "
                            "база данных не открывается, ничего не записывается."};
  QCommandLineOption strict{
      "strict",
      "Отклонить файл с непреобразованными ячейками, пропущенными строками (столбец B) или "
      "без строк данных; база данных не меняется."};
  QCommandLineOption project{
      "project",
      "Проект загружаемых строк (по умолчанию TOrva_1); SQL-загрузка заменяет его строки.", "NAME"};
  QCommandLineOption lpp{"lpp", "LPP загружаемых строк, целое больше нуля (по умолчанию 142).",
                         "N"};

  struct Group {
    const char* title;
    std::vector<const QCommandLineOption*> options;
  };
  // The help's groups; every option stands in one of them.
  std::vector<Group> Groups() const {
    return {
        {"Источники", {&fromText, &fromExcel, &sheet, &decimalSeparator}},
        {"Загрузка", {&throughTable, &project, &lpp}},
        {"Отчёт и проверки (с --from-text или --from-excel)", {&report, &dryRun, &strict}},
        {"База данных", {&database, &createDatabase, &show}},
        {"Окно и настройки", {}},  // the window and its settings file: no options
        {"Прочее", {&help, &version}},
    };
  }

  void AddTo(QCommandLineParser& parser) const {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const Group& group : Groups()) {
      for (const QCommandLineOption* o : group.options) parser.addOption(*o);
    }
  }
};

// A word as the shell reads it back: in single quotes unless it is made only of
// characters that need none.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte >= 0x80 || std::isalnum(byte) || std::strchr("/._-+,:@%", ch) != nullptr;
  });
  if (plain) return word;
  std::string out = "'";
  for (char ch : word) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

Command UsageError(std::string error) {
  Command c;
  c.kind = Command::Kind::UsageError;
  c.error = std::move(error);
  return c;
}

// Messages of the runs and of the spreadsheet bridge go to standard error.
class StreamMessages : public platform::MessageSink {
 public:
  explicit StreamMessages(std::ostream& err) : err_(err) {}
  void ShowMessage(const std::string& text) override {
    err_ << text << '\n';
    err_.flush();
    shown = true;
  }
  bool shown = false;

 private:
  std::ostream& err_;
};

// The signal (SIGINT or SIGTERM) that asked the import in progress to stop, or 0.
volatile std::sig_atomic_t stopSignal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
// What each of them did before StopSignals took it over.
struct sigaction beforeStop[2];

void OnStopSignal(int signal) {
  const int saved = errno;
  stopSignal = signal;
  // The run stops before its next line; a second signal takes the ordinary course at
  // once (the default action ends the process).
  for (int i = 0; i < 2; ++i) ::sigaction(kStopSignals[i], &beforeStop[i], nullptr);
  errno = saved;
}

// While it lives, SIGINT and SIGTERM ask the import to stop before its next line instead
// of ending the process: the SQL run rolls back, the table run keeps the rows it posted,
// and the command exits with 128 + the signal's number. The dispositions before it come
// back afterwards, and right after the first signal. A signal that is ignored (a
// background job) stays ignored.
class StopSignals {
 public:
  StopSignals() {
    // The handlers that remove temporary files on a signal end the process; they go
    // first, under ours, so that they act on the second signal only.
    platform::InstallTempFileHandlers();
    stopSignal = 0;
    struct sigaction handler {};
    handler.sa_handler = &OnStopSignal;
    sigemptyset(&handler.sa_mask);
    for (int s : kStopSignals) sigaddset(&handler.sa_mask, s);
    // System calls that the signal interrupts carry on: the run asks before every line.
    handler.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) {
      if (::sigaction(kStopSignals[i], nullptr, &beforeStop[i]) != 0) continue;
      if ((beforeStop[i].sa_flags & SA_SIGINFO) == 0 && beforeStop[i].sa_handler == SIG_IGN) {
        continue;
      }
      installed_[i] = ::sigaction(kStopSignals[i], &handler, nullptr) == 0;
    }
  }
  ~StopSignals() {
    for (int i = 0; i < 2; ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &beforeStop[i], nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The exit status of a run that a signal stopped: 130 for SIGINT, 143 for SIGTERM, as
  // a shell reports a process that the signal ended.
  static int ExitStatus() { return stopSignal != 0 ? 128 + stopSignal : 1; }

 private:
  bool installed_[2] = {false, false};
};

// A duration in whole seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string ClockText(double seconds) {
  const long long total = std::llround(std::min(seconds, 359999.0));
  const auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (total >= 3600) {
    return std::to_string(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
  }
  return std::to_string(total / 60) + ":" + two(total % 60);
}

// Characters of a UTF-8 text, as a terminal counts its columns here.
std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

class CommandLineHost : public ImportHost {
 public:
  CommandLineHost(std::ostream& out, std::ostream& err, StreamMessages& messages,
                  const CommandEnvironment& environment, std::string workbook)
      : out_(out),
        err_(err),
        messages_(messages),
        environment_(environment),
        workbook_(std::move(workbook)) {}

  void ClearLog() override {}
  void Log(const std::string& text) override {
    ClearProgress();
    out_ << text << '\n';
    out_.flush();
  }
  void ShowMessage(const std::string& text) override {
    ClearProgress();
    messages_.ShowMessage(text);
  }
  bool SelectFile(std::string& path, const std::string&) override {
    path = workbook_;
    return true;
  }
  // One line on the terminal, written over and over: lines done of lines loaded, lines
  // per second and the time left; gone when the loop ends.
  void Progress(int done, int total) override {
    if (!environment_.progressOnTerminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
      startDone_ = done;
    }
    if (done >= total) {
      ClearProgress();
      return;
    }
    if (progressShown_ && now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    std::string line = "Обработано строк: " + std::to_string(done) + " из " + std::to_string(total);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (done > startDone_ && seconds > 0) {
      const double rate = (done - startDone_) / seconds;
      line += ", " + std::to_string(std::llround(rate)) + " строк/с, осталось " +
              ClockText((total - done) / rate);
    }
    const std::size_t width = Columns(line);
    err_ << '\r' << line;
    // What is left of a longer line before.
    if (width < progressWidth_) err_ << std::string(progressWidth_ - width, ' ');
    err_.flush();
    progressWidth_ = width;
    progressShown_ = true;
  }
  bool CancelRequested() override { return stopSignal != 0; }
  std::string ProgramDirectory() const override { return environment_.programDirectory; }
  TDateTime Now() override { return environment_.clock ? environment_.clock() : ImportHost::Now(); }
  ~CommandLineHost() override { ClearProgress(); }

 private:
  void ClearProgress() {
    if (!progressShown_) return;
    err_ << '\r' << std::string(progressWidth_, ' ') << '\r';
    err_.flush();
    progressShown_ = false;
    progressWidth_ = 0;
  }

  std::ostream& out_;
  std::ostream& err_;
  StreamMessages& messages_;
  const CommandEnvironment& environment_;
  std::string workbook_;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::chrono::steady_clock::time_point start_{};
  int startDone_ = 0;
  bool started_ = false;
  bool progressShown_ = false;
  std::size_t progressWidth_ = 0;
};

int ShowTable(db::Connection& connection, const std::string& name, std::ostream& out,
              StreamMessages& messages) {
  if (db::WriteTable(connection, name, out)) return 0;
  messages.ShowMessage("Таблица <" + name + "> не найдена");
  return 1;
}

// --report, --dry-run and --strict go with an import command only. An error text, or empty.
std::string ParseReportOptions(const QCommandLineParser& parser, const Options& o, Command& c) {
  const bool import = c.kind == Command::Kind::FromText || c.kind == Command::Kind::FromExcel;
  for (const auto* option : {&o.report, &o.dryRun, &o.strict}) {
    if (parser.isSet(*option) && !import) {
      return "--" + option->names().constLast().toStdString() +
             " нужен только с --from-text или --from-excel";
    }
  }
  if (parser.isSet(o.report)) {
    c.reportFile = parser.value(o.report).toStdString();
    if (c.reportFile.empty()) return "--report ждёт путь к файлу отчёта";
  }
  c.dryRun = parser.isSet(o.dryRun);
  c.strict = parser.isSet(o.strict);
  return {};
}

// The --report file: the header, then every entry as the run finds it, written in
// pieces; the file appears whole when the run has ended (also when it failed, since the
// report tells why).
class ReportFile {
 public:
  explicit ReportFile(const std::string& path) : file_(path) {
    buffer_ = ReportHeaderLine() + '\n';
  }
  void Write(const ReportEntry& entry) {
    buffer_ += ReportEntryLine(entry);
    buffer_ += '\n';
    if (buffer_.size() >= 64 * 1024) Flush();
  }
  // False, with a message on `err`, when the file could not be written.
  bool Finish(std::ostream& err) {
    Flush();
    if (file_.Error() == 0 && file_.Commit()) return true;
    err << "Не могу записать отчёт <" << file_.Target() << ">: " << std::strerror(file_.Error())
        << '\n';
    return false;
  }

 private:
  void Flush() {
    file_.Write(buffer_);
    buffer_.clear();
  }
  platform::AtomicFile file_;
  std::string buffer_;
};

// --dry-run: the chosen run's reading without a database. Exit status 1 when the source
// could not be read, or when --strict would refuse the file.
int DryRunCommand(const Command& command, const CommandEnvironment& environment,
                  ImportReport& report, StreamMessages& messages, std::ostream& out,
                  std::ostream& err);

}  // namespace

Command ParseCommandLine(const QStringList& arguments) {
  Options o;
  QCommandLineParser parser;
  o.AddTo(parser);
  if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());

  Command c;
  if (parser.isSet(o.help)) {
    c.kind = Command::Kind::Help;
    return c;
  }
  if (parser.isSet(o.version)) {
    c.kind = Command::Kind::Version;
    return c;
  }
  c.databaseGiven = parser.isSet(o.database);
  c.connectionString = c.databaseGiven ? parser.value(o.database).toStdString()
                                       : std::string(db::DesignTimeConnectionString);
  if (c.databaseGiven && platform::Trim(c.connectionString).empty()) {
    return UsageError("--database ждёт базу данных: путь к файлу, URI или строку подключения");
  }
  if (parser.isSet(o.decimalSeparator)) {
    const QString sep = parser.value(o.decimalSeparator);
    if (sep.size() != 1 || sep[0].unicode() <= 32 || sep[0].unicode() >= 127 ||
        sep[0].isLetterOrNumber()) {
      return UsageError("--decimal-separator ждёт один знак, например , или .");
    }
    c.decimalSeparator = static_cast<char>(sep[0].unicode());
  }

  int commands = 0;
  for (const QCommandLineOption* command :
       {&o.createDatabase, &o.fromText, &o.fromExcel, &o.show}) {
    if (parser.isSet(*command)) ++commands;
  }
  if (commands > 1) {
    return UsageError(
        "укажите одну команду: --create-database, --from-text, --from-excel или --show");
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    return UsageError("лишние аргументы: " + positional.mid(1).join(' ').toStdString());
  }
  if (parser.isSet(o.fromText)) {
    c.kind = Command::Kind::FromText;
  } else if (parser.isSet(o.fromExcel)) {
    c.kind = Command::Kind::FromExcel;
    c.file = parser.value(o.fromExcel).toStdString();
    if (c.file.empty()) return UsageError("--from-excel ждёт путь к рабочей книге");
  } else if (parser.isSet(o.show)) {
    c.kind = Command::Kind::Show;
    c.file = "FromExcel";
  } else if (parser.isSet(o.createDatabase)) {
    c.kind = Command::Kind::CreateDatabase;
  }
  if (!positional.isEmpty()) {
    if (c.kind != Command::Kind::FromText && c.kind != Command::Kind::Show) {
      return UsageError("лишний аргумент: " + positional.first().toStdString());
    }
    c.file = positional.first().toStdString();
  }
  if (parser.isSet(o.sheet)) {
    if (c.kind != Command::Kind::FromExcel)
      return UsageError("--sheet нужен только с --from-excel");
    c.sheet = parser.value(o.sheet).toStdString();
  }
  for (const QCommandLineOption* value : {&o.project, &o.lpp}) {
    if (parser.isSet(*value) && c.kind != Command::Kind::FromText &&
        c.kind != Command::Kind::FromExcel) {
      return UsageError("--" + value->names().first().toStdString() +
                        " нужен только с --from-text или --from-excel");
    }
  }
  if (parser.isSet(o.project) &&
      !ReadProjectName(parser.value(o.project).toStdString(), c.values.project)) {
    return UsageError("--project ждёт имя проекта: непустое, без табуляций и переводов строки");
  }
  if (parser.isSet(o.lpp) && !ReadLpp(parser.value(o.lpp).toStdString(), c.values.lpp)) {
    return UsageError("--lpp ждёт целое число больше нуля, а не «" +
                      parser.value(o.lpp).toStdString() + "»");
  }
  if (parser.isSet(o.throughTable)) {
    if (c.kind != Command::Kind::FromText && c.kind != Command::Kind::FromExcel) {
      return UsageError("--through-table нужен только с --from-text или --from-excel");
    }
    c.throughTable = true;
  }
  if (std::string error = ParseReportOptions(parser, o, c); !error.empty()) {
    return UsageError(std::move(error));
  }
  return c;
}

namespace {

// Appends `text` to `out` in lines of at most `width` characters, each beginning with
// `indent` blanks; the first line continues what `out` holds at `column`.
void Wrap(std::string& out, const QString& text, int column, int indent, int width = 79) {
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  bool lineStart = true;
  for (const QString& word : words) {
    if (!lineStart && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word.toStdString();
    column += static_cast<int>(word.size());
    lineStart = false;
  }
  out += '\n';
}

// One entry of a two-column list: the left text, then the description from column 26
// (on the next line when the left text is longer).
void Entry(std::string& out, const QString& left, const QString& description) {
  constexpr int kColumn = 26;
  out += "  " + left.toStdString();
  int column = 2 + static_cast<int>(left.size());
  if (column + 2 > kColumn) {
    out += '\n';
    column = 0;
  }
  out += std::string(kColumn - column, ' ');
  Wrap(out, description, kColumn, kColumn);
}

void Paragraph(std::string& out, const QString& text) {
  out += "  ";
  Wrap(out, text, 2, 2);
}

QString OptionNames(const QCommandLineOption& option) {
  QStringList names;
  for (const QString& name : option.names()) names << (name.size() == 1 ? "-" : "--") + name;
  QString left = names.join(", ");
  if (!option.valueName().isEmpty()) left += ' ' + option.valueName();
  return left;
}

// Where the window finds its display, its settings and svod.txt.
void WindowAndSettings(std::string& out, const ProgramLayout& layout) {
  Paragraph(out,
            "Окну нужен экран (DISPLAY или WAYLAND_DISPLAY); без него программа пишет "
            "\"no display; use the command-line options, see --help\" и завершается с кодом 2.");
  Paragraph(out,
            "Файл настроек: путь программы с расширением .ini, если в каталог программы можно "
            "писать (запуск из каталога сборки или из своего каталога); тогда и svod.txt "
            "ищется в каталоге программы. У установленной программы (каталог не для записи или "
            "системный, как /usr/bin) файл настроек - "
            "$XDG_CONFIG_HOME/tankload/tankload.ini (по умолчанию "
            "~/.config/tankload/tankload.ini), а svod.txt ищется в текущем каталоге.");
  Paragraph(out,
            "Раздел [Saved values] файла настроек: LastXlsFile - последняя выбранная книга; "
            "Project и LPP - проект и LPP загрузок окна; Database - база данных окна в любой "
            "из форм --database (ключ --database важнее). Ключи Project, LPP и Database окно "
            "только читает.");
  if (!layout.settingsFile.empty()) {
    Paragraph(out, QString::fromStdString(std::string(layout.installed
                                                          ? "Эта программа установлена: "
                                                          : "Эта программа запущена из своего "
                                                            "каталога: ") +
                                          "файл настроек " + layout.settingsFile +
                                          ", svod.txt ищется в " + layout.dataDirectory));
  }
}

}  // namespace

std::string HelpText(const ProgramLayout& layout) {
  Options o;
  std::string out;
  Wrap(out,
       "tankload: загрузка сводок танков судна из текстового файла или рабочей книги в "
       "таблицу FromExcel базы данных.",
       0, 0);
  out += "\nИспользование: tankload [КЛЮЧИ] [FILE|TABLE]\n";
  Wrap(out,
       "Без команды (--from-text, --from-excel, --show, --create-database) открывает окно "
       "программы.",
       0, 0);
  for (const Options::Group& group : o.Groups()) {
    out += std::string("\n") + group.title + ":\n";
    if (group.options.empty()) WindowAndSettings(out, layout);
    for (const QCommandLineOption* option : group.options) {
      QString left = OptionNames(*option);
      if (option == &o.fromText) left += " [FILE]";
      if (option == &o.show) left += " [TABLE]";
      Entry(out, left, option->description());
    }
  }

  out += "\nПримеры:\n";
  for (const char* example : {
           "tankload --create-database --database tanks.db",
           "tankload --from-text svod.txt --database tanks.db",
           "tankload --from-excel сводка.xlsx --sheet Лист1 --project TOrva_2 \\\n"
           "      --database tanks.db",
           "PGPASSWORD=secret tankload --from-text svod.txt \\\n"
           "      --database postgresql://tankload@db.example.org:5432/ships",
           "tankload --from-excel сводка.xlsx --dry-run --strict --report отчёт.tsv",
       }) {
    out += std::string("  ") + example + '\n';
  }

  out += "\nКоды завершения:\n";
  Entry(out, "0", "команда выполнена");
  Entry(out, "1", "команда закончилась сообщением или ошибкой (файл, база данных, отказ --strict)");
  Entry(out, "2", "неверные ключи или нет экрана для окна");
  Entry(out, "130", "прервано клавишами Ctrl+C (SIGINT)");
  Entry(out, "143", "остановлено сигналом SIGTERM");

  out += "\nПеременные окружения:\n";
  Entry(out, "TANKLOAD_MAX_TEXT_BYTES",
        "наибольший текстовый файл и наибольший текст из книги, байт (по умолчанию 1 ГиБ)");
  Entry(out, "TANKLOAD_MAX_LINE_BYTES",
        "наибольшая длина строки текстового файла, байт (по умолчанию 8 МиБ)");
  Entry(out, "TANKLOAD_MAX_CELL_CHARS",
        "наибольшее число знаков в ячейке книги (по умолчанию 32767)");
  Entry(out, "TANKLOAD_MAX_XML_DEPTH",
        "наибольшая вложенность XML в .xlsx и .ods (по умолчанию 256)");
  Entry(out, "TANKLOAD_SOFFICE",
        "программа LibreOffice для книг, которые не читаются сами (пусто - не использовать)");
  Entry(out, "PGPASSWORD, PGPASSFILE",
        "пароль PostgreSQL, когда его нет в --database (иначе файл ~/.pgpass)");
  Entry(out, "PGOPTIONS", "параметры сеанса PostgreSQL");
  Entry(out, "XDG_CONFIG_HOME", "каталог файла настроек установленной программы");
  Entry(out, "QT_QPA_PLATFORM",
        "платформа окна (например offscreen); DISPLAY, WAYLAND_DISPLAY - экран");
  Entry(out, "LC_ALL, LC_NUMERIC, LC_TIME, LANG",
        "локаль: десятичный разделитель, форматы даты и времени");
  Entry(out, "TMPDIR", "каталог временных файлов (по умолчанию /tmp)");
  return out;
}

std::string VersionText() { return std::string("tankload ") + TANKLOAD_VERSION; }

int RunCommand(const Command& command, const CommandEnvironment& environment, std::ostream& out,
               std::ostream& err) {
  switch (command.kind) {
    case Command::Kind::Help:
      out << HelpText(environment.layout);
      return 0;
    case Command::Kind::Version:
      out << VersionText() << '\n';
      return 0;
    case Command::Kind::UsageError:
      err << "tankload: " << command.error << "\nСправка: tankload --help\n";
      return 2;
    case Command::Kind::Window:
      err << "tankload: нет команды для командной строки\nСправка: tankload --help\n";
      return 2;
    default:
      break;
  }

  TFormatSettings settings = FormatSettings;
  if (command.decimalSeparator) settings.DecimalSeparator = *command.decimalSeparator;
  platform::ScopedFormatSettings scopedSettings(settings);
  DefaultDataBaseTypeName = "ACCESS";

  StreamMessages messages(err);
  platform::MessageSink* previousSink = platform::SetMessageSink(&messages);
  struct RestoreSink {
    platform::MessageSink* previous;
    ~RestoreSink() { platform::SetMessageSink(previous); }
  } restoreSink{previousSink};

  // The import report: its first entries go to the log, all of them to --report.
  ImportReport report;
  std::optional<ReportFile> reportFile;
  if (!command.reportFile.empty()) {
    reportFile.emplace(command.reportFile);
    report.onEntry = [&reportFile](const ReportEntry& entry) { reportFile->Write(entry); };
  }
  // A report file is written however the run ended; failing to write it fails the command.
  const auto finishReport = [&](int status) {
    if (reportFile && !reportFile->Finish(err)) return 1;
    return status;
  };

  // Ctrl+C and SIGTERM stop an import (or a dry run) cleanly; other commands end at once.
  std::optional<StopSignals> stopSignals;
  if (command.kind == Command::Kind::FromText || command.kind == Command::Kind::FromExcel) {
    stopSignals.emplace();
  }
  try {
    if (command.dryRun)
      return finishReport(DryRunCommand(command, environment, report, messages, out, err));
    db::Connection connection(command.connectionString);
    if (command.kind == Command::Kind::CreateDatabase) {
      connection.Open(true);
      db::CreateSchema(connection);
      out << "Создана база данных: " << connection.Describe() << '\n';
      return 0;
    }
    if (command.kind == Command::Kind::FromExcel && !platform::FileExists(command.file)) {
      messages.ShowMessage("Не могу найти файл <" + command.file + ">");
      return 1;
    }
    // Showing a table reads only: the database is opened so and stays as it was.
    if (command.kind == Command::Kind::Show) {
      OpenDatabase(connection, command.connectionString, true);
      return ShowTable(connection, command.file, out, messages);
    }
    OpenDatabase(connection, command.connectionString);

    db::Query query(connection);
    db::Table table(connection);
    table.SetTableName("Stability_Elements");
    TStringList fileLines;
    std::string lastXlsFile = command.file;
    ImportTarget target{connection,  query,         table,         fileLines,
                        lastXlsFile, std::string{}, command.sheet, command.values};
    const bool fromText = command.kind == Command::Kind::FromText;
    if (fromText) target.textFile = command.file;
    target.report = &report;
    target.strict = command.strict;
    CommandLineHost host(out, err, messages, environment, command.file);
    const RunEnd end = command.throughTable ? ImportThroughTable(host, target, fromText)
                                            : ImportBySQL(host, target, fromText);
    return finishReport(end == RunEnd::Completed && !messages.shown ? 0 : 1);
  } catch (const ImportCancelled& e) {
    // The message says where the run stopped and what became of its rows.
    err << e.what() << '\n';
    const int status = StopSignals::ExitStatus();
    finishReport(status);
    return status;
  } catch (const std::bad_alloc&) {
    finishReport(1);
    // The runs name the file they were reading; what is left is the table being shown.
    err << (command.kind == Command::Kind::Show
                ? "Недостаточно памяти для вывода таблицы <" + command.file + ">"
                : std::string("Недостаточно памяти"))
        << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return finishReport(1);
  }
}

namespace {

int DryRunCommand(const Command& command, const CommandEnvironment& environment,
                  ImportReport& report, StreamMessages& messages, std::ostream& out,
                  std::ostream& err) {
  if (command.kind == Command::Kind::FromExcel && !platform::FileExists(command.file)) {
    messages.ShowMessage("Не могу найти файл <" + command.file + ">");
    return 1;
  }
  TStringList fileLines;
  std::string lastXlsFile = command.file;
  const bool fromText = command.kind == Command::Kind::FromText;
  DryRunSource source{fileLines,     lastXlsFile, fromText ? command.file : std::string(),
                      command.sheet, &report,     command.values};
  CommandLineHost host(out, err, messages, environment, command.file);
  const RunEnd end = DryRun(host, source, fromText, !command.throughTable);
  if (end != RunEnd::Completed || messages.shown) return 1;
  if (command.strict && report.Refused()) {
    messages.ShowMessage(report.RefusalMessage());
    return 1;
  }
  return 0;
}

}  // namespace

void OpenDatabase(db::Connection& connection, const std::string& connectionString, bool readOnly) {
  try {
    if (readOnly) {
      connection.OpenReadOnly();
    } else {
      connection.Open();
    }
  } catch (const EDatabaseError& e) {
    if (connection.engine() != db::Engine::SQLite) throw;
    const std::string given = db::ConnectionString::Parse(connectionString).Get("Data Source");
    std::error_code error;
    if (given.empty() || std::filesystem::exists(given, error) || error) throw;
    // Named as the database layer names it: against the current directory.
    const std::string path = std::filesystem::absolute(given).lexically_normal().string();
    throw EMissingDatabase(std::string(e.what()) +
                               "\nНовую базу данных создаёт команда: tankload --create-database "
                               "--database " +
                               ShellWord(path),
                           path);
  }
}

bool DisplayAvailable(const std::function<const char*(const char* name)>& environment) {
  const auto given = [&environment](const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
  };
  const auto wayland = [&] {
    if (given("WAYLAND_DISPLAY")) return true;
    const char* runtime = environment("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' &&
           ::access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0;
  };
  if (!given("QT_QPA_PLATFORM")) return given("DISPLAY") || given("WAYLAND_DISPLAY");
  // "name:option=value;name2" - the platforms are tried in turn.
  const QStringList platforms = QString::fromLocal8Bit(environment("QT_QPA_PLATFORM")).split(';');
  for (const QString& entry : platforms) {
    const QString name = entry.section(':', 0, 0).trimmed();
    if (name.isEmpty()) continue;
    if (name == "xcb") {
      if (given("DISPLAY")) return true;
    } else if (name.startsWith("wayland")) {
      if (wayland()) return true;
    } else {
      return true;  // offscreen, minimal, vnc, eglfs, linuxfb ...: no display server
    }
  }
  return false;
}

}  // namespace app
