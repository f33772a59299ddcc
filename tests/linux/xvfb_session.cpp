/*
 * Starts Xvfb as a child process and readies the process environment for Qt. The constructor
 * forks, waits on a pipe for the display number and keeps either that number or an error text.
 * startTestDisplay then turns a working session into environment variables and temporary folders,
 * whose paths it leaves in the session for the destructor to clean up. It has to run before the
 * application object is constructed, because Qt reads the variables then.
 */
#include "xvfb_session.h"

#include <QDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

XvfbSession::XvfbSession(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        // -displayfd: Xvfb takes the first free display and writes its number there once it is ready.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", (char*)nullptr);
        // Reached only when exec fails. _exit skips the exit handlers and buffered output
        // inherited from the parent, and the pipe end closes with the child.
        _exit(127);
    }
    // The parent's copy of the write end must go, or a server that died early would cost the whole
    // 20-second poll instead of giving end of file at once.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error_ = "can't start Xvfb";
        return;
    }
    // Kept even if no number arrives, so that the destructor still stops and reaps the child.
    pid_ = pid;
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + number;
}

XvfbSession::~XvfbSession() {
    if (!runtimeFolder_.empty()) rmdir(runtimeFolder_.c_str());
    if (!homeFolder_.empty()) QDir(QString::fromStdString(homeFolder_)).removeRecursively();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
}

int startTestDisplay(XvfbSession& session) {
    if (!session.ok()) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    setenv("DISPLAY", session.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt wants a private runtime folder; the test gets its own.
    char runtime[] = "/tmp/lumvek-xdg-XXXXXX";
    // mkdtemp fills in the X's in place and creates the folder with mode 0700, the private access
    // Qt asks for.
    if (mkdtemp(runtime)) {
        session.runtimeFolder_ = runtime;
        setenv("XDG_RUNTIME_DIR", runtime, 1);
    }
    // Settings and the model cache of its own, so that a test neither reads
    // the user's nor leaves anything behind.
    char home[] = "/tmp/lumvek-home-XXXXXX";
    if (mkdtemp(home)) {
        session.homeFolder_ = home;
        setenv("XDG_CONFIG_HOME", (session.homeFolder_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (session.homeFolder_ + "/cache").c_str(), 1);
    }
    std::printf("Xvfb on display %s\n", session.display().c_str());
    return 0;
}

void keepLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // The main program is listed with an empty name and is skipped. RTLD_NOLOAD maps
            // nothing new; it only lets RTLD_NODELETE be added to a library that is already there.
            if (info->dlpi_name && *info->dlpi_name) dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
