// The program's entry: without a command it opens the window; with one it runs on the
// command line (see app/CommandLine.h).

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QCoreApplication>

#include "app/CommandLine.h"
#include "app/FileChooser.h"
#include "app/MainWindow.h"
#include "platform/FormatSettings.h"
#include "sheet/Engine.h"

namespace {

// Qt ends the process when its display platform fails while the application object is
// made (a display that does not answer, a missing platform plugin); the user gets the
// program's message and exit status 2 instead of an abort.
QtMessageHandler previousHandler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (previousHandler != nullptr) {
      previousHandler(type, context, text);
    } else {
      std::cerr << text.toLocal8Bit().constData() << std::endl;
    }
    return;
  }
  std::cerr << app::kNoDisplayMessage << std::endl;
  std::_Exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const app::Command command = app::ParseCommandLine(arguments);

  FormatSettings = platform::FormatSettingsFromLocale("");
  sheet::RegisterNativeEngine();

  if (command.kind != app::Command::Kind::Window) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("tankload");
    app::CommandEnvironment environment;
    environment.layout = app::LayoutFor(QCoreApplication::applicationFilePath().toStdString(),
                                        app::ProcessLayoutEnvironment());
    environment.programDirectory = environment.layout.dataDirectory;
    environment.progressOnTerminal = isatty(STDERR_FILENO) != 0;
    return app::RunCommand(command, environment, std::cout, std::cerr);
  }

  if (!app::DisplayAvailable([](const char* name) { return std::getenv(name); })) {
    std::cerr << app::kNoDisplayMessage << std::endl;
    return 2;
  }
  previousHandler = qInstallMessageHandler(StartupMessageHandler);
  QApplication application(argc, argv);
  qInstallMessageHandler(previousHandler);
  QApplication::setApplicationName("tankload");
  if (command.decimalSeparator) FormatSettings.DecimalSeparator = *command.decimalSeparator;
  app::WindowOptions options;
  // Without --database the window takes the key "Database" of its settings file.
  if (command.databaseGiven) options.connectionString = command.connectionString;
  const std::unique_ptr<TForm1> window = app::OpenMainWindow(std::move(options));
  if (!window) return 1;
  window->show();
  return QApplication::exec();
}
