// What differs by platform in the window program's start, before and while
// its QApplication is made; main calls these, on the main thread, in this
// order. One file for each platform, picked by the build.
#ifndef BESEDKA_WINDOW_QT_STARTUP_H_
#define BESEDKA_WINDOW_QT_STARTUP_H_

// Before --help or --version is answered on standard output. On Windows
// the window has no console of its own: the answer goes to the console of
// cmd or whatever started it (AttachParentConsole). Elsewhere nothing.
void PrepareToAnswer();

// Just before the QApplication is made from argc and argv. Where no display
// can be reached Qt cannot start its platform and ends the program by
// abort, after several lines of its own about plugins; on Linux its
// messages are held back from here on, and a fatal one ends the program
// with one line on stderr saying what is missing (the platform asked for by
// -platform or QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY as they are)
// and status 1. On Windows Qt's own message box is kept: a program without
// a console has nowhere else to say it.
void HoldMessagesWhileQtStarts(int argc, char* argv[]);

// Once the QApplication stands: the messages held back are passed on, as
// Qt would have shown them, and Qt's messages go their usual way again.
void PassHeldMessages();

#endif  // BESEDKA_WINDOW_QT_STARTUP_H_
