/*
 * Converts text between Windows-1251 and Qt's strings, going through UTF-8 in both directions.
 */
#include "qt/qt_text.h"

#include <QStringView>

#include "engine/cp1251.h"

QString QtFromWin(std::string_view win) {
  const std::string utf8 = WinToUtf8(win);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string WinFromQt(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  const QByteArray utf8 = text.toUtf8();
  std::string_view rest(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  while (!rest.empty()) {
    std::string converted;
    std::size_t bad = 0;
    // On failure, converted holds the text before the offending character, and bad is that
    // character's offset in rest.
    if (Utf8ToWin(rest, &converted, &bad)) {
      out += converted;
      break;
    }
    out += converted;
    out += '?';
    // Skip the one offending character: its lead byte and continuation bytes.
    std::size_t next = bad + 1;
    while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
    // With "a", a three-byte character and "b", next is 4, so "b" starts the next round.
    rest.remove_prefix(next);
  }
  return out;
}
