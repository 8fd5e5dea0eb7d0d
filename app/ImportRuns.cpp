#include "app/ImportRuns.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ImportLayout.h"
#include "convert/Smallfun.h"
#include "db/Database.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/LineStream.h"
#include "platform/NumberFormat.h"
#include "platform/Text.h"
#include "record/Znsrec.h"
#include "sheet/Xlsfun.h"

namespace app {

TDateTime ImportHost::Now() { return platform::Now(); }

namespace {

// Runs an action when the scope ends, however it ends; the action's own errors are
// swallowed, since it may run while an exception is already on its way.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() {
    try {
      action_();
    } catch (...) {
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

// Progress is reported every this many lines.
constexpr int kProgressStep = 1024;
// The table run commits its rows after this many, or after this time since the first of
// them was posted.
constexpr int kTableBatch = 2000;
constexpr std::chrono::milliseconds kBatchTime{250};

// Steps shared by both runs: the text file (svod.txt, or a workbook chosen and saved as
// text), opened as a stream of lines. Returns Completed when the file is open: it has
// been read through once and checked, so a file that cannot be loaded is refused here,
// before the run changes anything. The lines are read as the run goes, so memory does
// not grow with the file. `path` names what is being read: the text file, or the
// workbook while it is converted. A workbook's text goes to `textPath`, or beside the
// workbook when that is empty.
RunEnd LoadSource(ImportHost& host, std::optional<platform::LineStream>& lines,
                  std::string& lastXlsFile, const std::string& textFile,
                  const std::string& sheetName, bool fromText, std::string& path,
                  const std::string& textPath = {}) {
  if (fromText) {
    path = textFile.empty() ? host.ProgramDirectory() + "svod.txt" : textFile;
    if (!platform::FileExists(path)) {
      host.ShowMessage("Не могу найти файл <" + path + ">");
      return RunEnd::FileMissing;
    }
  } else {
    if (!host.SelectFile(lastXlsFile, kWorkbookFilter)) return RunEnd::Cancelled;
    path = lastXlsFile;
    path = SaveSheetAsText(lastXlsFile, sheetName, textPath);
    if (path.empty()) return RunEnd::NoText;
  }
  lines.emplace(path);
  // Lines are counted in an int, as the line list counts them.
  if (lines->Count() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw EFileError("Не могу прочитать файл <" + path + ">: в нём больше " +
                     platform::IntToStr(std::numeric_limits<int>::max()) + " строк");
  }
  return RunEnd::Completed;
}

RunEnd LoadSource(ImportHost& host, ImportTarget& target, bool fromText,
                  std::optional<platform::LineStream>& lines, std::string& path) {
  return LoadSource(host, lines, target.lastXlsFile, target.textFile, target.sheetName, fromText,
                    path);
}

int LineCount(const platform::LineStream& lines) { return static_cast<int>(lines.Count()); }

// The four summary lines that close a run, and for a file that mixes UTF-8 and
// Windows-1251 lines one more line that says so.
// A dry run has no added count: that line is left out.
void LogSummary(ImportHost& host, const platform::LineStream& lines, std::optional<int> added,
                TDateTime start, TDateTime end) {
  const double seconds = (end - start) * 86400.0;
  host.Log(std::string(70, '='));
  host.Log("Просмотрено строк: " +
           platform::IntToStr(static_cast<std::int64_t>(lines.LinesRead())));
  if (added) host.Log("Добавлено записей: " + platform::IntToStr(*added));
  host.Log("Время выполнения:  " + platform::FormatFloat("0.000", seconds) + " сек");
  const platform::TextDecoding& decoding = lines.Decoding();
  if (decoding.Mixed()) {
    host.Log("Смешанная кодировка: строк в UTF-8: " +
             platform::IntToStr(static_cast<std::int64_t>(decoding.utf8Lines)) +
             ", в Windows-1251: " +
             platform::IntToStr(static_cast<std::int64_t>(decoding.win1251Lines)));
  }
}

// An allocation failure inside a run that rolled its changes back.
struct RolledBackOutOfMemory : std::bad_alloc {};

// Runs one import run and turns an allocation failure into a message that names what was
// being read, instead of the bare name of the exception.
template <typename Run>
RunEnd WithMemoryMessage(Run run) {
  std::string source;
  try {
    return run(source);
  } catch (const RolledBackOutOfMemory&) {
    throw Exception(OutOfMemoryMessage(source) + kRolledBackNote);
  } catch (const std::bad_alloc&) {
    throw Exception(OutOfMemoryMessage(source));
  }
}

// The fields that the line rules read, looked up once per run: the pointers stay valid
// while the record keeps its layout.
struct LineFields {
  TZnFFSField* designation;
  TZnFFSField* tank;
  TZnFFSField* columnB;
};

LineFields LookUpLineFields(TZnFFSRecord& record) {
  return {record.ByName("Designation"), record.ByName("Tank"), record.ByName("ColumnB")};
}

enum class LineKind { Blank, Header, Data, Skipped };

// Scans lines by the rules shared by both runs (a header line sets Tank) and, when it
// takes notes, notes what the scan left behind: cells that did not convert, data lines
// skipped for column B, non-blank cells beyond the layout. The notes go to the report
// through NoteLine, on the thread that runs the import, in the order of the lines.
class LineReader {
 public:
  LineReader(TZnFFSRecord& record, bool takeNotes)
      : record_(record), fields_(LookUpLineFields(record)), takeNotes_(takeNotes) {
    for (const auto& field : record.Fields) {
      if (!field->NoScan) ++readCells_;
    }
    if (takeNotes_) record_.failureSink = &failures_;
  }
  ~LineReader() { record_.failureSink = nullptr; }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Scans line `index` (counted from 0) into the record; its notes replace the contents
  // of `notes`.
  LineKind Scan(int index, const std::string& line, std::vector<ReportEntry>& notes) {
    notes.clear();
    record_.ScanString(line, '\t');
    if (takeNotes_) NoteScan(index, notes);
    return Classify(index, notes);
  }

 private:
  LineKind Classify(int index, std::vector<ReportEntry>& notes) {
    const int n = record_.ScanCount;
    if (n == 0) return LineKind::Blank;
    if (znsrec::GetIsNull(fields_.designation)) return LineKind::Skipped;
    if (n == 1) {
      if (fields_.tank != nullptr) fields_.tank->Value = fields_.designation->Value;
      return LineKind::Header;
    }
    if (znsrec::GetIsNull(fields_.columnB)) return LineKind::Data;
    if (takeNotes_) {
      ReportEntry& entry = notes.emplace_back();
      entry.kind = ReportEntry::Kind::SkippedColumnB;
      entry.line = index + 1;
      entry.column = 1;
      entry.field = fields_.designation->Name;
      entry.text = znsrec::GetAsString(fields_.designation);
    }
    return LineKind::Skipped;
  }

  void NoteScan(int index, std::vector<ReportEntry>& notes) {
    for (const znsrec::ScanFailure& failure : failures_) {
      const TZnFFSField* field = record_.GetItem(failure.field);
      ReportEntry& entry = notes.emplace_back();
      entry.kind = ReportEntry::Kind::Unconverted;
      entry.line = index + 1;
      entry.column = failure.cell + 1;
      entry.field = field->Name;
      entry.text = record_.Cells[static_cast<std::size_t>(failure.cell)];
      entry.stored = znsrec::GetAsSQLConstant(field);
    }
    // Blank cells beyond the layout lose nothing (a spreadsheet's wider used range
    // writes them); a line counts once, at its first non-blank surplus cell.
    for (std::size_t c = readCells_; c < record_.Cells.size(); ++c) {
      if (platform::IsBlank(record_.Cells[c])) continue;
      ReportEntry& entry = notes.emplace_back();
      entry.kind = ReportEntry::Kind::SurplusCells;
      entry.line = index + 1;
      entry.column = static_cast<int>(c) + 1;
      entry.text = record_.Cells[c];
      break;
    }
  }

  TZnFFSRecord& record_;
  LineFields fields_;
  bool takeNotes_;
  std::vector<znsrec::ScanFailure> failures_;
  std::size_t readCells_ = 0;
};

// Counts a scanned line in the report and adds its notes.
void NoteLine(ImportReport& report, LineKind kind, const std::vector<ReportEntry>& notes) {
  for (const ReportEntry& entry : notes) report.Add(entry);
  switch (kind) {
    case LineKind::Blank:
      ++report.blankLines;
      break;
    case LineKind::Header:
      ++report.headerLines;
      break;
    case LineKind::Data:
      ++report.dataLines;
      break;
    case LineKind::Skipped:
      ++report.skippedLines;
      break;
  }
}

// The end of the scan: a file without data lines is a finding of its own.
void NoteEnd(ImportReport& report) {
  if (report.dataLines > 0) return;
  ReportEntry entry;
  entry.kind = ReportEntry::Kind::NoDataLines;
  report.Add(entry);
}

// A reader with the report beside it, for the loops that scan and note on one thread.
class ReportingReader {
 public:
  ReportingReader(TZnFFSRecord& record, ImportReport& report)
      : reader_(record, true), report_(report) {}
  LineKind Read(int index, const std::string& line) {
    const LineKind kind = reader_.Scan(index, line, notes_);
    NoteLine(report_, kind, notes_);
    return kind;
  }
  void Finish() { NoteEnd(report_); }

 private:
  LineReader reader_;
  ImportReport& report_;
  std::vector<ReportEntry> notes_;
};

// What the scanning thread hands over for one line.
struct ScannedLine {
  LineKind kind = LineKind::Blank;
  std::vector<ReportEntry> notes;
  std::string insert;           // the SQL run: the INSERT of a data line
  std::string update;           // with it, while the log still shows them, the UPDATE
  std::vector<Variant> values;  // the table run: the record's values of a data line
};

// Reads, decodes and scans the lines of a run on a thread of its own, ahead of the thread
// that writes them to the database, so that the two overlap. The writer takes the lines
// in order through Next. At most kChunks chunks of kChunkLines lines are scanned ahead:
// memory does not grow with the file, and a chunk goes back to the scanning thread with
// its buffers for reuse. What the scan raises reaches the writer at the line that raised
// it. The scan itself touches only what the writer leaves alone during the run (its
// record, the stream of lines).
class ScanAhead {
 public:
  using Scan = std::function<void(int index, const std::string& line, ScannedLine& out)>;

  ScanAhead(platform::LineStream& lines, Scan scan) : lines_(lines), scan_(std::move(scan)) {
    chunks_.resize(kChunks);
    for (Chunk& chunk : chunks_) {
      chunk.lines.resize(kChunkLines);
      empty_.push_back(&chunk);
    }
    thread_ = std::thread([this] { Produce(); });
  }

  // Stops the scanning thread, when the run ends before the file does, and waits for it.
  ~ScanAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The next line, or null after the last one.
  ScannedLine* Next() {
    for (;;) {
      if (current_ != nullptr) {
        if (position_ < current_->count) return &current_->lines[position_++];
        if (current_->last) {
          if (current_->error) std::rethrow_exception(current_->error);
          return nullptr;
        }
      }
      std::unique_lock lock(mutex_);
      if (current_ != nullptr) {
        empty_.push_back(current_);
        current_ = nullptr;
        changed_.notify_all();
      }
      changed_.wait(lock, [this] { return !full_.empty(); });
      current_ = full_.front();
      full_.pop_front();
      position_ = 0;
    }
  }

 private:
  static constexpr std::size_t kChunks = 8;
  static constexpr std::size_t kChunkLines = 256;

  struct Chunk {
    std::vector<ScannedLine> lines;
    std::size_t count = 0;
    bool last = false;
    std::exception_ptr error;
  };

  void Produce() {
    std::string line;
    int index = 0;
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !empty_.empty(); });
        if (stop_) return;
        chunk = empty_.front();
        empty_.pop_front();
      }
      chunk->count = 0;
      try {
        while (chunk->count < kChunkLines && !stop_.load(std::memory_order_relaxed)) {
          if (!lines_.Next(line)) {
            chunk->last = true;
            break;
          }
          scan_(index++, line, chunk->lines[chunk->count]);
          ++chunk->count;
        }
      } catch (...) {
        chunk->error = std::current_exception();
        chunk->last = true;
      }
      {
        const std::lock_guard lock(mutex_);
        full_.push_back(chunk);
      }
      changed_.notify_all();
      if (chunk->last) return;
    }
  }

  platform::LineStream& lines_;
  Scan scan_;
  std::vector<Chunk> chunks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk*> empty_;  // chunks for the scanning thread to fill
  std::deque<Chunk*> full_;   // chunks scanned, in the order of their lines
  std::atomic<bool> stop_ = false;
  // The chunk the writer is taking lines from, and its next line.
  Chunk* current_ = nullptr;
  std::size_t position_ = 0;
  std::thread thread_;
};

