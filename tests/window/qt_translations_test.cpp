#include "qt/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "tests/window/window_test_support.h"

namespace {

TEST(QtTranslationsTest, QtsOwnDialogsSpeakRussian) {
  QTranslator translator;
  ASSERT_TRUE(LoadQtRussian(translator));
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

  // The file dialog's texts, as it asks for them (building one would start
  // its folder-reading thread for nothing).
  EXPECT_EQ(Q("Типы файлов:"), QFileDialog::tr("Files of type:"));
  EXPECT_EQ(Q("&Открыть"), QFileDialog::tr("&Open"));

  QMessageBox box(QMessageBox::Warning, QStringLiteral("Besedka"), QString(), QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(Q("Отмена"), box.button(QMessageBox::Cancel)->text());
  QCoreApplication::removeTranslator(&translator);
}

}  // namespace
