// Qt's own texts (the buttons, labels and messages of the file dialog and
// the message boxes) in Russian, to match the program's own texts, which
// are Russian whatever the system's language.
#ifndef BESEDKA_QT_QT_TRANSLATIONS_H_
#define BESEDKA_QT_QT_TRANSLATIONS_H_

class QTranslator;

// Loads Qt's Russian translation into translator: from Qt's translations
// folder, else from a "translations" folder beside the program (where a
// deployment without a system Qt puts it). False when neither holds it;
// Qt's texts then stay in English. Needs the QCoreApplication.
bool LoadQtRussian(QTranslator& translator);

// Makes Russian the locale Qt formats numbers, dates and file types with,
// whatever the system's locale: the program's own texts are Russian.
void UseRussianFormats();

#endif  // BESEDKA_QT_QT_TRANSLATIONS_H_