// Raises ImportCancelled when the host asked the run to stop; `index` is the line about
// to be read (from 0), `total` the line count.
void CheckCancel(ImportHost& host, int index, int total, const std::string& what) {
  if (!host.CancelRequested()) return;
  throw ImportCancelled(what + " прервана пользователем на строке " + platform::IntToStr(index) +
                        " из " + platform::IntToStr(total) + ".");
}

// The report block after the summary, when there is something to report.
void LogReport(ImportHost& host, const ImportReport& report, const std::string& noDataNote) {
  for (const std::string& line : report.LogBlock(noDataNote)) host.Log(line);
}

// A strict run checks its file before anything changes: the whole file is scanned into a
// record of its own, the report is gathered, and a refused file raises. The lines are
// rewound for the run afterwards.
void CheckStrict(ImportHost& host, platform::LineStream& lines, ImportReport& report) {
  TZnFFSRecord record;
  PrepareImportRecord(&record, host.Now());
  ReportingReader reader(record, report);
  std::string line;
  for (int i = 0; lines.Next(line); ++i) {
    CheckCancel(host, i, LineCount(lines), "Проверка файла");
    reader.Read(i, line);
  }
  reader.Finish();
  if (report.Refused()) throw Exception(report.RefusalMessage());
  lines.Rewind();
}

