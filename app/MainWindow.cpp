/*
 * The main window of the import program. It builds its widgets, finds the settings file and data
 * directory, opens the database, and serves as the ImportHost of the runs declared in
 * ImportRuns.h. A click on either import button goes through RunCommand, which locks the commands
 * and the grid. RunImport then builds an ImportTarget from the window's members and hands it, with
 * the window as host, to app::ImportBySQL or app::ImportThroughTable. During a run, Progress pumps
 * events so Cancel can be pressed. The destructor writes the last workbook path and releases the
 * grid's model before the connection it reads through. OpenMainWindow wraps construction and may
 * create a missing database once, then retry.
 */
#include "app/MainWindow.h"

#include <algorithm>
#include <functional>
#include <new>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/CommandLine.h"
#include "app/FileChooser.h"
#include "app/GridDelegate.h"
#include "app/ImportLayout.h"
#include "convert/Smallfun.h"
#include "db/Database.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

// Set by the first window constructed and cleared only by that same window's destructor, so a
// second window never replaces it.
TForm1* Form1 = nullptr;

namespace {

constexpr const char* kSettingsSection = "Saved values";
constexpr const char* kSettingsKey = "LastXlsFile";
constexpr const char* kProjectKey = "Project";
constexpr const char* kLppKey = "LPP";
constexpr const char* kDatabaseKey = "Database";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toUtf8().toStdString(); }

// A font of the family at a pixel height, or the fallback at that height when the family
// is not installed.
QFont FontOrFallback(const char* family, int pixels, QFont fallback) {
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : fallback;
  font.setPixelSize(pixels);
  return font;
}

// A raised styled frame; its object name is what findChild and style sheets match on.
QFrame* Panel(const char* name, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setFrameShadow(QFrame::Raised);
  return panel;
}

}  // namespace

// Messages of the spreadsheet bridge reach the user through the window.
class TForm1::MessageRelay : public platform::MessageSink {
 public:
  explicit MessageRelay(TForm1& form) : form_(form) {}
  void ShowMessage(const std::string& text) override { form_.ShowMessage(text); }

 private:
  TForm1& form_;
};

