// LumvekView's shell: the viewer core in a Qt main window with the menus,
// the two-part status bar and the dialogs, drawing with OpenGL into a
// window of its own inside it. Frames are drawn into one of two off-screen
// buffers; presenting copies the finished one to the window, so the last
// finished picture can be shown again at once whenever the window is
// uncovered, and saved exactly as shown but for the on-screen indicators,
// which a copy taken before they are drawn leaves out.
#pragma once
#include "linux/find_view.h"
#include "linux/menu_table.h"
#include "linux/qt_event_queue.h"
#include "linux/view_options.h"
#include "platform/platform.h"
#include "viewer/viewer.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class DrawingArea;
class MainWindow;
class ModelBuild;
struct BuildProgress;
class QAction;
class QMenu;
class QProgressDialog;
class QSettings;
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
    // The Open command after its dialog; also for dropped files. A scan
    // (a mesh or point files) opens from the model cache, or is built into
    // it in the background with a progress dialog and Cancel, and then
    // shown; true when the model is shown or being built.
    bool openModel(const QString& path);
    // The same for a name as the bytes the system knows it by.
    bool openModelFile(const std::string& path);
    // A model being built from a scan, and its progress dialog; null when none.
    const ModelBuild* build() const { return build_.get(); }
    QProgressDialog* buildProgress() const { return progress_; }
    // Builds started since the viewer was made.
    int buildsStarted() const { return buildsStarted_; }
    // Stops the build and leaves nothing of it; the shown model stays.
    void cancelBuild();
    // The file the shown model was opened from (a scan or a model), as bytes.
    const std::string& openedFile() const { return filePath_; }
    // The files opened last, newest first, as remembered in the settings.
    QStringList recentFiles() const;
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

    // View/Fit: the current direction, the model's box fitted to the
    // drawing area; the view becomes the home view.
    void fitView();
    // One of the standard views of the up axis, fitted; also the home view.
    void showStandardView(StandardView view);
    // The up axis chosen in the View menu, and the one the model is seen with.
    UpAxis upAxis() const { return upAxis_; }
    void setUpAxis(UpAxis axis);
    bool zUp() const;
    // The box the views fit, found when the model opened.
    const ModelBox& modelBoxShown() const { return box_; }
    // The wheel turned forward brings the model closer unless reversed.
    bool reverseWheel() const { return reverseWheel_; }
    void setReverseWheel(bool on);
    // The dialog of Help/Keys and Mouse; null unless it is open.
    QWidget* keysDialog() const { return keysDialog_; }
    // What the third status part counts as the memory held for the model:
    // the model's mapped pages resident in memory, and the frame buffers
    // of the window.
    int64_t residentModelBytes() const;
    int64_t frameBufferBytes() const;

    QMainWindow* mainWindow() const;
    QWindow* drawingArea() const;
    // Events the abort poll has taken during the current frame.
    int keptEvents() const { return queue_.keptCount(); }

    QtViewer(const QtViewer&) = delete;
    QtViewer& operator=(const QtViewer&) = delete;

private:
    bool openBuiltModel(const std::string& model, const std::string& shown);
    bool openScan(const std::string& path, int kind);
    void showBuildProgress(const BuildProgress& progress);
    void buildEnded(bool ok, const QString& message);
    void completeBuild();
    void rememberRecent(const std::string& path);
    void fillRecentMenu();
    void applySettings(ViewOptions* options);
    void saveSettings();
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
    void modelOpened();
    void zoomByWheel(int x, int y, float notches);
    void showFrameCost();
    void showKeysAndMouse();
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
    QLabel* cost_ = nullptr;
    UpAxis upAxis_ = UpAxis::Automatic;
    bool reverseWheel_ = false;
    ModelBox box_ = {{-1, -1, -1}, {1, 1, 1}};
    std::vector<Sphere> boxSpheres_;
    // Presentation times of the last frames, for the frame rate.
    std::vector<int64_t> frameTimes_;
    int64_t frameStart_ = 0;
    // The resident pages are counted at most this often.
    mutable int64_t residentTime_ = 0;
    mutable int64_t residentBytes_ = 0;
    QWidget* keysDialog_ = nullptr;
    struct MenuItem {
        MenuRow row;
        QAction* action;
    };
    std::vector<MenuItem> menuItems_;
    QMenu* recentMenu_ = nullptr;

    std::string modelCache_;  // the cache folder, once known
    std::unique_ptr<ModelBuild> build_;
    QProgressDialog* progress_ = nullptr;
    int buildsStarted_ = 0;
    bool buildOk_ = false;
    QString buildMessage_;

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
