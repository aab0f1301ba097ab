#include "qt/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "tests/window/window_test_support.h"

namespace {

TEST(QtTranslationsTest, QtsOwnDialogsSpeakRussian) {
  QTranslator translator;
  ASSERT_TRUE(LoadQtRussian(translator));
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog);
  const QLabel* types = files.findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
  ASSERT_NE(nullptr, types);
  EXPECT_EQ(Q("Типы файлов:"), types->text());
  QStringList buttons;
  for (const QPushButton* button : files.findChildren<QPushButton*>()) buttons << button->text();
  EXPECT_TRUE(buttons.contains(Q("&Открыть"))) << buttons.join(QStringLiteral(", ")).toStdString();

  QMessageBox box(QMessageBox::Warning, QStringLiteral("Besedka"), QString(), QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(Q("Отмена"), box.button(QMessageBox::Cancel)->text());
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
