// Dialog units: positions and sizes of the dialogs' controls are given in
// units of the dialog font (a quarter of its average character width
// horizontally, an eighth of its height vertically), so the layout scales
// with the font.
#ifndef BESEDKA_QT_DIALOG_UNITS_H_
#define BESEDKA_QT_DIALOG_UNITS_H_

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const { return units * m_baseX / 4; }
  int Y(int units) const { return units * m_baseY / 8; }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

 private:
  int m_baseX;
  int m_baseY;
};

#endif  // BESEDKA_QT_DIALOG_UNITS_H_
