// The main window under the offscreen platform: components, the two commands in both
// modes, the grid, messages, the file chooser and the settings file.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "sheet/Engine.h"

using namespace apptest;

namespace {

// Returns true when part occurs anywhere in text; an empty part always matches because find of an
// empty string returns 0.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts matches that may overlap, because each search restarts one character past the last hit:
// "aaa" with part "aa" gives 2. An empty part matches at every position, so it counts text.size()
// + 1.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Each test gets a fresh temporary directory holding a new database and a copy of the example
// svod.txt. Tests adjust options_ before calling Open, since the window takes the options at
// construction.
class Window : public ::testing::Test {
 protected:
  // The application must exist before any widget is built. The setup connection lives in its own
  // scope, so it is gone before a test opens the window on the same file.
  void SetUp() override {
    EnsureApplication();
    sheet::RegisterNativeEngine();
    {
      db::Connection c(SqliteString(dir_.File("dunvik.mdb")));
      c.Open(true);
      db::CreateSchema(c);
    }
    // The example file is copied under the name the window reads; tests that need other content
    // overwrite it with WriteFile.
    std::filesystem::copy_file(SourcePath("examples/svod.txt"), dir_.File("svod.txt"));
    options_.connectionString = SqliteString(dir_.File("dunvik.mdb"));
    options_.iniPath = dir_.File("tankload.ini");
    options_.programDirectory = dir_.Dir();
    // Every text the window reports is collected here instead of being shown, so tests compare the
    // exact messages as a vector.
    options_.showMessage = [this](const std::string& text) { messages_.push_back(text); };
  }

  // processEvents lets the pending show and layout events run, so geometry, focus and visibility
  // checks see the settled window.
  std::unique_ptr<TForm1> Open() {
    auto form = std::make_unique<TForm1>(options_);
    form->show();
    QApplication::processEvents();
    return form;
  }
  static std::string Log(const TForm1& form) { return Std(form.Memo1->toPlainText()); }
  // Writes a PNG of the widget into the artifacts directory, creating it first; a failed save is a
  // non-fatal expectation.
  static void SaveArtifact(QWidget& widget, const std::string& name) {
    const QString dir = TANKLOAD_ARTIFACTS_DIR;
    QDir().mkpath(dir);
    EXPECT_TRUE(widget.grab().save(dir + "/" + QString::fromStdString(name)));
  }

  // One temporary directory per test, holding the database, svod.txt and the settings file.
  TempDir dir_;
  // Tests rewrite fields of options_ before Open, such as iniPath, confirm and execDialog.
  app::WindowOptions options_;
  // Filled by showMessage, in the order the texts arrive; tests clear it between cases.
  std::vector<std::string> messages_;
};

// Checks the freshly opened window: named children, captions, fixed geometry, the memo's look, the
// focus order, and the table and edit strategy of the grid's model.
TEST_F(Window, StartsWithItsDesignTimeSettings) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->size(), QSize(734, 717));
  for (const char* name : {"Panel_Top", "Panel_Work", "Panel_Bottom", "Splitter1", "DBGrid1",
                           "Bt_FromXls", "CkB_ThroughTtable", "Panel1", "Memo1", "Bt_FromTxt"}) {
    EXPECT_NE(form->findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_NE(form->findChild<QFileDialog*>("Dlg_Open"), nullptr);
  EXPECT_EQ(form->Bt_FromXls->text(), "From Excel");
  EXPECT_EQ(form->Bt_FromTxt->text(), "From Text");
  EXPECT_EQ(Std(form->CkB_ThroughTtable->text()), "Вставлять записи через таблицу (пусто - SQL)");
  EXPECT_FALSE(form->CkB_ThroughTtable->isChecked());
  EXPECT_EQ(form->Bt_FromXls->geometry(), QRect(4, 4, 93, 25));
  EXPECT_EQ(form->Bt_FromTxt->geometry(), QRect(100, 4, 75, 25));
  EXPECT_EQ(form->Panel_Top->height(), 37);
  EXPECT_EQ(form->Panel_Bottom->height(), 41);
  EXPECT_EQ(form->Panel1->height(), 252);

  EXPECT_EQ(form->Memo1->toPlainText(), "Memo1");
  EXPECT_TRUE(form->Memo1->isReadOnly());
  EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form->Memo1->font().pixelSize(), 15);
  // QFontInfo reports the font actually resolved, not the one requested; the family is printed on
  // failure to show what was picked.
  EXPECT_TRUE(QFontInfo(form->Memo1->font()).fixedPitch())
      << Std(QFontInfo(form->Memo1->font()).family());

  // Tab order runs from the Excel button to the check box, then to the text button.
  EXPECT_EQ(form->Bt_FromXls->nextInFocusChain(), form->CkB_ThroughTtable);
  EXPECT_EQ(form->CkB_ThroughTtable->nextInFocusChain(), form->Bt_FromTxt);
  EXPECT_EQ(form->DataSource1->tableName().toLower(), "stability_elements");
  EXPECT_EQ(form->DataSource1->editStrategy(), QSqlTableModel::OnFieldChange);
  EXPECT_EQ(form->LastXlsFile(), dir_.Dir() + "*.xls");
}

