// Driving the real shell from inside its own event loop. A test builds a
// script of steps; each waits until its condition holds and then acts (with
// Qt Test's checks, which end the step on failure). A timer runs the steps
// while the viewer's loop runs, between frames, or, for steps made with
// during(), in the middle of a frame while the abort poll lets Qt dispatch.
// Steps may open modal dialogs: later steps then run from the dialog's own
// loop.
#pragma once
#include "linux/qt_viewer.h"
#include "model/splat_model.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// The menu action at a path of item texts, or null.
inline QAction* menuAction(QtViewer& v, const QStringList& path) {
    QList<QAction*> actions = v.mainWindow()->menuBar()->actions();
    QAction* found = nullptr;
    for (const QString& text : path) {
        found = nullptr;
        for (QAction* a : actions)
            if (a->text() == text) found = a;
        if (!found) return nullptr;
        if (found->menu()) actions = found->menu()->actions();
    }
    return found;
}
// The same for texts joined by '/', such as "&Options/&Shiny".
inline QAction* menuAction(QtViewer& v, const QString& path) { return menuAction(v, path.split('/')); }

// A part of the status bar, by its object name.
inline QLabel* statusPart(QtViewer& v, const char* name) { return v.mainWindow()->findChild<QLabel*>(name); }

class ViewerScript {
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    explicit ViewerScript(QtViewer* viewer) : viewer_(viewer) {}

    // Waits between frames until `ready` holds, then acts.
    ViewerScript& then(const char* what, Condition ready, Action act) {
        steps_.push_back({what, std::move(ready), std::move(act), false});
        return *this;
    }
    ViewerScript& then(const char* what, Action act) { return then(what, nullptr, std::move(act)); }
    // Acts inside a frame, from the abort poll, once `ready` holds.
    ViewerScript& during(const char* what, Condition ready, Action act) {
        steps_.push_back({what, std::move(ready), std::move(act), true});
        return *this;
    }

    // Runs the viewer until the last step has acted and the viewer has quit
    // (the script quits it when the steps have not).
    void run(int stepTimeoutMs = 60000) {
        timeoutMs_ = stepTimeoutMs;
        clock_.start();
        scheduleTick();
        viewer_->run();
        stopped_ = true;
        if (next_ < steps_.size() && !QTest::currentTestFailed())
            QTest::qFail(("the viewer quit before the step: " + steps_[next_].what).c_str(), __FILE__, __LINE__);
    }

private:
    struct Step {
        std::string what;
        Condition ready;
        Action act;
        bool inFrame;
    };

    // Each tick asks for the next before it acts, so that an action held in
    // a modal dialog's loop does not hold the script (a timer never
    // interrupts its own slot).
    void scheduleTick() {
        if (!stopped_) QTimer::singleShot(5, &context_, [this] { tick(); });
    }

    void tick() {
        scheduleTick();
        if (QTest::currentTestFailed() || next_ == steps_.size()) {
            viewer_->quit();
            return;
        }
        const Step& s = steps_[next_];
        if (s.inFrame != viewer_->inFrame()) return;
        if (s.ready && !s.ready()) {
            if (clock_.elapsed() > timeoutMs_) {
                QTest::qFail(("timed out waiting for: " + s.what).c_str(), __FILE__, __LINE__);
                viewer_->quit();
            }
            return;
        }
        next_++;
        clock_.restart();
        s.act();
    }

    QtViewer* viewer_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool stopped_ = false;
    QObject context_;  // pending ticks go with the script
    QElapsedTimer clock_;
    qint64 timeoutMs_ = 60000;
};

// Message boxes as they were shown, each closed with OK once seen.
struct ShownBox {
    QString title, text;
    QMessageBox::Icon icon;
};

class BoxCloser {
public:
    BoxCloser() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            box->accept();
        });
        timer_.start();
    }
    std::vector<ShownBox> boxes;

private:
    QTimer timer_;
};

// The status texts as the viewer core put them, and how each frame ended.
class RecordingViewer : public QtViewer {
public:
    struct FrameEnd {
        bool aborted;
        float threshold;
        int keptEvents;
    };
    explicit RecordingViewer(const ViewOptions& options) : QtViewer(options) {}
    std::vector<std::string> activities, stats;
    std::vector<FrameEnd> frameEnds;

    void showActivity(const char* text) override {
        if (activities.empty() || activities.back() != text) activities.push_back(text);
        QtViewer::showActivity(text);
    }
    void showStats(const char* text) override {
        stats.push_back(text);
        QtViewer::showStats(text);
    }
    void endDriverFrame(bool aborted) override {
        frameEnds.push_back({aborted, model ? model->threshold : 0.0f, keptEvents()});
        QtViewer::endDriverFrame(aborted);
    }
    // Refinement is complete and nothing is left to draw.
    bool resting() const {
        return model && !model->canRefine() && refining && !redrawPending() && !inFrame() &&
               refinementBar != OverlayState::Shown && lightIndicator != OverlayState::Shown;
    }
};

inline ViewOptions optionsFor(const QString& model, int driver = 0, int width = 640, int height = 480) {
    ViewOptions o;
    o.modelPath = model.toStdString();
    o.driver = driver;
    o.width = width;
    o.height = height;
    // All given, as on a command line: the settings of earlier tests don't count.
    o.hasWidth = o.hasHeight = o.hasDriver = true;
    return o;
}

// The input events (and close requests) that reached a window's handlers,
// with how many frames had ended by then and whether one was being drawn.
class InputLog : public QObject {
public:
    struct Entry {
        QEvent::Type type;
        size_t framesEnded;
        bool inFrame;
    };
    explicit InputLog(RecordingViewer* viewer) : viewer_(viewer) {}
    void watch(QObject* target) { target->installEventFilter(this); }
    std::vector<Entry> entries;
    int count(QEvent::Type type) const {
        int n = 0;
        for (const Entry& e : entries) n += e.type == type;
        return n;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Close:
            entries.push_back({event->type(), viewer_->frameEnds.size(), viewer_->inFrame()});
            break;
        default:
            break;
        }
        return false;
    }

private:
    RecordingViewer* viewer_;
};
