// The LumvekView program itself under a private X server: how it ends, and
// what its install puts on a desktop.
#include "test_models.h"
#include "x_input.h"
#include "xvfb_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

// Runs the viewer as a child process and judges it from outside, by its exit status, its output
// and its window as the X server knows it. initTestCase makes one model in a temporary folder, and
// the slots that start the viewer pass its path. One pair of slots makes a visible window quit,
// another takes the display away and expects a message with status 1, and the last installs into a
// temporary prefix and inspects the files. The test process opens no window of its own, so main
// gives it a QCoreApplication.
class ProgramTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // Lies inside folder_ and goes with it; set once in initTestCase and only read afterwards.
    QString model_;

private slots:
    // Qt Test runs this first and skips the tests when a check here fails, so they can rely on
    // model_.
    void initTestCase() {
        QVERIFY(folder_.isValid());
        model_ = makeModel(folder_.path(), "ball", {"-n", "20000", "--shape", "ball"});
        QVERIFY(!model_.isEmpty());
    }

    void quitsWithStatusZero_data() {
        QTest::addColumn<QString>("key");  // an X key name, or empty for a close request
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Q") << "q";
        QTest::newRow("X") << "x";
        QTest::newRow("the window closed") << "";
    }

    void quitsWithStatusZero() {
        QFETCH(QString, key);
        XInput input;
        QVERIFY(input.ok());
        QProcess view;
        // The viewer's output goes straight to the test's own, so what it prints before a failure
        // is in the log.
        view.setProcessChannelMode(QProcess::ForwardedChannels);
        // Mesa unloads its driver at the program's exit, and the leak checker
        // would blame no library for what the driver keeps. The shell's own
        // memory is checked in the window tests' process instead.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Appended to the inherited value, so options set from outside stay in force.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        view.setProcessEnvironment(env);
        view.start(LUMVEK_VIEW, {model_});
        QVERIFY(view.waitForStarted());
        QPoint centre;
        unsigned long window = 0;
        QElapsedTimer waited;
        waited.start();
        // The window belongs to another process and can't be reached through Qt, so it is looked
        // up by its title every 20 ms for up to 30 seconds. The lookup also fills in the centre
        // that the pointer is moved to.
        while (!(window = input.findWindow("Lumvek - ball.lv", &centre)) && waited.elapsed() < 30000)
            QThread::msleep(20);
        QVERIFY2(window, "the window did not appear");
        // Keys go to the window under the pointer when nothing else has the focus.
        input.moveTo(centre);
        if (key.isEmpty())
            input.requestClose(window);
        else
            input.key(key.toLatin1().constData());
        QVERIFY(view.waitForFinished(30000));
        QCOMPARE(view.exitStatus(), QProcess::NormalExit);
        QCOMPARE(view.exitCode(), 0);
    }

    void withoutADisplayItSaysSo_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, or not set
        QTest::addColumn<QString>("reason");
        // A display number no server of this machine has taken.
        int free = 150;
        // A number counts as taken if either its socket or its lock file exists. With 150 and 151
        // taken, the rows use :152.
        while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(free)) ||
               QFileInfo::exists(QString("/tmp/.X%1-lock").arg(free)))
            free++;
        const QString nobody = QString(":%1").arg(free);
        // Two columns for one variable, because a DISPLAY that is not set and one that is empty
        // give different messages.
        QTest::newRow("DISPLAY not set") << false << QString() << "" << "DISPLAY is not set";
        QTest::newRow("DISPLAY set but empty") << true << QString() << "" << "DISPLAY is empty";
        QTest::newRow("DISPLAY naming no server") << true << nobody << "" << "no X server answers at " + nobody;
        QTest::newRow("X11 asked for, DISPLAY empty") << true << QString() << "xcb" << "DISPLAY is empty";
        // DISPLAY names a server here too, yet the message is about Wayland: the platform asked
        // for decides which one is reported.
        QTest::newRow("Wayland asked for, no compositor") << true << nobody << "wayland"
                                                          << "no Wayland compositor answers at wayland-9";
    }

    void withoutADisplayItSaysSo() {
        QFETCH(bool, set);
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QString, reason);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (set) env.insert("DISPLAY", display);
        if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
        if (platform == "wayland") env.insert("WAYLAND_DISPLAY", "wayland-9");
        QProcess view;
        view.setProcessEnvironment(env);
        view.start(LUMVEK_VIEW, {model_});
        QVERIFY(view.waitForStarted());
        QVERIFY(view.waitForFinished(30000));
        QCOMPARE(view.exitStatus(), QProcess::NormalExit);
        QCOMPARE(view.exitCode(), 1);
        // The whole text is compared, so a further message from Qt's platform plugins would fail
        // the row.
        QCOMPARE(QString::fromLocal8Bit(view.readAllStandardError()),
                 "LumvekView: no display to open a window on (" + reason + ")\n");
        QCOMPARE(view.readAllStandardOutput(), QByteArray());
    }

    void installGivesADesktopEntryIconsAndFileType() {
        QTemporaryDir prefix;
        // Installs from the build folder, which must be built already, into a prefix that is
        // deleted afterwards, so the machine's own desktop files stay as they are.
        QVERIFY(runProgram("cmake", {"--install", LUMVEK_BUILD_DIR, "--prefix", prefix.path()}));
        const QDir share(prefix.filePath("share"));
        QVERIFY(QFileInfo(prefix.filePath("bin/LumvekView")).isExecutable());
        const QString entry = share.filePath("applications/lumvek-view.desktop");
        QFile desktop(entry);
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QByteArray text = desktop.readAll();
        // The newlines at both ends make this match a whole line, so an extra argument fails. %f
        // is the desktop entry code for a single file.
        QVERIFY(text.contains("\nExec=LumvekView %f\n"));
        QVERIFY(text.contains("\nIcon=lumvek-view\n"));
        QVERIFY(text.contains("\nMimeType=application/x-lumvek;\n"));
        QFile types(share.filePath("mime/packages/lumvek-view.xml"));
        QVERIFY(types.open(QIODevice::ReadOnly));
        const QByteArray xml = types.readAll();
        // The type name has to agree in the desktop entry, in this file and, with "-" for "/", in
        // the icon's file name; otherwise the desktop can't connect .lv files with the program and
        // their icon.
        QVERIFY(xml.contains("type=\"application/x-lumvek\"") && xml.contains("pattern=\"*.lv\""));
        // The folder name states the size the image must really have: 48 stands for
        // icons/hicolor/48x48/ and an image of 48 by 48 pixels.
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const QString folder = share.filePath(QString("icons/hicolor/%1x%1/").arg(size));
            for (const QString& icon : {folder + "apps/lumvek-view.png", folder + "mimetypes/application-x-lumvek.png"}) {
                QImage image;
                QVERIFY2(image.load(icon), qPrintable(icon));
                QCOMPARE(image.size(), QSize(size, size));
                QVERIFY(image.hasAlphaChannel());
            }
        }
        const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
        // The checks above have passed by now, so a skip leaves out just the validator's verdict.
        if (validate.isEmpty()) QSKIP("desktop-file-validate is not installed (Debian's desktop-file-utils)");
        QVERIFY(runProgram(validate, {entry}));
    }
};

int main(int argc, char** argv) { return runTestsOnOwnDisplay<ProgramTest, QCoreApplication>(argc, argv); }

#include "program_test.moc"
