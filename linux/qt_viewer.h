// LumvekView's shell: the viewer core in a Qt main window with the menus,
// the two-part status bar and the dialogs, drawing with OpenGL into a
// window of its own inside it. Frames are drawn into one of two off-screen
// buffers; presenting copies the finished one to the window, so the last
// finished picture can be shown again at once whenever the window is
// uncovered, and saved exactly as shown but for the on-screen indicators,
// which a copy taken before they are drawn leaves out.
#pragma once
#include "linux/menu_table.h"
#include "linux/qt_event_queue.h"
#include "linux/view_options.h"
#include "platform/platform.h"
#include "viewer/viewer.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class DrawingArea;
class MainWindow;
class QAction;
class QKeyEvent;
class QLabel;
class QMainWindow;
class QMouseEvent;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QWheelEvent;
class QWindow;

class QtViewer : public Viewer {
public:
    // Needs a QApplication. Makes and shows the main window, then opens the
    // model of the options; a model that fails to open has been reported
    // and the viewer starts without one.
    explicit QtViewer(const ViewOptions& options);
    ~QtViewer() override;
    // False when the window could not get an OpenGL context to draw with
    // (already reported to the user).
    bool ok() const { return ok_; }

    void run() override;
    int32_t viewportWidth() override { return drawWidth_; }
    int32_t viewportHeight() override { return drawHeight_; }
    int32_t viewportX() override { return 0; }
    int32_t viewportY() override { return 0; }
    void requestRedraw() override { redrawPending_ = true; }
    void swapBuffers() override;
    void showActivity(const char* text) override;
    void showStats(const char* text) override;
    void showModelInfo() override;
    bool pollAbort(float elapsed) override { return pollQueueForAbort(queue_, elapsed); }
    void endDriverFrame(bool aborted) override;

    // A menu command (MenuCommand or a drawing method's command).
    void command(int command);
    // The Open command after its dialog; also for dropped files.
    bool openModel(const QString& path);
    // The same for a name as the bytes the system knows it by.
    bool openModelFile(const std::string& path);
    void quit() { quitRequested_ = true; }
    bool quitRequested() const { return quitRequested_; }

    // From the windows.
    void pointerEvent(const QMouseEvent* event);
    void wheelEvent(const QWheelEvent* event);
    // True when the key is one of the viewer's.
    bool keyPressed(const QKeyEvent* event);
    void drawingAreaResized();
    void drawingAreaExposed();

    // The picture on the drawing area: the last finished frame as
    // presented, without the light and refinement indicators; null before
    // the first.
    QImage picture();
    // Writes picture() as a PNG file; false with a message for the user.
    bool savePicture(const std::string& path, QString* error);

    // For the event queue.
    bool redrawPending() const { return redrawPending_; }
    void beginFrame();
    void endFrame();
    bool inFrame() const { return inFrame_; }
    // After the abort poll served other windows: the frame's context and
    // buffer again.
    void resumeFrame();
    bool windowHidden() const;

    QMainWindow* mainWindow() const;
    QWindow* drawingArea() const;
    // Events the abort poll has taken during the current frame.
    int keptEvents() const { return queue_.keptCount(); }

    QtViewer(const QtViewer&) = delete;
    QtViewer& operator=(const QtViewer&) = delete;

private:
    bool createContext();
    bool makeCurrent();
    void buildMenus();
    void syncMenu();
    void setTitle(const std::string& modelPath);
    void setFullscreen(bool on);
    void present();
    void showEmptyPicture();
    void keepPictureWithoutIndicators();
    void openWithDialog();
    void savePictureWithDialog();
    void savePictureByKey();
    void savePictureTo(const std::string& path);
    void chooseFrameRate();
    static void copyImage(void* window, const uint8_t* pixels, int width, int height);

    bool ok_ = false;
    bool quitRequested_ = false;
    bool redrawPending_ = false;
    bool inFrame_ = false;
    bool fullscreen_ = false;
    PointerMode pointerDragMode_ = PointerMode::None;
    int32_t drawWidth_ = 1, drawHeight_ = 1;  // pixels
    std::string filePath_;  // the current model, or the last one tried, as bytes; where Open starts
    std::string activityText_;  // the core's last activity word

    MainWindow* window_ = nullptr;  // owns the drawing area
    DrawingArea* area_ = nullptr;
    QLabel* stats_ = nullptr;
    QLabel* activity_ = nullptr;
    struct MenuItem {
        MenuRow row;
        QAction* action;
    };
    std::vector<MenuItem> menuItems_;

    QOpenGLContext* context_ = nullptr;
    // The frame being drawn and the last one finished.
    std::unique_ptr<QOpenGLFramebufferObject> back_, front_;
    // The same two before the indicators were drawn over them; only when
    // the flags say a frame has such a copy.
    std::unique_ptr<QOpenGLFramebufferObject> plainBack_, plainFront_;
    bool backHasPlain_ = false, frontHasPlain_ = false;

    QtEventQueue queue_;
    MessageFn previousMessage_ = nullptr;
    ImageCopyFn previousCopy_ = nullptr;
};