std::string ProjectNote(const TZnFFSRecord& record) {
  return "проекта " + znsrec::GetAsString(record.ByName("Project"));
}

RunEnd RunBySQL(ImportHost& host, ImportTarget& target, bool fromText, std::string& source);
RunEnd RunThroughTable(ImportHost& host, ImportTarget& target, bool fromText, std::string& source);
RunEnd RunDry(ImportHost& host, DryRunSource& source, bool fromText, bool bySQL, std::string& path);
// Rethrows `error` with `note` added to its message. Errors of the program keep their type
// and what they carry; any other error becomes an Exception with its message and the note.
[[noreturn]] void RethrowWithNote(const std::exception_ptr& error, const std::string& note) {
  try {
    std::rethrow_exception(error);
  } catch (Exception& e) {
    e.AppendNote(note);
    throw;
  } catch (const std::exception& e) {
    throw Exception(std::string(e.what()) + note);
  }
}

// Rethrows the error in flight, of a rolled-back run, with the note that nothing was
// changed.
[[noreturn]] void RethrowRolledBack() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw RolledBackOutOfMemory();
  } catch (...) {
    RethrowWithNote(std::current_exception(), kRolledBackNote);
  }
}

}  // namespace

std::string OutOfMemoryMessage(const std::string& source) {
  if (source.empty()) return "Недостаточно памяти для загрузки";
  return "Недостаточно памяти для чтения файла <" + source + ">";
}

