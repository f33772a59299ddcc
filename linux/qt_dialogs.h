// The dialogs and message boxes of LumvekView.
#pragma once
#include "platform/platform.h"

#include <QDialog>

class QLabel;
class QSlider;
class QWidget;

// The platform's message to the user as a modal Qt message box without an
// owner; a null caption leaves the toolkit's default title.
void showMessageBox(const char* text, const char* caption, MessageStyle style);

// "Set Target Framerate": a slider from 1.0 to 20.0 in steps of 0.5 and
// an OK button, the only way out. Until the slider is moved the dialog
// shows and keeps the rate it opened with, even one the slider can't show.
class FrameRateDialog : public QDialog {
public:
    FrameRateDialog(QWidget* parent, float frameRate);
    // The rate it opened with, or the slider's once moved (at least 0.5).
    float frameRate() const;

protected:
    void reject() override {}  // there is no cancel

private:
    float opened_;
    bool moved_ = false;
    QSlider* slider_;
    QLabel* value_;
};

void showAboutBox(QWidget* parent);
