// LumvekView: the viewer as a Linux desktop program. It reads its command
// line before it needs a display, so -help and bad options work anywhere.
#include "linux/display_check.h"
#include "linux/qt_viewer.h"
#include "linux/view_options.h"
#include "platform/out_of_memory.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekView");
    ViewOptions options;
    std::string error;
    switch (parseViewOptions(argc, argv, &options, &error)) {
    case ViewParse::Help:
        std::fputs(VIEW_HELP, stdout);
        return 0;
    case ViewParse::Error:
        std::fprintf(stderr, "LumvekView: %s\nTry LumvekView -help.\n", error.c_str());
        return 1;
    case ViewParse::Run:
        break;
    }
    std::string why;
    if (!windowSystemAnswers(&why)) {
        std::fprintf(stderr, "LumvekView: no display to open a window on (%s)\n", why.c_str());
        return 1;
    }
    // The words of the command line are the viewer's own; Qt reads its
    // settings from the environment only.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("LumvekView");
    QtViewer viewer(options);
    if (!viewer.ok()) return 1;
    viewer.run();
    return 0;
}