// BuildComponents runs first because later steps use the grid, the labels and the dialog it
// creates.
TForm1::TForm1(app::WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), sincePump_(new QElapsedTimer) {
  BuildComponents();

  // The settings file and the directory of svod.txt where the program's layout puts them.
  programDirectory_ = options_.programDirectory;
  std::string iniPath = options_.iniPath;
  // The layout is computed only when an option leaves a path empty. makeSettingsDirectory follows
  // the layout's `installed` flag only when the settings path itself came from the layout.
  if (programDirectory_.empty() || iniPath.empty()) {
    const app::ProgramLayout layout = app::LayoutFor(
        QCoreApplication::applicationFilePath().toStdString(), app::ProcessLayoutEnvironment());
    if (programDirectory_.empty()) programDirectory_ = layout.dataDirectory;
    if (iniPath.empty()) {
      iniPath = layout.settingsFile;
      options_.makeSettingsDirectory = layout.installed;
    }
  }
  // ProgramDirectory promises a trailing "/", so "/opt/app" becomes "/opt/app/" and "svod.txt" can
  // be appended directly.
  if (programDirectory_.back() != '/') programDirectory_ += '/';
  FIniFile = std::make_unique<TIniFile>(iniPath);

  // The database: the option, else the settings' key "Database" (read only, never written
  // back), else the window's design-time connection string.
  std::string connectionString = options_.connectionString;
  if (connectionString.empty()) {
    connectionString = FIniFile->ReadString(kSettingsSection, kDatabaseKey, "");
  }
  // True only when no option was given and the settings key supplied a value. For example, an
  // empty option plus Database=x.db makes it true, so a failure to open gets a note naming the
  // settings file.
  const bool fromSettings = options_.connectionString.empty() && !connectionString.empty();
  if (connectionString.empty()) connectionString = db::DesignTimeConnectionString;
  try {
    ADOConnection1 = std::make_unique<db::Connection>(connectionString);
    app::OpenDatabase(*ADOConnection1, connectionString);
  } catch (Exception& e) {
    if (fromSettings) {
      e.AppendNote("\nБаза данных задана ключом Database файла настроек <" + iniPath + ">");
    }
    // A bare throw rethrows the original object with its note, so OpenMainWindow still catches it
    // by its own type, e.g. EMissingDatabase.
    throw;
  }
  ADOQuery1 = std::make_unique<db::Query>(*ADOConnection1);
  ADOQuery1->SetSQL("Select * From Stability_Elements");
  ADOTable1 = std::make_unique<db::Table>(*ADOConnection1);
  DataSource1 = new QSqlTableModel(this, ADOConnection1->Database());
  DataSource1->setObjectName("DataSource1");
  // Edits to stored rows are written as each field changes. A newly inserted row stays pending
  // until the row-change handler below submits it.
  DataSource1->setEditStrategy(QSqlTableModel::OnFieldChange);
  DBGrid1->setModel(DataSource1);
  DBGrid1->setItemDelegate(
      new app::GridDelegate([this](const std::string& text) { ShowMessage(text); }, DBGrid1));
  // A new row is written when the user leaves it (edits of stored rows go at once).
  connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex&, const QModelIndex& previous) {
            // Only a move away from a real row with pending changes submits; the first focus of
            // the grid has an invalid previous index.
            if (!previous.isValid() || !DataSource1->isDirty()) return;
            if (!DataSource1->submitAll()) ShowError(Std(DataSource1->lastError().text()));
          });
  // Every change the table reports to its controls reloads the grid; RefreshGrid decides whether
  // to clear, skip or reselect.
  ADOTable1->SetControlsListener([this](bool) { RefreshGrid(); });
  ADOTable1->SetTableName("Stability_Elements");
  ADOTable1->Open();
  RefreshGrid();

  DefaultDataBaseTypeName = "ACCESS";

  // The default pattern is the fallback passed to ReadString, so a settings value replaces it and
  // an absent key keeps it.
  FLastXlsFile = programDirectory_ + "*.xls";
  FLastXlsFile = FIniFile->ReadString(kSettingsSection, kSettingsKey, FLastXlsFile);
  // Absent keys leave the layout's constants and are not written back.
  if (FIniFile->ValueExists(kSettingsSection, kProjectKey) &&
      !app::ReadProjectName(FIniFile->ReadString(kSettingsSection, kProjectKey, ""),
                            projectValues_.project)) {
    // A Project key that is present but unreadable blocks every import: RunImport shows this text
    // instead of running.
    settingsProblem_ = "Файл настроек <" + iniPath +
                       ">: ключ Project должен задавать имя проекта (непустое, без табуляций)";
  }
  if (FIniFile->ValueExists(kSettingsSection, kLppKey)) {
    const std::string lpp = FIniFile->ReadString(kSettingsSection, kLppKey, "");
    // Only the first problem is kept, so a bad Project hides a bad LPP until Project is corrected.
    if (!app::ReadLpp(lpp, projectValues_.lpp) && settingsProblem_.empty()) {
      settingsProblem_ = "Файл настроек <" + iniPath +
                         ">: ключ LPP должен быть целым числом больше нуля, а не «" + lpp + "»";
    }
  }
  // The bottom label shows either the values the rows will carry or the settings problem, never
  // both.
  Lb_Project->setText(settingsProblem_.empty()
                          ? QString("Проект: %1   LPP: %2")
                                .arg(Q(projectValues_.project), QString::number(projectValues_.lpp))
                          : Q(settingsProblem_));

  relay_ = std::make_unique<MessageRelay>(*this);
  // The previous sink is kept so the destructor can restore it; relay_ must outlive its
  // registration.
  previousSink_ = platform::SetMessageSink(relay_.get());
  // Qt override cursors stack, so waitCursorShown_ ensures exactly one push per hourglass and one
  // pop when it ends; repeated hourglass calls are ignored.
  Screen->SetCursorListener([this](TCursor cursor) {
    const bool wait = cursor == crHourGlass;
    if (wait == waitCursorShown_) return;
    waitCursorShown_ = wait;
    if (wait) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
  if (Form1 == nullptr) Form1 = this;
  DBGrid1->setFocus();
}

// Settings writing is wrapped so a failure is reported but never escapes the destructor.
TForm1::~TForm1() {
  try {
    // An installed program's settings directory may not exist yet; beside the program
    // nothing is made.
    if (options_.makeSettingsDirectory) app::MakeSettingsDirectory(FIniFile->FileName());
    FIniFile->WriteString(kSettingsSection, kSettingsKey, FLastXlsFile);
  } catch (const std::exception& e) {
    // Reported once; the window still closes.
    if (options_.showMessage) {
      options_.showMessage(e.what());
    } else {
      QMessageBox::warning(nullptr, QCoreApplication::applicationName(), Q(e.what()));
    }
  }
  // The listener is removed before the cursor is restored so no late callback pushes a new
  // override.
  Screen->SetCursorListener(nullptr);
  if (waitCursorShown_) QApplication::restoreOverrideCursor();
  platform::SetMessageSink(previousSink_);
  if (Form1 == this) Form1 = nullptr;
  // The grid's model reads through the connection: release it first.
  if (ADOTable1) ADOTable1->SetControlsListener(nullptr);
  // Detaching and deleting the model before resetting the connection matters because the model
  // holds the connection's QSqlDatabase.
  DBGrid1->setModel(nullptr);
  delete DataSource1;
  DataSource1 = nullptr;
  ADOTable1.reset();
  ADOQuery1.reset();
  ADOConnection1.reset();
}

void TForm1::BuildComponents() {
  setObjectName("Form1");
  setWindowTitle("Form1");
  // Fixed design-time size; the splitter sizes below are derived from the height of 717.
  setGeometry(314, 116, 734, 717);
  setFont(FontOrFallback("MS Sans Serif", 13, QApplication::font()));

  auto* client = new QWidget(this);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(client);

  Panel_Top = Panel("Panel_Top", client);
  Panel_Top->setFixedHeight(37);
  Bt_FromXls = new QPushButton("From Excel", Panel_Top);
  Bt_FromXls->setObjectName("Bt_FromXls");
  Bt_FromXls->setGeometry(4, 4, 93, 25);
  Bt_FromTxt = new QPushButton("From Text", Panel_Top);
  Bt_FromTxt->setObjectName("Bt_FromTxt");
  Bt_FromTxt->setGeometry(100, 4, 75, 25);
  // Checked sends clicks to the table run; unchecked to the SQL run.
  CkB_ThroughTtable = new QCheckBox("Вставлять записи через таблицу (пусто - SQL)", Panel_Top);
  CkB_ThroughTtable->setObjectName("CkB_ThroughTtable");
  CkB_ThroughTtable->setGeometry(180, 4, 461, 24);
  CkB_ThroughTtable->setChecked(false);

  Panel_Work = Panel("Panel_Work", client);
  Panel_Work->setFrameShape(QFrame::NoFrame);
  auto* work = new QVBoxLayout(Panel_Work);
  work->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, Panel_Work);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  work->addWidget(Splitter1);

  Panel1 = Panel("Panel1", Splitter1);
  auto* logArea = new QVBoxLayout(Panel1);
  logArea->setContentsMargins(0, 0, 0, 0);
  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setFont(
      FontOrFallback("Courier New", 15, QFontDatabase::systemFont(QFontDatabase::FixedFont)));
  // Placeholder text until the first run clears the log.
  Memo1->setPlainText("Memo1");
  logArea->addWidget(Memo1);

  DBGrid1 = new QTableView(Splitter1);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
  DBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
  DBGrid1->setTabKeyNavigation(true);
  // The event filter gives the grid Insert (new row) and Ctrl+Delete (delete rows).
  DBGrid1->installEventFilter(this);
  DBGrid1->horizontalHeader()->setFont(FontOrFallback("MS Sans Serif", 13, QApplication::font()));
  Splitter1->addWidget(Panel1);
  Splitter1->addWidget(DBGrid1);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // The grid gets what is left of the 717 height: 717 − 37 (top) − 41 (bottom) − 252 (log) − 3
  // (handle) = 384.
  Splitter1->setSizes({252, 717 - 37 - 41 - 252 - 3});
  Splitter1->handle(1)->setCursor(Qt::SplitVCursor);

  Panel_Bottom = Panel("Panel_Bottom", client);
  Panel_Bottom->setFixedHeight(41);
  Lb_Progress = new QLabel(Panel_Bottom);
  Lb_Progress->setObjectName("Lb_Progress");
  Lb_Progress->setGeometry(8, 8, 264, 25);
  reportSummary = new QLabel(Panel_Bottom);
  reportSummary->setObjectName("reportSummary");
  // Where the progress bar shows during a run: the summary is empty then, the bar hidden
  // after.
  reportSummary->setGeometry(276, 8, 450, 25);
  Lb_Project = new QLabel(Panel_Bottom);
  Lb_Project->setObjectName("Lb_Project");
  // Shares Lb_Progress's place: RunCommand hides this label while a run shows progress and shows
  // it again afterwards.
  Lb_Project->setGeometry(8, 8, 260, 25);
  Pb_Progress = new QProgressBar(Panel_Bottom);
  Pb_Progress->setObjectName("Pb_Progress");
  Pb_Progress->setGeometry(276, 8, 360, 25);
  Pb_Progress->hide();
  Bt_Cancel = new QPushButton("Отмена", Panel_Bottom);
  Bt_Cancel->setObjectName("Bt_Cancel");
  Bt_Cancel->setGeometry(644, 8, 75, 25);
  Bt_Cancel->hide();

  column->addWidget(Panel_Top);
  column->addWidget(Panel_Work, 1);
  column->addWidget(Panel_Bottom);

  Dlg_Open = new QFileDialog(this);
  Dlg_Open->setObjectName("Dlg_Open");
  Dlg_Open->setFileMode(QFileDialog::ExistingFile);
  Dlg_Open->setAcceptMode(QFileDialog::AcceptOpen);
  // Only a starting set; SelectFile replaces the filters each time it opens.
  Dlg_Open->setNameFilters({"*.txt", "Все файлы (*)"});

  QWidget::setTabOrder(Bt_FromXls, CkB_ThroughTtable);
  QWidget::setTabOrder(CkB_ThroughTtable, Bt_FromTxt);
  QWidget::setTabOrder(Bt_FromTxt, Memo1);
  QWidget::setTabOrder(Memo1, DBGrid1);

  connect(Bt_FromXls, &QPushButton::clicked, this, &TForm1::Bt_FromXlsClick);
  connect(Bt_FromTxt, &QPushButton::clicked, this, &TForm1::Bt_FromTxtClick);
  connect(Bt_Cancel, &QPushButton::clicked, this, &TForm1::Bt_CancelClick);
}

