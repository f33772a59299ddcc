// The two windows of LumvekView: the main window with menus and status bar,
// and the drawing area inside it, an OpenGL window of its own. Both only
// hand their events to the shell.
#pragma once
#include <QMainWindow>
#include <QWindow>

class QDropEvent;
class QMimeData;
class QtViewer;

class DrawingArea : public QWindow {
public:
    explicit DrawingArea(QtViewer* shell);

protected:
    bool event(QEvent* event) override;

private:
    QtViewer* shell_;
};

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(QtViewer* shell);
    // The single model or scan file a drag carries, or an empty text.
    static QString droppedModel(const QMimeData* data);
    // Accepts a drag that carries one; at the drop, posts its opening to
    // `window` for the loop, as the drop must be answered at once.
    static void takeDrop(QDropEvent* event, QObject* window);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QtViewer* shell_;
};
