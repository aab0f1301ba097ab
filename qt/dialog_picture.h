// The picture control of the dialogs: a bitmap in a sunken frame, shown at
// its own size whatever the dialog font makes of the template's rectangle.
#ifndef BESEDKA_QT_DIALOG_PICTURE_H_
#define BESEDKA_QT_DIALOG_PICTURE_H_

#include <QSize>

#include "qt/dialog_units.h"

class QLabel;
class QPixmap;
class QRect;
class QWidget;

// A label named "picture", owned by parent, at rect (pixels) showing picture
// uncut: the label grows past rect to the right and down where the picture
// with its frame needs more room, and never shrinks below rect.
QLabel* AddDialogPicture(QWidget* parent, const QRect& rect, const QPixmap& picture);

// A dialog's size: size, grown where needed so that picture keeps a margin
// of one dialog unit to its right and below it.
QSize DialogSizeAround(QSize size, const QLabel& picture, const DialogUnits& du);

#endif  // BESEDKA_QT_DIALOG_PICTURE_H_
