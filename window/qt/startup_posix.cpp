/*
 * Keeps Qt's messages in memory while the QApplication is made, then replays them in their order.
 * HoldMessagesWhileQtStarts composes the failure line and installs the handler; a fatal message
 * prints that line and ends the program, dropping whatever was held. Otherwise PassHeldMessages
 * puts the earlier handler back and empties the list. The globals carry this state between the two
 * calls.
 */
#include "window/qt/startup.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::vector<HeldMessage> g_heldMessages;
QtMessageHandler g_passMessagesTo = nullptr;
std::string g_noWindowLine;

// A fatal message while the QApplication is made means Qt could not start
// its platform; nothing is open yet, so the program ends at once.
void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(g_noWindowLine.c_str(), stderr);
    // _Exit need not flush open streams, so the line is flushed here.
    std::fflush(stderr);
    std::_Exit(1);
  }
  g_heldMessages.push_back({type, context.category ? context.category : "", text});
}

// An empty value counts as unset: DISPLAY= gives "DISPLAY unset".
std::string Described(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value ? std::string(variable) + '=' + value : std::string(variable) + " unset";
}

std::string NoWindowLine(int argc, char* argv[]) {
  std::string platform;
  // Stops one short of the end so that argv[i + 1] exists; the last -platform given wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      platform = argv[i + 1];
    }
  }
  if (platform.empty() && std::getenv("QT_QPA_PLATFORM")) platform = std::getenv("QT_QPA_PLATFORM");
  const std::string displays = " (" + Described("DISPLAY") + ", " + Described("WAYLAND_DISPLAY") + ")";
  if (!platform.empty()) {
    return "besedka: cannot open the window: the Qt platform \"" + platform + "\" cannot be started" +
           displays + "\n";
  }
  return "besedka: cannot open the window: no display can be reached" + displays +
         "; besedka-bot takes part in a chat without one\n";
}

}  // namespace

// The summary and the version go to standard output as they stand.
void PrepareToAnswer() {}

void HoldMessagesWhileQtStarts(int argc, char* argv[]) {
  g_noWindowLine = NoWindowLine(argc, argv);
  g_passMessagesTo = qInstallMessageHandler(HoldStartupMessage);
}

void PassHeldMessages() {
  // Restored before the replay, so a message raised meanwhile cannot grow the list being walked.
  qInstallMessageHandler(g_passMessagesTo);
  for (const HeldMessage& m : g_heldMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
    if (g_passMessagesTo) g_passMessagesTo(m.type, context, m.text);
  }
  g_heldMessages.clear();
}
