// The window tests' own main: a QApplication for the widgets, libcurl set up
// before any thread, and the offscreen platform unless a display is asked
// for (test discovery runs the binary without the tests' environment).
#include <gtest/gtest.h>

#include <QApplication>

#include "server/curl_http_get.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CurlGlobalInit();
  return RUN_ALL_TESTS();
}
