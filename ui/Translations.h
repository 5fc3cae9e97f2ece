// Qt's own texts (the file dialog's labels, the standard buttons) in
// Russian, like the rest of the window.
#pragma once

class QCoreApplication;

namespace sortbench::ui {

// Loads Qt's Russian translations from Qt's translations folder and
// installs them in Application. False when they are not installed (Qt then
// speaks English).
bool InstallQtTranslations(QCoreApplication& Application);

}  // namespace sortbench::ui
