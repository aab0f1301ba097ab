/*
 * Builds the whole About box in its constructor, placing the controls in dialog units that are
 * converted to pixels through the dialog's font.
 */
#include "window/qt/about_dlg.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "docs/man/help_text.h"
#include "engine/cp1251.h"
#include "qt/dialog_picture.h"
#include "qt/dialog_units.h"
#include "qt/qt_text.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QtFromWin(Win("О программе")));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  // The units are taken from the font, so setFont has to come first.
  const DialogUnits du(font());

  const QLabel* picture =
      AddDialogPicture(this, du.Rect(1, 1, 47, 148), QPixmap(QStringLiteral(":/res/bitmap141.bmp")));
  setFixedSize(DialogSizeAround(du.Size(256, 150), *picture, du));

  auto* version = new QLabel(QStringLiteral("Besedka %1").arg(QLatin1String(kBesedkaVersion)), this);
  version->setObjectName(QStringLiteral("version"));
  version->setGeometry(du.Rect(58, 8, 190, 10));

  auto* close = new QPushButton(QtFromWin(Win("Закрыть")), this);
  close->setObjectName(QStringLiteral("1"));
  close->setGeometry(du.Rect(205, 133, 50, 16));
  // Enter presses this button and ends the dialog as accepted; Escape still goes through QDialog's
  // own reject.
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}
