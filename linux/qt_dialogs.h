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
// an OK button, the only way out.
class FrameRateDialog : public QDialog {
public:
    FrameRateDialog(QWidget* parent, float frameRate);
    float frameRate() const;

protected:
    void reject() override {}  // there is no cancel

private:
    QSlider* slider_;
    QLabel* value_;
};

void showAboutBox(QWidget* parent);