std::string LogLines(const std::string& text, bool trailingBreak) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  // A break at the very end adds no empty line.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (trailingBreak && !text.empty()) out += '\n';
  return out;
}

RunEnd ImportBySQL(ImportHost& host, ImportTarget& target, bool fromText) {
  return WithMemoryMessage(
      [&](std::string& source) { return RunBySQL(host, target, fromText, source); });
}

RunEnd ImportThroughTable(ImportHost& host, ImportTarget& target, bool fromText) {
  return WithMemoryMessage(
      [&](std::string& source) { return RunThroughTable(host, target, fromText, source); });
}

RunEnd DryRun(ImportHost& host, DryRunSource& source, bool fromText, bool bySQL) {
  return WithMemoryMessage(
      [&](std::string& path) { return RunDry(host, source, fromText, bySQL, path); });
}

namespace {

RunEnd RunBySQL(ImportHost& host, ImportTarget& target, bool fromText, std::string& source) {
  TWaitCursor waitCursor;
  const TDateTime start = host.Now();
  std::optional<platform::LineStream> lines;
  if (RunEnd end = LoadSource(host, target, fromText, lines, source); end != RunEnd::Completed) {
    return end;
  }

  target.query.Close();
  host.ClearLog();

  ImportReport ownReport;
  ImportReport& report = target.report != nullptr ? *target.report : ownReport;
  report.Reset();
  TZnFFSRecord record;
  PrepareImportRecord(&record, host.Now(), target.values);
  const int lineCount = LineCount(*lines);
  int added = 0;
  int deleted = 0;
  {
    LineReader reader(record, true);
    // The log shows the statements of the first five rows added; the scanning thread
    // writes their UPDATE texts until it learns that enough rows are in.
    std::atomic<bool> logStatements = true;
    // The project's old rows and the new ones change together or not at all, and one
    // import of the project at a time: a second one waits for the first to end.
    std::optional<db::Transaction> transaction;
    try {
      transaction.emplace(
          target.connection,
          db::ProjectLock{kImportTable, znsrec::GetAsString(record.ByName("Project"))});
      target.query.SetSQL("Delete From FromExcel " + std::string(" Where Project = ") +
                          znsrec::GetAsSQLConstant(record.ByName("Project")));
      deleted = target.query.ExecSQL();
      host.Log("Delete records: " + platform::IntToStr(deleted));

      host.Progress(0, lineCount);
      // From here on the record belongs to the scanning thread until `ahead` is gone.
      ScanAhead ahead(*lines, [&](int index, const std::string& line, ScannedLine& out) {
        out.kind = reader.Scan(index, line, out.notes);
        if (out.kind != LineKind::Data) return;
        out.insert = record.InsertSQL(kImportTable);
        if (logStatements.load(std::memory_order_relaxed)) {
          out.update = record.UpdateSQL(kImportTable, "ID = 1");
        }
      });
      for (int i = 0; ScannedLine* scanned = ahead.Next(); ++i) {
        if (i % kProgressStep == 0 && i > 0) host.Progress(i, lineCount);
        CheckCancel(host, i, lineCount, "Загрузка");
        NoteLine(report, scanned->kind, scanned->notes);
        if (scanned->kind != LineKind::Data) continue;
        target.query.SetSQL(scanned->insert);
        if (added < 5) {
          host.Log(platform::IntToStr(i) + " " + std::string(60, '-'));
          host.Log(LogLines(target.query.SQL(), true));
          host.Log(LogLines(scanned->update, false));
          // Until five rows are in, each statement's count decides whether the next
          // one is logged.
          added += target.query.ExecSQL();
          if (added >= 5) logStatements.store(false, std::memory_order_relaxed);
        } else {
          // Sent without waiting for the statement's end where the database allows it; a
          // failure raises here later or at the wait below, naming the statement.
          target.query.Send();
        }
      }
      added += target.query.WaitSent();
      host.Progress(lineCount, lineCount);
      NoteEnd(report);
      // Nothing is kept of a refused file: the deletion goes back with the inserts.
      if (target.strict && report.Refused()) throw Exception(report.RefusalMessage());
      transaction->Commit();
    } catch (const std::exception&) {
      // Leaving the block rolls the transaction back before the error goes on; the counts
      // of the statements sent go with it.
      target.query.Close();
      RethrowRolledBack();
    }
  }
  LogSummary(host, *lines, added, start, host.Now());
  LogReport(host, report,
            "Прежние записи " + ProjectNote(record) + " удалены: " + platform::IntToStr(deleted));

  if (target.table.Active()) target.table.Close();
  target.table.SetTableName(kImportTable);
  target.table.Open();
  return RunEnd::Completed;
}

RunEnd RunThroughTable(ImportHost& host, ImportTarget& target, bool fromText, std::string& source) {
  TWaitCursor waitCursor;
  const TDateTime start = host.Now();
  std::optional<platform::LineStream> lines;
  if (RunEnd end = LoadSource(host, target, fromText, lines, source); end != RunEnd::Completed) {
    return end;
  }

  ImportReport ownReport;
  ImportReport& report = target.report != nullptr ? *target.report : ownReport;
  report.Reset();
  // Strict: the whole file is checked before the table is touched; the loop below then
  // gathers nothing more, since the check has the report already.
  if (target.strict) {
    try {
      CheckStrict(host, *lines, report);
    } catch (Exception& e) {
      e.AppendNote("\nНичего не добавлено.");
      throw;
    }
  }

  db::Table& table = target.table;
  if (platform::UpperCase(table.TableName()) != platform::UpperCase(kImportTable)) {
    if (table.Active()) table.Close();
    table.SetTableName(kImportTable);
  }
  if (!table.Active()) table.Open();

  // The scanning thread reads the lines into a record of its own; the values of each data
  // line go into this one, which posts them.
  TZnFFSRecord record;
  TZnFFSRecord scanRecord;
  table.DisableControls();
  ScopeExit enableControls([&] { table.EnableControls(); });
  const TDateTime now = host.Now();
  PrepareImportRecord(&record, now, target.values);
  PrepareImportRecord(&scanRecord, now, target.values);
  LineReader reader(scanRecord, !target.strict);
  // The fields whose values go from line to line: those stored that a line sets (Tank from
  // its header line). The others keep the values both records were prepared with.
  std::vector<std::size_t> moving;
  const TZnFFSField* tank = scanRecord.ByName("Tank");
  for (std::size_t f = 0; f < scanRecord.Fields.size(); ++f) {
    const TZnFFSField& field = *scanRecord.Fields[f];
    if (!field.NoStore && (!field.NoScan || &field == tank)) moving.push_back(f);
  }
  const int lineCount = LineCount(*lines);
  int added = 0;

  // Rows are committed in batches: every commit waits for the disk. A batch commits after
  // kTableBatch rows or kBatchTime, whichever comes first, so that a crash loses at most
  // the rows of the last moments. A refused row leaves the batch with the rows posted
  // before it (on PostgreSQL they go again into a new transaction); they are committed
  // before the error goes on, so they stay as they would row by row.
  using Clock = std::chrono::steady_clock;
  Clock::time_point batchStart;
  int inBatch = 0;
  auto commitBatch = [&] {
    table.CommitBatch();
    inBatch = 0;
  };
  try {
    host.Progress(0, lineCount);
    ScanAhead ahead(*lines, [&](int index, const std::string& line, ScannedLine& out) {
      out.kind = reader.Scan(index, line, out.notes);
      if (out.kind != LineKind::Data) return;
      out.values.resize(moving.size());
      for (std::size_t m = 0; m < moving.size(); ++m) {
        out.values[m] = scanRecord.Fields[moving[m]]->Value;
      }
    });
    for (int i = 0; ScannedLine* scanned = ahead.Next(); ++i) {
      if (table.InBatch() && Clock::now() - batchStart >= kBatchTime) commitBatch();
      if (i % kProgressStep == 0 && i > 0) host.Progress(i, lineCount);
      if (host.CancelRequested()) {
        // The rows posted so far stay: they are committed before the run stops.
        commitBatch();
        throw ImportCancelled("Загрузка прервана пользователем на строке " + platform::IntToStr(i) +
                              " из " + platform::IntToStr(lineCount) +
                              ".\nДобавленные записи сохранены: " + platform::IntToStr(added) +
                              ".");
      }
      if (!target.strict) NoteLine(report, scanned->kind, scanned->notes);
      if (scanned->kind != LineKind::Data) continue;
      // Copied, not moved: the texts go into buffers this thread has, and the line's
      // slot is left as the scanning thread wrote it.
      for (std::size_t m = 0; m < moving.size(); ++m) {
        record.Fields[moving[m]]->Value = scanned->values[m];
      }
      if (!table.InBatch()) {
        table.StartBatch();
        batchStart = Clock::now();
      }
      if (record.Insert(&table, true)) {
        ++added;
        ++inBatch;
      }
      if (inBatch >= kTableBatch) commitBatch();
    }
    commitBatch();
    host.Progress(lineCount, lineCount);
  } catch (const std::exception&) {
    if (!table.InBatch()) throw;
    const std::exception_ptr error = std::current_exception();
    try {
      table.CommitBatch();
    } catch (const std::exception&) {
      table.RollBackBatch();
      RethrowWithNote(error, "\nПоследние " + platform::IntToStr(inBatch) +
                                 " добавленных записей не сохранены: база данных отменила их.");
    }
    throw;
  }
  if (!target.strict) NoteEnd(report);
  LogSummary(host, *lines, added, start, host.Now());
  LogReport(host, report, {});
  return RunEnd::Completed;
}

// A directory of its own in the temporary directory (mode 0700), removed with all it
// holds when the object goes.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::string pattern = ZnGetPath(3) + "tankload-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw Exception("Не могу создать временный каталог");
    path_ = pattern;
  }
  ~PrivateTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

