// The program: the application object, the main window, the message loop.
#include <QApplication>
#include <cstdlib>
#include <utility>

#include "ui/Fonts.h"
#include "ui/MainForm.h"

int main(int argc, char** argv) {
  using namespace sortbench;
  QApplication Application(argc, argv);
  ui::SetupFonts();

  TFormServices Services;
  // Set only by the end-to-end smoke test, to keep its test series short.
  if (auto Sizes = ParseTestSeriesSizes(std::getenv(kSmokeTestSeriesVariable))) {
    Services.TestSeriesSizes = std::move(*Sizes);
  }
  TForm1 MainWindow(std::move(Services));
  Form1 = &MainWindow;
  MainWindow.show();
  return QApplication::exec();
}
