/*
 * Measures the font once, so that later conversions are integer arithmetic.
 */
#include "qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // A width of 390 gives 15, then 16 / 2 = 8.
  m_baseX = (width / 26 + 1) / 2;  // the average of 52 letters, rounded
  m_baseY = metrics.height();
  if (m_baseX <= 0) m_baseX = 6;
  if (m_baseY <= 0) m_baseY = 13;
}
