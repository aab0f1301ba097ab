/*
 * Loads Qt's Russian texts from the first folder that has them and sets the process-wide default
 * locale; installing the translator is left to the caller.
 */
#include "qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

bool LoadQtRussian(QTranslator& translator) {
  const QString folders[] = {
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
  };
  for (const QString& folder : folders) {
    if (translator.load(QStringLiteral("qtbase_ru"), folder)) return true;
  }
  return false;
}

void UseRussianFormats() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
