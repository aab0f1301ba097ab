// Text at the Qt edge: the program keeps Windows-1251 bytes, Qt shows and
// takes QString.
#ifndef BESEDKA_QT_QT_TEXT_H_
#define BESEDKA_QT_QT_TEXT_H_

#include <QString>
#include <string>
#include <string_view>

QString QtFromWin(std::string_view win);

// Characters Windows-1251 lacks (typed or pasted by the user) become "?".
std::string WinFromQt(const QString& text);

#endif  // BESEDKA_QT_QT_TEXT_H_
