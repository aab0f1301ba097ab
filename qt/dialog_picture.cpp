#include "qt/dialog_picture.h"

#include <QLabel>
#include <QPixmap>
#include <QRect>

QLabel* AddDialogPicture(QWidget* parent, const QRect& rect, const QPixmap& picture) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("picture"));
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setPixmap(picture);
  // Dialog units follow the font, the bitmap's pixels do not: with a font
  // taller than the one the template was drawn for, the rectangle would cut
  // the picture's lower part off.
  const int frame = 2 * label->frameWidth();
  const QSize whole = picture.deviceIndependentSize().toSize() + QSize(frame, frame);
  label->setGeometry(QRect(rect.topLeft(), rect.size().expandedTo(whole)));
  return label;
}

QSize DialogSizeAround(QSize size, const QLabel& picture, const DialogUnits& du) {
  const QRect area = picture.geometry();
  return size.expandedTo(QSize(area.right() + 1 + du.X(1), area.bottom() + 1 + du.Y(1)));
}
