/*
 * Turns the Qt events of the main window and the drawing area into calls on the QtViewer both
 * point to, and keeps no state besides that pointer. Keys can arrive at either window and go
 * through the same keyPressed; a key it declines falls back to Qt's own handling. Drags over
 * either window meet in takeDrop, which answers at once and, at the drop, posts an OpenFileEvent.
 * The event loop later brings that to MainWindow::event, where the model is opened.
 */
#include "linux/qt_windows.h"

#include "linux/qt_event_queue.h"
#include "linux/qt_viewer.h"
#include "linux/scan_files.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

DrawingArea::DrawingArea(QtViewer* shell) : shell_(shell) { setSurfaceType(QSurface::OpenGLSurface); }

bool DrawingArea::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        shell_->pointerEvent(static_cast<QMouseEvent*>(e));
        return true;
    case QEvent::MouseButtonDblClick:
        return true;  // its press has come as a press already
    case QEvent::Wheel:
        shell_->wheelEvent(static_cast<QWheelEvent*>(e));
        return true;
    case QEvent::KeyPress:
        if (shell_->keyPressed(static_cast<QKeyEvent*>(e))) return true;
        break;
    case QEvent::Expose:
        shell_->drawingAreaExposed();
        return true;
    case QEvent::Resize:
        // Unlike an expose, a resize also goes on to QWindow's own handling.
        shell_->drawingAreaResized();
        break;
    // The three drag events can share one cast, since Qt derives the enter and move events from
    // QDropEvent.
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // A drag over the drawing area comes to its own native window.
        MainWindow::takeDrop(static_cast<QDropEvent*>(e), shell_->mainWindow());
        return true;
    default:
        break;
    }
    return QWindow::event(e);
}

MainWindow::MainWindow(QtViewer* shell) : shell_(shell) { setAcceptDrops(true); }

bool MainWindow::event(QEvent* e) {
    if (e->type() == OpenFileEvent::type()) {
        shell_->openModel(static_cast<OpenFileEvent*>(e)->path);
        return true;
    }
    return QMainWindow::event(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The window goes with the viewer, once the loop has ended.
    e->ignore();
    shell_->quit();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    if (!shell_->keyPressed(e)) QMainWindow::keyPressEvent(e);
}

QString MainWindow::droppedModel(const QMimeData* data) {
    // One file only: two dragged together are refused, not opened in turn.
    if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return QString();
    const QString path = url.toLocalFile();
    return scanKindOf(QFile::encodeName(path).toStdString()) == ScanKind::Unknown ? QString() : path;
}

void MainWindow::takeDrop(QDropEvent* e, QObject* window) {
    const QString path = droppedModel(e->mimeData());
    if (path.isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // Enter and move events only answer whether a drop would be taken; postEvent owns the new
    // event and deletes it after delivery.
    if (e->type() == QEvent::Drop) QCoreApplication::postEvent(window, new OpenFileEvent(path));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) { takeDrop(e, this); }

void MainWindow::dragMoveEvent(QDragMoveEvent* e) { takeDrop(e, this); }

void MainWindow::dropEvent(QDropEvent* e) { takeDrop(e, this); }
