// A private X server for one test program: Xvfb on a display number it
// picks itself, with DISPLAY pointing at it, stopped by its process id when
// the session ends. It also ends when the test program dies.
#pragma once
#include <QTest>

#include <sys/types.h>

#include <string>

class XvfbSession {
public:
    explicit XvfbSession(int width = 1600, int height = 1200);
    ~XvfbSession();
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

private:
    pid_t pid_ = -1;
    std::string display_, error_;
    std::string runtimeFolder_;  // Qt's private runtime folder for the test
    std::string homeFolder_;     // its settings and model cache
    friend int startTestDisplay(XvfbSession& session);
};

// A test program's start under its own X server, for a main function:
// returns 0 and sets the environment Qt needs (with XDG_CONFIG_HOME and
// XDG_CACHE_HOME in a folder of its own), or prints why not and returns 1.
int startTestDisplay(XvfbSession& session);

// The main function of a Qt Test program with windows: `App` (QApplication
// or QCoreApplication) on a private X server, running the tests of `Test`.
template <class Test, class App>
int runTestsOnOwnDisplay(int argc, char** argv);

// Keeps every library loaded now mapped until the process ends. Mesa
// unloads its OpenGL driver when Qt closes the display; what the driver
// keeps for good would then look like leaks of no library at all to the
// leak checker. Called before the QApplication goes.
void keepLibrariesLoaded();

template <class Test, class App>
int runTestsOnOwnDisplay(int argc, char** argv) {
    XvfbSession xvfb;
    if (startTestDisplay(xvfb) != 0) return 1;
    App app(argc, argv);
    Test test;
    const int status = QTest::qExec(&test, argc, argv);
    keepLibrariesLoaded();
    return status;
}