// false selects the workbook source; Bt_FromTxtClick passes true for the text file.
void TForm1::Bt_FromXlsClick() {
  RunCommand([this] {
    if (CkB_ThroughTtable->isChecked()) {
      ImportThroughTable(false);
    } else {
      ImportBySQL(false);
    }
  });
}

void TForm1::Bt_FromTxtClick() {
  RunCommand([this] {
    if (CkB_ThroughTtable->isChecked()) {
      ImportThroughTable(true);
    } else {
      ImportBySQL(true);
    }
  });
}

// A request is taken once per run; disabling the button drops further clicks until RunCommand
// ends.
void TForm1::Bt_CancelClick() {
  if (!running_ || cancelRequested_) return;
  cancelRequested_ = true;
  Bt_Cancel->setEnabled(false);
}

// The running_ guard matters because Progress calls processEvents mid-run, so a queued click could
// otherwise start a second run inside the first.
void TForm1::RunCommand(const std::function<void()>& command) {
  if (running_) return;
  running_ = true;
  cancelRequested_ = false;
  Lb_Project->hide();
  Bt_FromXls->setEnabled(false);
  Bt_FromTxt->setEnabled(false);
  CkB_ThroughTtable->setEnabled(false);
  // The window takes input while a run reports progress (for Cancel): the grid would
  // write the user's edits into the run's transaction, so it waits too.
  DBGrid1->setEnabled(false);
  Bt_Cancel->setEnabled(true);
  sincePump_->start();
  try {
    // bad_alloc is caught before std::exception, which it derives from, so memory exhaustion gets
    // its own short message.
    command();
  } catch (const std::bad_alloc&) {
    // The runs name the file they were reading; this is what happens outside them.
    ShowError("Недостаточно памяти");
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  // Input that arrived during the run reaches disabled commands and is dropped.
  Pb_Progress->hide();
  Bt_Cancel->hide();
  QCoreApplication::processEvents();
  // Cleared after the event pump so a last progress repaint cannot bring the text back.
  Lb_Progress->clear();
  DBGrid1->setEnabled(true);
  Bt_FromXls->setEnabled(true);
  Bt_FromTxt->setEnabled(true);
  CkB_ThroughTtable->setEnabled(true);
  Lb_Project->show();
  running_ = false;
}

// Brace order follows ImportTarget: textFile and sheetName stay empty (svod.txt, first sheet),
// report stays nullptr and strict false until the caller changes them.
app::ImportTarget TForm1::Target() {
  return {*ADOConnection1, *ADOQuery1, *ADOTable1, FFileLines,
          FLastXlsFile,    {},         {},         projectValues_};
}

void TForm1::ImportBySQL(bool FromText) { RunImport(app::ImportBySQL, FromText); }

void TForm1::ImportThroughTable(bool FromText) { RunImport(app::ImportThroughTable, FromText); }

void TForm1::RunImport(app::RunEnd (*run)(app::ImportHost&, app::ImportTarget&, bool),
                       bool fromText) {
  // A settings problem refuses every run before the database is touched.
  if (!settingsProblem_.empty()) {
    ShowMessage(settingsProblem_);
    return;
  }
  app::ImportTarget target = Target();
  target.report = &report_;
  reportSummary->clear();
  try {
    // The bottom bar summary appears only for a completed run. FileMissing, Cancelled and NoText
    // leave it cleared, as does an error, which RunCommand reports.
    if (run(*this, target, fromText) == app::RunEnd::Completed) ShowReportSummary();
  } catch (const app::ImportCancelled& e) {
    // The user asked for it: no message box, the log says where the run stopped and
    // what became of its rows.
    Log(e.what());
  }
}

void TForm1::ShowReportSummary() {
  const std::string summary = report_.Summary();
  reportSummary->setText(Q(summary));
  reportSummary->setToolTip(Q(summary));
}

// Now() goes through the injected clock when one is set, so stamped records follow it too.
void TForm1::PrepareImportRecord(TZnFFSRecord* record) {
  app::PrepareImportRecord(record, Now(), projectValues_);
}

// The caller's "description|pattern" pairs are extended with an all-files pair: "*.xls|*.xls"
// becomes "*.xls|*.xls|Все файлы|*.*" before DialogFilters turns them into name filters.
bool TForm1::SelectFile(std::string& path, const std::string& filter) {
  const app::ChooserStart start = app::SplitChooserPath(path);
  Dlg_Open->setDirectory(Q(start.directory));
  QStringList filters;
  for (const std::string& f : app::DialogFilters(filter + "|Все файлы|*.*")) filters << Q(f);
  Dlg_Open->setNameFilters(filters);
  Dlg_Open->selectFile(Q(start.fileName));
  const bool accepted =
      options_.execDialog ? options_.execDialog(*Dlg_Open) : Dlg_Open->exec() == QDialog::Accepted;
  if (!accepted) return false;
  const QStringList chosen = Dlg_Open->selectedFiles();
  // An accepted dialog with no selected file counts as cancelled; `path` keeps its old value.
  if (chosen.isEmpty()) return false;
  path = chosen.first().toStdString();
  return true;
}

void TForm1::ClearLog() { Memo1->clear(); }

void TForm1::Log(const std::string& text) { Memo1->appendPlainText(Q(text)); }

void TForm1::ShowMessage(const std::string& text) {
  // When the option is set, the callback replaces every message box, here and in ShowError.
  if (options_.showMessage) {
    options_.showMessage(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), Q(text),
                  QMessageBox::Ok, this);
  box.exec();
}

void TForm1::ShowError(const std::string& text) {
  if (options_.showMessage) {
    options_.showMessage(text);
    return;
  }
  QMessageBox::critical(this, QCoreApplication::applicationName(), Q(text));
}

// total 0 gives maximum 1 and value 1, a full bar; with total 12000, done 15000 is clamped to
// 12000.
void TForm1::Progress(int done, int total) {
  Lb_Progress->setText(
      QString("Обработано строк: %1 из %2").arg(QString::number(done), QString::number(total)));
  Pb_Progress->setMaximum(std::max(total, 1));
  Pb_Progress->setValue(total > 0 ? std::clamp(done, 0, total) : 1);
  // The first call of a run reveals the bar and Cancel, which RunCommand hides again at the end.
  const bool first = Pb_Progress->isHidden();
  if (first) {
    Pb_Progress->show();
    Bt_Cancel->show();
  }
  // Repaint and take input now and then: Cancel, scrolling the log. Nothing else starts
  // meanwhile: the commands and the grid are disabled until the run returns, and the
  // window stays open (closeEvent).
  if (first || done >= total || sincePump_->elapsed() >= 100) {
    QCoreApplication::processEvents();
    sincePump_->restart();
  }
}

std::string TForm1::ProgramDirectory() const { return programDirectory_; }

TDateTime TForm1::Now() { return options_.clock ? options_.clock() : platform::Now(); }

// An inactive table empties the model. While the table's controls are disabled the grid keeps its
// old rows, and a later call with controls enabled reselects.
void TForm1::RefreshGrid() {
  if (DataSource1 == nullptr || !ADOTable1) return;
  if (!ADOTable1->Active()) {
    DataSource1->clear();
    return;
  }
  if (ADOTable1->ControlsDisabled()) return;
  DataSource1->setTable(Q(ADOTable1->TableName()));
  DataSource1->select();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Grid shortcuts are ignored during a run, matching the disabled grid.
  if (watched == DBGrid1 && event->type() == QEvent::KeyPress && !running_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
      InsertGridRow();
      return true;
    }
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
      DeleteGridRows();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// A model with no table name has nothing to insert into. The new row goes above the current row,
// or at the top when nothing is current.
void TForm1::InsertGridRow() {
  if (DataSource1 == nullptr || DataSource1->tableName().isEmpty()) return;
  const QModelIndex current = DBGrid1->currentIndex();
  const int row = current.isValid() ? current.row() : 0;
  if (!DataSource1->insertRow(row)) {
    ShowError(Std(DataSource1->lastError().text()));
    return;
  }
  // The cursor moves to the new row in the same column, so typing starts there.
  DBGrid1->setCurrentIndex(DataSource1->index(row, current.isValid() ? current.column() : 0));
}

void TForm1::DeleteGridRows() {
  if (DataSource1 == nullptr) return;
  QList<int> rows;
  // selectedIndexes returns one index per cell, so duplicate rows are dropped to delete each row
  // once.
  for (const QModelIndex& index : DBGrid1->selectionModel()->selectedIndexes()) {
    if (!rows.contains(index.row())) rows << index.row();
  }
  if (rows.isEmpty() && DBGrid1->currentIndex().isValid()) rows << DBGrid1->currentIndex().row();
  if (rows.isEmpty()) return;
  const std::string question = rows.size() == 1 ? "Удалить запись?" : "Удалить выбранные записи?";
  const bool agreed = options_.confirm
                          ? options_.confirm(question)
                          : QMessageBox::question(this, QCoreApplication::applicationName(),
                                                  Q(question)) == QMessageBox::Yes;
  if (!agreed) return;
  // Rows are removed from the highest down so each removal leaves the lower indices valid: for
  // rows 2 and 5, row 5 goes first, then 2.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) {
    // Deletion stops at the first failure; rows already removed stay removed, and select reloads
    // whatever the table now holds.
    if (!DataSource1->removeRow(row)) {
      ShowError(Std(DataSource1->lastError().text()));
      break;
    }
  }
  DataSource1->select();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing is refused during a run, which keeps the members the run uses alive while Progress
  // pumps events.
  if (running_) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

namespace app {

std::unique_ptr<TForm1> OpenMainWindow(WindowOptions options) {
  // Without the option, errors show as a parentless critical box, since no window exists yet.
  const auto show = [&options](const std::string& text) {
    if (options.showMessage) {
      options.showMessage(text);
    } else {
      QMessageBox::critical(nullptr, QCoreApplication::applicationName(), Q(text));
    }
  };
  const auto ask = [&options](const std::string& question) {
    return options.confirm ? options.confirm(question)
                           : QMessageBox::question(nullptr, QCoreApplication::applicationName(),
                                                   Q(question)) == QMessageBox::Yes;
  };
  bool created = false;
  // At most two constructions: a missing database may be created once, and a second
  // EMissingDatabase after that ends with the error.
  while (true) {
    try {
      return std::make_unique<TForm1>(options);
    } catch (const EMissingDatabase& e) {
      // The database was just created and is still reported missing, so retrying again would loop
      // forever.
      if (created) {
        show(e.what());
        return nullptr;
      }
      if (!ask(std::string(e.what()) + "\n\nСоздать новую базу данных <" + e.Path() +
               "> с таблицами FromExcel и Stability_Elements?")) {
        return nullptr;
      }
      try {
        db::Connection connection(e.Path());  // an absolute path: the SQLite file
        connection.Open(true);
        // The schema is created on a fresh connection that closes when the block ends, before the
        // window opens its own.
        db::CreateSchema(connection);
      } catch (const std::exception& failed) {
        show(failed.what());
        return nullptr;
      }
      // The loop then constructs the window again against the new file.
      created = true;
    } catch (const std::exception& e) {
      show(e.what());
      return nullptr;
    }
  }
}

}  // namespace app
