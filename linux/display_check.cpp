/*
 * Finds out by real connection attempts whether a window can be opened, before Qt is started.
 * windowSystemAnswers splits QT_QPA_PLATFORM into plugin names and asks them in order; the first
 * that answers ends the search. Each probe closes its connection again and fills in its reason
 * only on failure.
 */
#include "linux/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives an unset variable as an empty string; *set tells the two apart.
std::string environment(const char* name, bool* set) {
    const char* value = std::getenv(name);
    *set = value != nullptr;
    return value ? value : "";
}

bool xServerAnswers(std::string* reason) {
    bool set = false;
    const std::string display = environment("DISPLAY", &set);
    if (display.empty()) {
        *reason = set ? "DISPLAY is empty" : "DISPLAY is not set";
        return false;
    }
    // xcb_connect returns a connection object even when it fails, so the failure has to be asked
    // of that object.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection that failed
    if (!answers) *reason = "no X server answers at " + display;
    return answers;
}

bool compositorAnswers(std::string* reason) {
    bool set = false;
    const std::string name = environment("WAYLAND_DISPLAY", &set);
    if (name.empty()) {
        *reason = "WAYLAND_DISPLAY is not set";
        return false;
    }
    bool runtimeSet = false;
    // "wayland-0" is looked up in XDG_RUNTIME_DIR; an absolute name is the socket's path itself.
    const std::string path = name[0] == '/' ? name : environment("XDG_RUNTIME_DIR", &runtimeSet) + "/" + name;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    bool answers = false;
    // The strict comparison leaves room for the closing null: of Linux's 108 bytes, a path may
    // fill 107. A longer one counts as no answer.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        answers = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
    }
    if (!answers) *reason = "no Wayland compositor answers at " + name;
    return answers;
}

// The plugin names of a QT_QPA_PLATFORM value such as "wayland;xcb" or
// "xcb:option=value".
std::vector<std::string> platformNames(const std::string& value) {
    std::vector<std::string> names;
    size_t start = 0;
    // With <= the empty entry after a final ';' is read too, and then start passes the size and
    // ends the loop. "wayland;xcb:a=b" gives "wayland" and "xcb"; an empty value gives no names,
    // which makes the caller use its default pair.
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        const std::string entry = value.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

}  // namespace

bool windowSystemAnswers(std::string* reason) {
    bool set = false;
    std::vector<std::string> names = platformNames(environment("QT_QPA_PLATFORM", &set));
    if (names.empty()) names = {"xcb", "wayland"};
    std::string first;  // the reason of the first one asked, the one Qt would try first
    for (const std::string& name : names) {
        std::string why;
        if (name == "xcb") {
            if (xServerAnswers(&why)) return true;
        } else if (name.compare(0, 7, "wayland") == 0) {
            if (compositorAnswers(&why)) return true;
        } else {
            return true;  // off-screen, a framebuffer, VNC...: Qt's own to find
        }
        if (first.empty()) first = why;
    }
    *reason = first;
    return false;
}
