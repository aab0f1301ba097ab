/*
 * Puts a proxy model in front of a file dialog's file system model and rewrites the text of its
 * size, type and date columns in Russian. The views ask the proxy's data, which reads the raw size
 * or time from the source model and formats it with one shared Russian locale. Other requests pass
 * to the base class.
 */
#include "qt/file_columns.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>
#include <cstddef>
#include <iterator>

#include "engine/cp1251.h"
#include "qt/qt_text.h"

namespace {

// QFileSystemModel's columns.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

const QLocale& Russian() {
  static const QLocale locale(QLocale::Russian, QLocale::Russia);
  return locale;
}

}  // namespace

QString RussianFileSize(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 ").arg(bytes) + QtFromWin(Win("байт"));
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so 2048 ТБ stays in ТБ; 1536 bytes skip the loop and give "1,5 КБ".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return Russian().toString(value, 'f', 1) + QLatin1Char(' ') + QtFromWin(Win(kUnits[unit]));
}

QVariant CRussianFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (files == nullptr || role != Qt::DisplayRole) return QIdentityProxyModel::data(index, role);
  // The source model's calls need its own index, not the proxy's.
  const QModelIndex source = mapToSource(index);
  switch (index.column()) {
    case kSizeColumn:
      return files->isDir(source) ? QString() : RussianFileSize(files->size(source));
    case kTypeColumn:
      // Files break out to the model's own type text.
      if (files->isDir(source)) return QtFromWin(Win("Папка"));
      break;
    case kDateColumn:
      return Russian().toString(files->lastModified(source), QLocale::ShortFormat);
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

void UseRussianFileColumns(QFileDialog& dialog) {
  // The dialog is the parent and deletes the proxy.
  dialog.setProxyModel(new CRussianFileColumns(&dialog));
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // The name takes what the others leave.
    details->header()->setStretchLastSection(false);
    details->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    for (int column : {kSizeColumn, kTypeColumn, kDateColumn})
      details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}
