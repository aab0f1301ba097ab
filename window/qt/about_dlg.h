// CAboutDlg: the About box, a picture, the version and a "Закрыть" button. Modal, on the
// window's thread.
#ifndef BESEDKA_WINDOW_QT_ABOUT_DLG_H_
#define BESEDKA_WINDOW_QT_ABOUT_DLG_H_

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

#endif  // BESEDKA_WINDOW_QT_ABOUT_DLG_H_
