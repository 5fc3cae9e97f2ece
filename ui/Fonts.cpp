#include "ui/Fonts.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

#include "ui/FormLayout.h"

namespace sortbench::ui {

namespace {

// Where Debian's fonts-wine puts its Tahoma; fontconfig does not scan it.
constexpr const char* kWineTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

// The closest Debian faces with Cyrillic: the condensed face keeps Tahoma's
// narrow width, so the two-line labels still fit their boxes.
constexpr const char* kTahomaStandIn = "DejaVu Sans Condensed";
constexpr const char* kVerdanaStandIn = "DejaVu Sans";

}  // namespace

void SetupFonts() {
  if (QFile::exists(QString::fromUtf8(kWineTahomaFile))) {
    QFontDatabase::addApplicationFont(QString::fromUtf8(kWineTahomaFile));
  }
  QFont::insertSubstitution(QString::fromUtf8(kFormFontFamily), QString::fromUtf8(kTahomaStandIn));
  QFont::insertSubstitution(QString::fromUtf8(kMemoFontFamily), QString::fromUtf8(kVerdanaStandIn));
  QFont FormFont(QString::fromUtf8(kFormFontFamily));
  FormFont.setPixelSize(kFormFontPixels);
  QApplication::setFont(FormFont);
}

}  // namespace sortbench::ui
