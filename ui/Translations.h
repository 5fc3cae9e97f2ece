// Qt's own texts (the file dialog's labels, the standard buttons) in
// Russian, like the rest of the window.
#pragma once

class QCoreApplication;

namespace sortbench::ui {

// Makes Russian the default locale, loads Qt's Russian translations from
// Qt's translations folder and installs them in Application. False when
// they are not installed (Qt's words then stay English).
bool InstallQtTranslations(QCoreApplication& Application);

}  // namespace sortbench::ui
