#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
