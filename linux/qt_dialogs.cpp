/*
 * Builds the viewer's modal boxes from plain Qt widgets. The message and about boxes run to their
 * end inside one call, while the frame rate dialog is run by its caller, who then asks it for the
 * rate. That dialog remembers its opening rate and whether the slider has moved, because the
 * slider's position alone can't represent every rate.
 */
#include "linux/qt_dialogs.h"

#include "viewer/viewer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

void showMessageBox(const char* text, const char* caption, MessageStyle style) {
    const QMessageBox::Icon icon = style == MESSAGE_ERROR     ? QMessageBox::Critical
                                   : style == MESSAGE_WARNING ? QMessageBox::Warning
                                                              : QMessageBox::NoIcon;
    QMessageBox box(icon, caption ? QString::fromLocal8Bit(caption) : QString(), QString::fromLocal8Bit(text),
                    QMessageBox::Ok);
    box.exec();
}

namespace {

// One decimal, as the slider's steps have, unless the rate needs more.
QString rateText(float rate) {
    // Compared as float, so 7.3 reads back equal and shows as "7.3", while 12.25 loses a digit and
    // is shown in full.
    const QString one = QString::asprintf("%.1f", rate);
    return one.toFloat() == rate ? one : QString::number(rate);
}

}  // namespace

// The window flags ask for a title bar without a close button, in keeping with the empty reject().
FrameRateDialog::FrameRateDialog(QWidget* parent, float frameRate)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), opened_(frameRate) {
    setWindowTitle("Set Target Framerate");
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(2, 40);  // half frames per second
    // A rate of 7.3 becomes position 14, or 7.0, while the label still shows 7.3; a rate of 60
    // stops at 40.
    slider_->setValue((int)(frameRate * 2));  // a rate outside the range sits at its end
    value_ = new QLabel(rateText(frameRate));
    value_->setAlignment(Qt::AlignCenter);
    // Connected after the first setValue, which would otherwise count as a move and replace the
    // opening rate with the slider's rounded one.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        moved_ = true;
        value_->setText(QString::asprintf("%.1f", position * 0.5));
    });

    QPushButton* ok = new QPushButton("OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The layout gives the widgets to the dialog as children, so they are deleted with it.
    QGridLayout* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Target frame rate:"), 0, 0, 1, 3);
    grid->addWidget(value_, 1, 1);
    grid->addWidget(new QLabel("1"), 2, 0);
    grid->addWidget(slider_, 2, 1);
    grid->addWidget(new QLabel("20"), 2, 2);
    grid->addWidget(ok, 3, 2);
    slider_->setMinimumWidth(240);
}

// Position 25 stands for 12.5 frames per second.
float FrameRateDialog::frameRate() const { return confirmedFrameRate(opened_, moved_, slider_->value() * 0.5f); }

void showAboutBox(QWidget* parent) {
    QDialog box(parent);
    box.setWindowTitle("About Lumvek");
    QLabel* name = new QLabel("Lumvek\nversion 1.0\n\nShows very large scanned models interactively.");
    QLabel* usage = new QLabel(
        "Left Button = Rotate.     Right = Pan.\nLeft+Right = Zoom.    Ctrl + Right = Relight.\n\n"
        "Type \"LumvekView -help\" at the command line\nfor command line options");
    name->setAlignment(Qt::AlignCenter);
    usage->setAlignment(Qt::AlignCenter);
    QPushButton* close = new QPushButton("Close");
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, &box, &QDialog::accept);
    QVBoxLayout* column = new QVBoxLayout(&box);
    column->addWidget(name);
    column->addWidget(usage);
    QHBoxLayout* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    row->addStretch();
    column->addLayout(row);
    // Blocks until the box closes, so the box can live on the stack and takes its labels and
    // button with it.
    box.exec();
}
