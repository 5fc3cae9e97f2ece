#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace sortbench::ui {

bool InstallQtTranslations(QCoreApplication& Application) {
  // Russian whatever the user's locale: the window's own texts are.
  auto* Translator = new QTranslator(&Application);
  if (!Translator->load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete Translator;
    return false;
  }
  return QCoreApplication::installTranslator(Translator);
}

}  // namespace sortbench::ui
