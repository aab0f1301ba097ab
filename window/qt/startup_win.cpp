/*
 * Only the answer needs work here; Qt's message handler stays untouched.
 */
#include "window/qt/startup.h"

#include "platform/windows/console_utf8.h"

void PrepareToAnswer() { AttachParentConsole(); }

void HoldMessagesWhileQtStarts(int, char*[]) {}

void PassHeldMessages() {}
