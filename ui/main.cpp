// The program: the application object, the main window, the message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lab/record/BuildInfo.h"
#include "lab/worker/WorkerMain.h"
#include "lab/worker/WorkerProcess.h"
#include "platform/Process.h"
#include "ui/Fonts.h"
#include "ui/MainForm.h"
#include "ui/Translations.h"

int main(int argc, char** argv) {
  // A file size limit fails a write (the old file stays) instead of killing us.
  sortbench::platform::IgnoreFileSizeSignal();
  // The window's measuring worker is this program too; it needs no display.
  if (argc >= 2 && std::strcmp(argv[1], sortbench::lab::kWorkerArgument) == 0) {
    return sortbench::lab::RunWorkerProcess();
  }
  // Answered before QApplication exists, so it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", sortbench::lab::VersionLine("sortbench").c_str());
    return 0;
  }
  using namespace sortbench;
  QApplication Application(argc, argv);
  ui::SetupFonts();
  ui::InstallQtTranslations(Application);

  TFormServices Services;
  Services.CellTimesFile = DefaultCellTimesFile();
  // Set only by the end-to-end smoke test, to keep its test series short.
  if (auto Sizes = ParseTestSeriesSizes(std::getenv(kSmokeTestSeriesVariable))) {
    Services.TestSeriesSizes = std::move(*Sizes);
  }
  TForm1 MainWindow(std::move(Services));
  Form1 = &MainWindow;
  MainWindow.show();
  return QApplication::exec();
}
