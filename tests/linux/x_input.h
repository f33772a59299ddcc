// Input put into the test's X server through the XTest extension, from a
// connection of its own, as the user's devices would put it in: it reaches
// the viewer through the X server and Qt's real queue.
#pragma once
#include <QPoint>

struct _XDisplay;

class XInput {
public:
    XInput();
    ~XInput();
    bool ok() const { return display_ != nullptr; }
    // Each waits until the server has taken the input.
    void moveTo(QPoint screen);
    void button(int number, bool down);
    void key(const char* keysymName);  // pressed and released, e.g. "a", "Escape"

    // Another program's top-level window by its title: its id, or 0 when
    // none is mapped. `centre` gets the middle of it on the screen.
    unsigned long findWindow(const char* title, QPoint* centre);
    // What a window manager sends when the user closes a window.
    void requestClose(unsigned long window);

    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

private:
    _XDisplay* display_;
};
