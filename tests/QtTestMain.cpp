// The window's test program: GoogleTest inside one application object, drawn
// offscreen unless the caller chose a platform, with private runtime,
// settings and cache folders so no test touches the user's. Like the
// program, it is its own measuring worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lab/worker/WorkerMain.h"
#include "lab/worker/WorkerProcess.h"
#include "tests/TempDir.h"
#include "ui/Fonts.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], sortbench::lab::kWorkerArgument) == 0) {
    return sortbench::lab::RunWorkerProcess();
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();  // listing needs no display
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const sortbench::test::TTempDir Private;  // made 0700, as a runtime folder must be
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(Private.Path().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Private.File("config")));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(Private.File("cache")));
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Private.File("state")));

  QApplication Application(argc, argv);
  sortbench::ui::SetupFonts();
  return RUN_ALL_TESTS();
}