RunEnd RunDry(ImportHost& host, DryRunSource& source, bool fromText, bool bySQL,
              std::string& path) {
  TWaitCursor waitCursor;
  const TDateTime start = host.Now();
  std::optional<PrivateTempDir> textDir;
  if (!fromText) textDir.emplace();
  const std::string textPath = textDir ? textDir->Path() + "/svod.txt" : std::string();
  std::optional<platform::LineStream> lines;
  if (RunEnd end = LoadSource(host, lines, source.lastXlsFile, source.textFile, source.sheetName,
                              fromText, path, textPath);
      end != RunEnd::Completed) {
    return end;
  }
  // The stream keeps the text file open: it stays readable to the end of the run once its
  // directory is gone.
  textDir.reset();

  if (bySQL) host.ClearLog();
  host.Log("Пробный запуск: база данных не открывается, ничего не записывается.");
  ImportReport ownReport;
  ImportReport& report = source.report != nullptr ? *source.report : ownReport;
  report.Reset();
  TZnFFSRecord record;
  PrepareImportRecord(&record, host.Now(), source.values);
  ReportingReader reader(record, report);
  const int lineCount = LineCount(*lines);
  host.Progress(0, lineCount);
  std::string line;
  for (int i = 0; lines->Next(line); ++i) {
    if (i % kProgressStep == 0 && i > 0) host.Progress(i, lineCount);
    CheckCancel(host, i, lineCount, "Пробная загрузка");
    if (reader.Read(i, line) != LineKind::Data) continue;
    // The statements the run would log for its first five rows.
    if (bySQL && report.dataLines <= 5) {
      host.Log(platform::IntToStr(i) + " " + std::string(60, '-'));
      host.Log(LogLines(record.InsertSQL(kImportTable), true));
      host.Log(LogLines(record.UpdateSQL(kImportTable, "ID = 1"), false));
    }
  }
  host.Progress(lineCount, lineCount);
  reader.Finish();
  LogSummary(host, *lines, std::nullopt, start, host.Now());
  LogReport(host, report,
            bySQL ? "Запуск удалил бы прежние записи " + ProjectNote(record) + "." : std::string());
  host.Log("Пустых строк: " + platform::IntToStr(report.blankLines));
  host.Log("Строк заголовков: " + platform::IntToStr(report.headerLines));
  host.Log("Строк данных: " + platform::IntToStr(report.dataLines));
  host.Log("Пропущено строк: " + platform::IntToStr(report.skippedLines));
  return RunEnd::Completed;
}

}  // namespace

}  // namespace app
