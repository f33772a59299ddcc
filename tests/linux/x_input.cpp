/*
 * Fakes pointer, button and key input on an X server with XTest, and finds or closes top-level
 * windows with plain Xlib requests. The methods share one connection, opened by the constructor
 * and used without a further check, so a caller asks ok() first. The id that findWindow returns is
 * what requestClose takes.
 */
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace {

// A window can vanish between the listing of the windows and a question
// about it (its program just quit); such an error is no failure here.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XInput::XInput() : display_(XOpenDisplay(nullptr)) {}

XInput::~XInput() {
    if (display_) XCloseDisplay(display_);
}

void XInput::moveTo(QPoint p) {
    XTestFakeMotionEvent(display_, -1, p.x(), p.y(), CurrentTime);
    XSync(display_, False);
}

void XInput::button(int number, bool down) {
    XTestFakeButtonEvent(display_, (unsigned)number, down, CurrentTime);
    XSync(display_, False);
}

void XInput::key(const char* keysymName) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

unsigned long XInput::findWindow(const char* title, QPoint* centre) {
    // Errors from earlier requests reach the former handler here, before it is replaced.
    XSync(display_, False);
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignoreXError);
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) {
        XSetErrorHandler(previous);
        return 0;
    }
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        char* name = nullptr;
        if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
        if (XFetchName(display_, children[i], &name) && name && std::strcmp(name, title) == 0) {
            // A child of the root has its position on the screen: x 100 and width 300 give a
            // centre of 250.
            found = children[i];
            *centre = QPoint(a.x + a.width / 2, a.y + a.height / 2);
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    // Errors still on their way must arrive while ignoreXError is set; Xlib's default handler
    // would end the program.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return found;
}

void XInput::requestClose(unsigned long window) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(display_, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &e);
    XSync(display_, False);
}
