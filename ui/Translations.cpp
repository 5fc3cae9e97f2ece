#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace sortbench::ui {

bool InstallQtTranslations(QCoreApplication& Application) {
  // Russian whatever the user's locale: the window's own texts are, and
  // Qt's dialogs format numbers and dates by the default locale.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Qt Widgets' words are in qtbase; Qt Charts and Qt Svg show none of
  // their own and ship no catalogue.
  auto* Translator = new QTranslator(&Application);
  if (!Translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete Translator;
    return false;
  }
  return QCoreApplication::installTranslator(Translator);
}

}  // namespace sortbench::ui
