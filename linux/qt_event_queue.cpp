#include "linux/qt_event_queue.h"

#include "linux/qt_viewer.h"

#include <QApplication>
#include <QExposeEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWindow>

QEvent::Type OpenFileEvent::type() {
    // Registered once, on first use, so that all events of this class share one number.
    static const QEvent::Type t = (QEvent::Type)QEvent::registerEventType();
    return t;
}

QtEventQueue::QtEventQueue(QtViewer* shell) : shell_(shell) { qApp->installEventFilter(this); }

QtEventQueue::~QtEventQueue() {
    // qApp is null once the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
}

void QtEventQueue::deliverReturned() {
    while (!returned_.empty()) {
        // Taken off the queue before it is sent, so a handler that leads back here can't deliver
        // it twice.
        Kept k = std::move(returned_.front());
        returned_.pop_front();
        // The receiver may have been destroyed since; its event is then dropped. The filter lets
        // this delivery through because capturing_ is off.
        if (k.receiver) QCoreApplication::sendEvent(k.receiver, k.event.get());
    }
}

bool QtEventQueue::deliverPending() {
    deliverReturned();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Without an event loop of Qt's own, objects Qt deletes later are deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !shell_->quitRequested();
}

// An open popup menu holds the loop here, as a modal menu would: no frame
// is drawn under it and its items answer at once.
bool QtEventQueue::waitAndDeliver() {
    deliverReturned();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!shell_->quitRequested() && QApplication::activePopupWidget());
    return !shell_->quitRequested();
}

bool QtEventQueue::redrawPending() { return shell_->redrawPending(); }

void QtEventQueue::clearRedraw() { shell_->endFrame(); }

bool QtEventQueue::minimized() { return shell_->windowHidden() || QApplication::activePopupWidget(); }

void QtEventQueue::makeContextCurrent() { shell_->beginFrame(); }

PolledEvent QtEventQueue::takeForAbortPoll() {
    // Qt runs again only when each kept event has been reported. If one dispatch keeps three, this
    // call and the next two return them without another dispatch.
    if (reported_ == kept_.size()) {
        capturing_ = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        capturing_ = false;
        // What Qt served just now may have made another context current.
        shell_->resumeFrame();
        if (reported_ == kept_.size()) return PolledEvent::QueueEmpty;
    }
    return kept_[reported_++].kind;
}

// They queue behind events returned earlier and not yet delivered. reported_ indexes kept_, so
// both must be reset together.
void QtEventQueue::returnKeptEvents() {
    for (Kept& k : kept_) returned_.push_back(std::move(k));
    kept_.clear();
    reported_ = 0;
}

bool QtEventQueue::keeps(QObject* receiver, const QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Menu keys arrive as Shortcut events and would otherwise run a command in the middle of a
    // frame.
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::InputMethod:
        return true;
    case QEvent::Close:
        return receiver == shell_->mainWindow();
    case QEvent::Expose:
    case QEvent::Resize:
        return receiver == shell_->drawingArea();
    default:
        return event->type() == OpenFileEvent::type();
    }
}

PolledEvent QtEventQueue::classify(QObject* receiver, const QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
        return PolledEvent::ButtonPress;
    case QEvent::MouseMove:
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton ? PolledEvent::ButtonDrag
                                                                                  : PolledEvent::Other;
    case QEvent::Expose:
        return static_cast<QWindow*>(receiver)->isExposed() ? PolledEvent::Repaint : PolledEvent::Other;
    case QEvent::Close:
        // Closing the window ends the frame at once, as a click does; the
        // viewer quits right after it.
        return PolledEvent::ButtonPress;
    default:
        // A dropped file is the user acting on the window, as a click is.
        return event->type() == OpenFileEvent::type() ? PolledEvent::ButtonPress : PolledEvent::Other;
    }
}

bool QtEventQueue::eventFilter(QObject* receiver, QEvent* event) {
    if (!capturing_ || !keeps(receiver, event)) return false;
    kept_.push_back({receiver, std::unique_ptr<QEvent>(event->clone()), classify(receiver, event)});
    // A close taken here must not let Qt hide the window meanwhile: the
    // copy goes to the window after the frame.
    if (event->type() == QEvent::Close) event->ignore();
    return true;
}
