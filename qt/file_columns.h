// The file dialog's columns in Russian whatever the system's locale: Qt
// formats the sizes and dates there with the system's locale and names a
// folder "Folder" even with its Russian texts loaded.
#ifndef BESEDKA_QT_FILE_COLUMNS_H_
#define BESEDKA_QT_FILE_COLUMNS_H_

#include <QIdentityProxyModel>
#include <QString>
#include <QtGlobal>

class QFileDialog;

// A size as a Russian file list shows it: "34 байт", "53,6 КБ", "1,2 МБ".
QString RussianFileSize(qint64 bytes);

// Sits between a QFileDialog and its file system model: the size, type and
// date columns in Russian, everything else as the model gives it.
class CRussianFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

// Gives a Qt file dialog (not a native one, which speaks the system's
// language) the Russian columns, wide enough for their texts.
void UseRussianFileColumns(QFileDialog& dialog);

#endif  // BESEDKA_QT_FILE_COLUMNS_H_
