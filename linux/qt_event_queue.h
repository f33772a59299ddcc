// The viewer's event queue over Qt's. Between frames Qt delivers events as
// usual. During a frame the abort poll lets Qt dispatch what is waiting,
// but an application-wide filter takes every input event (and a close, an
// expose or a resize of the drawing area, and an opened file) before it
// reaches its handler and keeps a copy; paints of the widgets and Qt's own
// timers are served at once. After the frame the copies are delivered to
// their receivers first, in the order taken, so every input event is
// handled exactly once and after the frame. A click, a drop or closing the
// window ends the frame (through the viewer's abort poll).
#pragma once
#include "viewer/event_queue.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>

class QtViewer;

// A file to open as File/Open does, posted by a drop on the main window:
// a drop must be answered at once, but the opening waits for the frame.
class OpenFileEvent : public QEvent {
public:
    static QEvent::Type type();
    explicit OpenFileEvent(const QString& file) : QEvent(type()), path(file) {}
    OpenFileEvent* clone() const override { return new OpenFileEvent(*this); }
    QString path;
};

class QtEventQueue : public QObject, public EventQueue {
public:
    explicit QtEventQueue(QtViewer* shell);
    ~QtEventQueue() override;

    bool deliverPending() override;
    bool waitAndDeliver() override;
    bool redrawPending() override;
    void clearRedraw() override;
    bool minimized() override;
    void makeContextCurrent() override;
    PolledEvent takeForAbortPoll() override;
    void returnKeptEvents() override;

    int keptCount() const { return (int)kept_.size(); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    struct Kept {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
        PolledEvent kind;
    };
    bool keeps(QObject* receiver, const QEvent* event) const;
    PolledEvent classify(QObject* receiver, const QEvent* event) const;
    void deliverReturned();

    QtViewer* shell_;
    bool capturing_ = false;
    std::deque<Kept> kept_;      // taken during the current frame
    size_t reported_ = 0;        // how many of them the poll has seen
    std::deque<Kept> returned_;  // handed back, delivered before anything newer
};