// Runs the text import in SQL mode, then in table mode, then in SQL mode again, checking the log,
// the grid's table and its row counts each time.
TEST_F(Window, FromTextInBothModesLogsAndShowsTheTable) {
  auto form = Open();

  form->Bt_FromTxt->click();
  const std::string first = Log(*form);
  // rfind(x, 0) == 0 tests "starts with"; the table is empty on the first run, so zero records are
  // deleted.
  EXPECT_EQ(first.rfind("Delete records: 0\n5 ----", 0), 0u) << first;
  EXPECT_EQ(Occurrences(first, "Добавлено записей: 10\n"), 1) << first;
  EXPECT_EQ(form->DataSource1->tableName().toLower(), "fromexcel");
  EXPECT_EQ(form->DataSource1->rowCount(), 10);
  EXPECT_TRUE(messages_.empty());

  // The check box is read at the click: the table run appends below the log.
  form->CkB_ThroughTtable->setChecked(true);
  form->Bt_FromTxt->click();
  const std::string second = Log(*form);
  // The second log starts with the whole first log, so the table run appended to it rather than
  // replacing it.
  EXPECT_EQ(second.rfind(first, 0), 0u);
  EXPECT_EQ(Occurrences(second, "Добавлено записей: 10\n"), 2) << second;
  // The table run added the file's 10 rows to the 10 already there without deleting any, giving
  // 20.
  EXPECT_EQ(form->DataSource1->rowCount(), 20);
  EXPECT_TRUE(form->Bt_FromTxt->isEnabled());
  // After a run the progress label is cleared, the button is usable again and no override cursor
  // is left set.
  EXPECT_TRUE(form->Lb_Progress->text().isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  SaveArtifact(*form, "window-after-run.png");

  // Back to SQL statements: a fresh log, the project's rows replaced.
  form->CkB_ThroughTtable->setChecked(false);
  form->Bt_FromTxt->click();
  // The SQL run removes all 20 rows before inserting 10, and it starts a new log.
  EXPECT_EQ(Log(*form).rfind("Delete records: 20\n", 0), 0u);
  EXPECT_EQ(form->DataSource1->rowCount(), 10);
}

TEST_F(Window, ReportBlockInTheLogAndItsSummaryInTheBottomBar) {
  WriteFile(dir_.File("svod.txt"), Lines({Line({"Танк"}), DataLine("Н-1", "12,5 м3"),
                                          DataLine("Н-2"), Line({"Итого", "всего", "1"})}));
  auto form = Open();
  // ASSERT, because the dereferences below would crash if the label were absent.
  ASSERT_NE(form->findChild<QLabel*>("reportSummary"), nullptr);
  EXPECT_EQ(form->reportSummary->parentWidget(), form->Panel_Bottom);

  // Both modes must produce the same report block and the same summary line.
  for (bool throughTable : {false, true}) {
    SCOPED_TRACE(throughTable ? "through the table" : "by SQL");
    form->CkB_ThroughTtable->setChecked(throughTable);
    form->Bt_FromTxt->click();
    const std::string log = Log(*form);
    // The report block follows the timing line that ends in " сек".
    EXPECT_TRUE(Contains(log,
                         " сек\nОтчёт о чтении файла (строки считаются с 1):\n"
                         "Не преобразовано ячеек: 1\n"
                         "  строка 2, столбец F (Volume): «12,5 м3» -> NULL\n"
                         "Пропущено строк с заполненным столбцом B: 1\n"
                         "  строка 4: «Итого»"))
        << log;
    EXPECT_EQ(Std(form->reportSummary->text()),
              "Отчёт: не преобразовано ячеек: 1; пропущено строк со столбцом B: 1");
    EXPECT_TRUE(messages_.empty());
  }
  SaveArtifact(*form, "window-import-report.png");

  // A clean file: the log ends with the summary and the bottom bar has nothing to say.
  WriteFile(dir_.File("svod.txt"), Lines({Line({"Танк"}), DataLine("Н-1")}));
  form->CkB_ThroughTtable->setChecked(false);
  form->Bt_FromTxt->click();
  const std::string log = Log(*form);
  // Takes the text after the last newline: with nothing to report, the log's final line is the
  // timing line.
  EXPECT_EQ(log.substr(log.rfind('\n') + 1).rfind("Время выполнения:  ", 0), 0u) << log;
  EXPECT_TRUE(form->reportSummary->text().isEmpty());
}

// With OnFieldChange, setData writes to the database at once; a separate connection confirms the
// stored value.
TEST_F(Window, GridEditsRowsInPlace) {
  auto form = Open();
  form->Bt_FromTxt->click();
  QSqlTableModel& model = *form->DataSource1;
  const int column = model.record().indexOf("Designation");
  ASSERT_GE(column, 0);
  const QModelIndex cell = model.index(0, column);
  const QString before = model.data(cell).toString();
  ASSERT_TRUE(model.setData(cell, "ТТ-1а"));

  db::Connection check(options_.connectionString);
  check.Open();
  EXPECT_EQ(Column(check.Database(), "SELECT Designation FROM FromExcel ORDER BY ID LIMIT 1"),
            std::vector<std::string>{"ТТ-1а"});
  EXPECT_EQ(Std(before), "ТТ-1");
}

// Each case types a text into one cell of the first row and checks either the stored value and its
// SQLite type, or the refusal message, the open editor and the unchanged row.
TEST_F(Window, GridEditsNumbersByTheRegionalSettings) {
  // The process-wide settings decide, not Qt's locale: the C locale stands for Qt's side
  // throughout, and one case is the C locale with "," set as --decimal-separator sets it.
  const QLocale previousLocale;
  // With Qt's default locale forced to C, any acceptance of "," must come from the format
  // settings; the previous default is restored at the end.
  QLocale::setDefault(QLocale::c());
  TFormatSettings commaOption = platform::FormatSettingsFromLocale("C");
  commaOption.DecimalSeparator = ',';
  auto form = Open();
  form->Bt_FromTxt->click();
  QSqlTableModel& model = *form->DataSource1;
  const int idColumn = model.record().indexOf("ID");
  ASSERT_GE(idColumn, 0);
  // The first row's ID pins the stored() query to the same record the grid edits.
  const std::string id = Std(model.data(model.index(0, idColumn)).toString());
  db::Connection check(options_.connectionString);
  check.Open();
  // Returns "value type" for the column. A NULL value makes the whole concatenation NULL, which
  // Column renders as "<null>", as in the blank case.
  auto stored = [&](const std::string& column) {
    return Column(check.Database(), "SELECT " + column + " || ' ' || typeof(" + column +
                                        ") FROM FromExcel WHERE ID = " + id)
        .at(0);
  };

  // The cases run in order on the same cell, so a refused case expects the value left by the last
  // accepted one: "60.5" refused still shows "50,5".
  struct Case {
    const char* name;
    TFormatSettings settings;
    const char* column;
    const char* typed;
    const char* stored;   // "value type" in the database afterwards; nullptr: refused
    const char* message;  // the message of a refused text
    const char* shown;    // the cell's text in the grid afterwards
  } cases[] = {
      {"comma: decimal comma", platform::RussianFormatSettings(), "Volume", "50,5", "50.5 real",
       nullptr, "50,5"},
      {"comma: point refused", platform::RussianFormatSettings(), "Volume", "60.5", nullptr,
       "Столбец Volume: «60.5» не является числом (десятичный разделитель «,»)", "50,5"},
      {"comma: letters refused", platform::RussianFormatSettings(), "Volume", "abc", nullptr,
       "Столбец Volume: «abc» не является числом (десятичный разделитель «,»)", "50,5"},
      {"point: decimal point", platform::UsFormatSettings(), "Volume", " 7.25 ", "7.25 real",
       nullptr, "7.25"},
      {"point: comma refused, not read as grouping", platform::UsFormatSettings(), "Volume", "50,5",
       nullptr, "Столбец Volume: «50,5» не является числом (десятичный разделитель «.»)", "7.25"},
      {"C locale: decimal point", platform::FormatSettingsFromLocale("C"), "Fperm", "1.5",
       "1.5 real", nullptr, "1.5"},
      {"C locale: comma refused", platform::FormatSettingsFromLocale("C"), "Fperm", "1,5", nullptr,
       "Столбец Fperm: «1,5» не является числом (десятичный разделитель «.»)", "1.5"},
      {"C locale with a comma separator", commaOption, "Fperm", "2,75", "2.75 real", nullptr,
       "2,75"},
      {"blank is NULL", commaOption, "Fperm", "", "<null>", nullptr, ""},
      {"integer", platform::RussianFormatSettings(), "LPP", "12", "12 integer", nullptr, "12"},
      {"integer: fraction refused", platform::RussianFormatSettings(), "LPP", "12,5", nullptr,
       "Столбец LPP: «12,5» не является целым числом", "12"},
      {"integer: letters refused", platform::UsFormatSettings(), "LPP", "z1", nullptr,
       "Столбец LPP: «z1» не является целым числом", "12"},
      {"large value: exponent without plus sign", platform::UsFormatSettings(), "Volume", "1e20",
       "1.0e+20 real", nullptr, "1E20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings apply only for this iteration and are undone when the scoped object goes out of
    // scope.
    platform::ScopedFormatSettings settings(c.settings);
    messages_.clear();
    const QModelIndex cell = model.index(0, model.record().indexOf(c.column));
    ASSERT_TRUE(cell.isValid());
    // Captured before editing, so refused cases can show the database was left untouched.
    const std::string before = stored(c.column);
    form->DBGrid1->setCurrentIndex(cell);
    // While an editor is open on the cell, indexWidget returns it; after the editor closes it
    // returns nullptr.
    form->DBGrid1->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(form->DBGrid1->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->setText(QString::fromStdString(c.typed));
    // Return commits the editor's text through the grid's delegate; processEvents lets the editor
    // close when the value is accepted.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();

    if (c.stored != nullptr) {
      EXPECT_TRUE(messages_.empty()) << messages_.front();
      EXPECT_EQ(form->DBGrid1->indexWidget(cell), nullptr);  // closed
      EXPECT_EQ(stored(c.column), c.stored);
    } else {
      // Exactly one message per refusal; the editor stays as it was so the user can correct the
      // text.
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
      // The editor stays open with the text as typed; the database is unchanged.
      ASSERT_EQ(form->DBGrid1->indexWidget(cell), editor);
      EXPECT_EQ(Std(editor->text()), c.typed);
      EXPECT_EQ(stored(c.column), before);
      // Committing again tells again; leaving the editor for another widget tells about
      // a new text and keeps the editor open; moving to another cell commits nothing.
      QApplication::sendEvent(editor, &enter);
      // Each further commit of the same refused text produces a further message.
      EXPECT_EQ(messages_.size(), 2u);
      // Appending "9" makes a new text, e.g. "abc9"; losing focus reports it and keeps the editor
      // open.
      editor->setText(QString::fromStdString(std::string(c.typed) + "9"));
      QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
      QApplication::sendEvent(editor, &leave);
      QApplication::processEvents();
      ASSERT_EQ(messages_.size(), 3u);
      EXPECT_NE(messages_[2].find(std::string(c.typed) + "9"), std::string::npos);
      EXPECT_EQ(form->DBGrid1->indexWidget(cell), editor);
      // Moving the current cell closes the editor without writing, so the stored value is still
      // the one from before.
      form->DBGrid1->setCurrentIndex(model.index(1, cell.column()));
      QApplication::processEvents();
      EXPECT_EQ(stored(c.column), before);
      EXPECT_EQ(form->DBGrid1->indexWidget(cell), nullptr);
    }
    // Renders the model value with the delegate under the C locale, e.g. the real 1e20 is shown as
    // "1E20".
    EXPECT_EQ(Std(static_cast<QStyledItemDelegate*>(form->DBGrid1->itemDelegate())
                      ->displayText(model.data(cell), QLocale::c())),
              c.shown);
  }
  QLocale::setDefault(previousLocale);
}

// Ctrl+Delete asks for confirmation before deleting a row; Insert adds a row that is written only
// once the user moves off it.
TEST_F(Window, GridKeysInsertAndDeleteRows) {
  std::vector<std::string> questions;
  bool agree = false;
  // Records every question asked and answers with the current value of agree, so one test can both
  // decline and accept.
  options_.confirm = [&](const std::string& question) {
    questions.push_back(question);
    return agree;
  };
  auto form = Open();
  form->Bt_FromTxt->click();
  QSqlTableModel& model = *form->DataSource1;
  // Keys go straight to the grid, as if pressed while it had focus.
  auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(form->DBGrid1, &event);
  };
  // Opens a new connection for each count, so it sees only what has reached the database.
  auto rowsInDatabase = [&] {
    db::Connection check(options_.connectionString);
    check.Open();
    return Count(check.Database(), "SELECT COUNT(*) FROM FromExcel");
  };

  form->DBGrid1->setCurrentIndex(model.index(0, 2));
  // Declined: the question is asked once and all 10 rows remain.
  press(Qt::Key_Delete, Qt::ControlModifier);  // declined
  EXPECT_EQ(questions, std::vector<std::string>{"Удалить запись?"});
  EXPECT_EQ(rowsInDatabase(), 10);
  agree = true;
  press(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(rowsInDatabase(), 9);
  EXPECT_EQ(model.rowCount(), 9);

  press(Qt::Key_Insert, Qt::NoModifier);
  const int column = model.record().indexOf("Designation");
  // The Insert key made the new row current, so its index is taken from currentIndex.
  ASSERT_TRUE(model.setData(model.index(form->DBGrid1->currentIndex().row(), column), "Новая"))
      << Std(model.lastError().text());
  // Still 9 after filling a field, because the new row is written when the current row changes.
  EXPECT_EQ(rowsInDatabase(), 9);  // written when the user leaves the new row
  form->DBGrid1->setCurrentIndex(model.index(5, column));
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_EQ(rowsInDatabase(), 10);
  db::Connection check(options_.connectionString);
  check.Open();
  EXPECT_EQ(Count(check.Database(), "SELECT COUNT(*) FROM FromExcel WHERE Designation = 'Новая'"),
            1);
}

// 5000 lines make the run process events along the way, so a zero-delay timer fires while it is
// still going. The timer then tries a second start through the button and through the slot, and
// tries to close the window.
TEST_F(Window, NoSecondCommandDuringARun) {
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) lines.push_back(DataLine("Р-" + std::to_string(i)));
  WriteFile(dir_.File("svod.txt"), Lines(lines));
  auto form = Open();
  bool fired = false;
  bool enabledDuringRun = true;
  bool runningDuringRun = false;
  bool closedDuringRun = true;
  QString progress;
  QTimer::singleShot(0, form.get(), [&] {
    fired = true;
    // Records true if either button is still enabled while the run is in progress.
    enabledDuringRun = form->Bt_FromTxt->isEnabled() || form->Bt_FromXls->isEnabled();
    runningDuringRun = form->RunInProgress();
    progress = form->Lb_Progress->text();
    form->Bt_FromTxt->click();
    form->Bt_FromTxtClick();
    form->close();
    // The window must refuse to close during a run, so it is still visible.
    closedDuringRun = !form->isVisible();
  });

  form->Bt_FromTxt->click();

  EXPECT_TRUE(fired);
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_TRUE(runningDuringRun);
  EXPECT_FALSE(closedDuringRun);
  EXPECT_TRUE(progress.startsWith("Обработано строк: ")) << Std(progress);
  EXPECT_TRUE(progress.endsWith(" из 5000")) << Std(progress);
  // Exactly one insert summary and one delete line in the log: neither second start began a run.
  EXPECT_EQ(Occurrences(Log(*form), "Добавлено записей: 5000"), 1);
  EXPECT_EQ(Occurrences(Log(*form), "Delete records: "), 1);
}

// Cancel pressed during a run of each kind: the SQL run rolls back, the table run keeps
// the rows it posted; the log says so, no message box opens, and the progress bar and
// the button are gone afterwards.
TEST_F(Window, CancelStopsARunOfEitherKind) {
  // Two seed rows give both modes a known "before" state to compare against after Cancel.
  WriteFile(dir_.File("svod.txt"), Lines({Line({"Старый"}), DataLine("С-1"), DataLine("С-2")}));
  auto form = Open();
  EXPECT_TRUE(form->Pb_Progress->isHidden());
  EXPECT_TRUE(form->Bt_Cancel->isHidden());
  EXPECT_EQ(form->Pb_Progress->parentWidget(), form->Panel_Bottom);
  EXPECT_EQ(form->Bt_Cancel->parentWidget(), form->Panel_Bottom);
  EXPECT_EQ(Std(form->Bt_Cancel->text()), "Отмена");
  form->Bt_FromTxt->click();
  db::Connection check(options_.connectionString);
  check.Open();
  // Reads the table through the connection opened above, ordered by ID, so the order of insertion
  // is visible.
  const auto rows = [&] {
    return Column(check.Database(), "SELECT Designation FROM FromExcel ORDER BY ID");
  };
  ASSERT_EQ(rows(), (std::vector<std::string>{"С-1", "С-2"}));

  std::vector<std::string> lines = {Line({"Новый"})};
  // 200000 data lines keep the run long enough for the timer to press Cancel part-way.
  for (int i = 0; i < 200000; ++i) lines.push_back(DataLine("Н-" + std::to_string(i)));
  WriteFile(dir_.File("svod.txt"), Lines(lines));

  struct Case {
    const char* name;
    bool throughTable;
  } cases[] = {{"sql", false}, {"table", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = rows();
    form->CkB_ThroughTtable->setChecked(c.throughTable);
    // Pressed once the run has shown progress past its first lines, as a user would.
    bool pressed = false;
    bool barShown = false;
    QString progressText;
    QTimer presser;
    // A repeating zero-delay timer checks on every pass of the event loop and presses once, only
    // after the bar is visible with a value above 0.
    QObject::connect(&presser, &QTimer::timeout, form.get(), [&] {
      if (pressed || form->Pb_Progress->isHidden() || form->Pb_Progress->value() == 0) return;
      pressed = true;
      // The maximum equals the file's line count: one header plus 200000 data lines, 200001.
      barShown = form->Pb_Progress->isVisible() && form->Bt_Cancel->isVisible() &&
                 form->Bt_Cancel->isEnabled() && form->Pb_Progress->maximum() == 200001;
      progressText = form->Lb_Progress->text();
      SaveArtifact(*form, std::string("window-cancel-") + c.name + "-during-run.png");
      form->Bt_Cancel->click();
      // Cancel is disabled as soon as it is pressed, so it cannot be taken twice.
      EXPECT_FALSE(form->Bt_Cancel->isEnabled());  // taken
    });
    presser.start(0);
    // The click returns only when the run has ended, so the timer is stopped afterwards.
    form->Bt_FromTxt->click();
    presser.stop();

    ASSERT_TRUE(pressed);
    EXPECT_TRUE(barShown);
    EXPECT_TRUE(progressText.startsWith("Обработано строк: ")) << Std(progressText);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    const std::string log = Log(*form);
    const std::size_t at = log.find("Загрузка прервана пользователем на строке ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_FALSE(Contains(log, "Добавлено записей: 200000")) << log;
    // In table mode the count of kept records is parsed from the log; the rows must be the old
    // ones followed by "Н-0" up to "Н-(kept-1)".
    if (c.throughTable) {
      // The rows posted before Cancel stay: the file's first lines, after the old rows.
      const std::string keptText = "Добавленные записи сохранены: ";
      ASSERT_NE(log.find(keptText, at), std::string::npos) << log;
      const int kept = std::stoi(log.substr(log.find(keptText, at) + keptText.size()));
      EXPECT_GT(kept, 0);
      std::vector<std::string> expected = before;
      for (int i = 0; i < kept; ++i) expected.push_back("Н-" + std::to_string(i));
      EXPECT_EQ(rows(), expected);
      EXPECT_EQ(form->DataSource1->tableName().toLower(), "fromexcel");
    } else {
      // In SQL mode the note follows the interruption line, the log still starts with the delete
      // line, and the table is back to its earlier rows.
      EXPECT_TRUE(Contains(log.substr(at), app::kRolledBackNote)) << log;
      EXPECT_EQ(log.rfind("Delete records: ", 0), 0u) << log;
      EXPECT_EQ(rows(), before);
    }
    // After either kind of stop, the bottom bar returns to its idle look and the window accepts a
    // new command.
    EXPECT_TRUE(form->Pb_Progress->isHidden());
    EXPECT_TRUE(form->Bt_Cancel->isHidden());
    EXPECT_TRUE(form->Lb_Progress->text().isEmpty());
    EXPECT_TRUE(form->Lb_Project->isVisible());
    EXPECT_TRUE(form->DBGrid1->isEnabled());
    EXPECT_TRUE(form->Bt_FromTxt->isEnabled());
    EXPECT_FALSE(form->RunInProgress());
    SaveArtifact(*form, std::string("window-cancel-") + c.name + "-after.png");
  }

  // Cancel is for one run only: the next run goes to its end.
  WriteFile(dir_.File("svod.txt"), Lines({Line({"Старый"}), DataLine("С-1"), DataLine("С-2")}));
  form->CkB_ThroughTtable->setChecked(false);
  form->Bt_FromTxt->click();
  EXPECT_TRUE(Contains(Log(*form), "Добавлено записей: 2\n")) << Log(*form);
  EXPECT_TRUE(messages_.empty());
}

// A missing file, then a trigger that aborts one insert, then the trigger removed: each failure
// produces one message and leaves the window ready for the next click.
TEST_F(Window, MessagesAndErrorsLeaveTheWindowUsable) {
  auto form = Open();
  std::filesystem::remove(dir_.File("svod.txt"));
  form->Bt_FromTxt->click();
  EXPECT_EQ(messages_,
            std::vector<std::string>{"Не могу найти файл <" + dir_.File("svod.txt") + ">"});
  // The memo still has its initial text, so nothing was logged for the refused run.
  EXPECT_EQ(form->Memo1->toPlainText(), "Memo1");

  std::filesystem::copy_file(SourcePath("examples/svod.txt"), dir_.File("svod.txt"));
  {
    db::Connection c(options_.connectionString);
    c.Open();
    // RAISE(ABORT) fails the INSERT of the row with that designation, which makes the SQL run fail
    // part-way.
    Exec(c.Database(),
         "CREATE TRIGGER refuse BEFORE INSERT ON FromExcel WHEN "
         "NEW.Designation = 'БЦ-2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  messages_.clear();
  form->Bt_FromTxt->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find(app::kRolledBackNote), std::string::npos) << messages_[0];
  EXPECT_TRUE(form->Bt_FromTxt->isEnabled());
  // The failed run did not switch the grid to the imported table.
  EXPECT_EQ(form->DataSource1->tableName().toLower(), "stability_elements");

  {
    db::Connection c(options_.connectionString);
    c.Open();
    Exec(c.Database(), "DROP TRIGGER refuse");
  }
  messages_.clear();
  form->Bt_FromTxt->click();
  EXPECT_TRUE(messages_.empty());
  // With the trigger gone, the same file imports its 10 rows.
  EXPECT_EQ(form->DataSource1->rowCount(), 10);
}

TEST_F(Window, SvodThatIsAFifoIsRefusedAtOnce) {
  std::filesystem::remove(dir_.File("svod.txt"));
  // Opening a FIFO for reading blocks until a writer appears, so the click returning at all shows
  // the file was refused before any open.
  ASSERT_EQ(::mkfifo(dir_.File("svod.txt").c_str(), 0600), 0);
  auto form = Open();
  form->Bt_FromTxt->click();  // returns: nothing waits for a writer
  EXPECT_EQ(messages_,
            std::vector<std::string>{"Не могу прочитать файл <" + dir_.File("svod.txt") +
                                     ">: это именованный канал (FIFO), а не обычный файл"});
  EXPECT_EQ(form->Memo1->toPlainText(), "Memo1");
  EXPECT_TRUE(form->Bt_FromTxt->isEnabled());
}

// The dialog's exec is replaced by a callback that records what the chooser offers, then cancels
// or picks a workbook in a folder with a non-ASCII name.
TEST_F(Window, FromExcelUsesTheChooserAndTheSettingsFileKeepsTheChoice) {
  const std::string workbook = dir_.File("Сводки/tanks.xlsx");
  std::filesystem::create_directory(dir_.File("Сводки"));
  std::filesystem::copy_file(SourcePath("examples/tanks.xlsx"), workbook);
  struct Seen {
    std::string directory;
    QStringList selected;
    QStringList filters;
  };
  std::vector<Seen> seen;
  bool choose = false;
  // Returning false acts as a cancel; returning true accepts the file chosen with selectFile.
  options_.execDialog = [&](QFileDialog& dialog) {
    seen.push_back(
        {Std(dialog.directory().absolutePath()), dialog.selectedFiles(), dialog.nameFilters()});
    if (!choose) return false;
    dialog.selectFile(QString::fromStdString(workbook));
    return true;
  };

  {
    auto form = Open();
    form->Bt_FromXls->click();  // cancelled
    // A cancelled choice leaves the remembered file and the log untouched.
    EXPECT_EQ(form->LastXlsFile(), dir_.Dir() + "*.xls");
    EXPECT_EQ(form->Memo1->toPlainText(), "Memo1");
    choose = true;
    form->CkB_ThroughTtable->setChecked(true);
    form->Bt_FromXls->click();
    EXPECT_EQ(form->LastXlsFile(), workbook);
    EXPECT_EQ(Occurrences(Log(*form), "Добавлено записей: 10\n"), 1);
    EXPECT_EQ(form->DataSource1->rowCount(), 10);
  }
  ASSERT_EQ(seen.size(), 2u);
  // absolutePath drops the trailing separator, so the expected directory is Dir() minus its last
  // character.
  EXPECT_EQ(seen[0].directory, dir_.Dir().substr(0, dir_.Dir().size() - 1));
  EXPECT_EQ(seen[0].filters, (QStringList{"*.xls *.xlsx *.xlsm *.ods", "Все файлы (*)"}));
  EXPECT_TRUE(messages_.empty());
  // The chosen path is kept under the "Saved values" section with the key LastXlsFile.
  EXPECT_NE(ReadFile(options_.iniPath).find("[Saved values]\nLastXlsFile=" + workbook + "\n"),
            std::string::npos)
      << ReadFile(options_.iniPath);

  // The next start offers the workbook's folder and name.
  auto form = Open();
  EXPECT_EQ(form->LastXlsFile(), workbook);
  choose = false;
  form->Bt_FromXls->click();
  ASSERT_EQ(seen.size(), 3u);
  // On the next start the chooser opens in the workbook's folder with the workbook already
  // selected.
  EXPECT_EQ(seen[2].directory, dir_.File("Сводки"));
  EXPECT_EQ(seen[2].selected, QStringList{QString::fromStdString(workbook)});
}

// The folder "gone" does not exist, so the settings file cannot be written; exactly one message is
// expected once the window is destroyed.
TEST_F(Window, UnwritableSettingsFileIsReportedOnce) {
  options_.iniPath = dir_.File("gone/tankload.ini");
  { auto form = Open(); }
  EXPECT_EQ(messages_, std::vector<std::string>{"Unable to write to " + options_.iniPath});
}

// Rows of the grid's table whose Project is `project`, with their LPP values.
std::vector<int> LppOfProject(const TForm1& form, const std::string& project) {
  std::vector<int> lpp;
  for (int row = 0; row < form.DataSource1->rowCount(); ++row) {
    const QSqlRecord record = form.DataSource1->record(row);
    if (Std(record.value("Project").toString()) == project) {
      lpp.push_back(record.value("LPP").toInt());
    }
  }
  return lpp;
}

// Project and LPP come from the settings file when present, the defaults otherwise; invalid values
// are reported and stop every run.
TEST_F(Window, ProjectAndLppFromTheSettingsFile) {
  {
    // No keys: the layout's constants, shown in the bottom bar and not written back.
    auto form = Open();
    EXPECT_EQ(Std(form->Lb_Project->text()), "Проект: TOrva_1   LPP: 142");
    EXPECT_TRUE(form->Lb_Project->isVisible());
    form->Bt_FromTxt->click();
    EXPECT_EQ(LppOfProject(*form, "TOrva_1"), std::vector<int>(10, 142));
    EXPECT_TRUE(form->Lb_Project->isVisible());
  }
  // The defaults were only shown and used, never saved as keys.
  const std::string written = ReadFile(options_.iniPath);
  EXPECT_EQ(written.find("Project"), std::string::npos) << written;
  EXPECT_EQ(written.find("LPP"), std::string::npos) << written;

  // The keys name another project: its rows are replaced, the first project's stay.
  WriteFile(options_.iniPath, "[Saved values]\nProject= Корабль 7 \nlpp=150\n");
  {
    auto form = Open();
    EXPECT_EQ(form->ProjectValues().project, "Корабль 7");
    EXPECT_EQ(Std(form->Lb_Project->text()), "Проект: Корабль 7   LPP: 150");
    form->Bt_FromTxt->click();
    form->Bt_FromTxt->click();
    // The second SQL run deletes only this project's 10 rows; the rows of TOrva_1 remain.
    EXPECT_EQ(Log(*form).rfind("Delete records: 10\n", 0), 0u) << Log(*form);
    EXPECT_EQ(LppOfProject(*form, "Корабль 7"), std::vector<int>(10, 150));
    EXPECT_EQ(LppOfProject(*form, "TOrva_1"), std::vector<int>(10, 142));
    form->CkB_ThroughTtable->setChecked(true);
    // The table run appends 10 more rows for the same project, giving 20.
    form->Bt_FromTxt->click();
    EXPECT_EQ(LppOfProject(*form, "Корабль 7"), std::vector<int>(20, 150));
    SaveArtifact(*form, "window-project-from-settings.png");
  }
  EXPECT_TRUE(messages_.empty());
  // The file keeps its keys exactly as written, spaces included.
  EXPECT_EQ(ReadFile(options_.iniPath).rfind("[Saved values]\nProject= Корабль 7 \nlpp=150\n", 0),
            0u);

  // A value that cannot be used: shown in the bottom bar, and no run starts.
  struct Case {
    const char* name;
    const char* settings;
    const char* problem;
  } cases[] = {
      {"blank project", "Project=\nLPP=150\n", "ключ Project должен задавать имя проекта"},
      {"LPP zero", "LPP=0\n", "ключ LPP должен быть целым числом больше нуля, а не «0»"},
      {"LPP with a fraction", "LPP=142,5\n",
       "ключ LPP должен быть целым числом больше нуля, а не «142,5»"},
      {"LPP in letters", "LPP=много\n", "а не «много»"},
  };
  // For each bad value the bottom bar names the problem, and both modes refuse to run with one
  // message each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    WriteFile(options_.iniPath, std::string("[Saved values]\n") + c.settings);
    auto form = Open();
    EXPECT_NE(Std(form->Lb_Project->text()).find(c.problem), std::string::npos)
        << Std(form->Lb_Project->text());
    for (bool throughTable : {false, true}) {
      form->CkB_ThroughTtable->setChecked(throughTable);
      form->Bt_FromTxt->click();
    }
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_NE(messages_[0].find(c.problem), std::string::npos) << messages_[0];
    // The message puts the settings path immediately after the first '<'.
    EXPECT_EQ(messages_[0].find(options_.iniPath), messages_[0].find('<') + 1) << messages_[0];
    EXPECT_EQ(form->Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(form->DataSource1->tableName().toLower(), "stability_elements");
  }
}

// Without the database the constructor throws, and opening must not create the file.
TEST_F(Window, StartUpFailsWithoutTheDatabase) {
  options_.connectionString = SqliteString(dir_.File("none.mdb"));
  EXPECT_THROW(TForm1 form(options_), Exception);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.mdb")));
}

}  // namespace
