// Opening scans in the real LumvekView window under a private X server: a
// mesh or point file given on the command line is built into the model
// cache by the project's programs and shown; the second open comes from the
// cache; Cancel and failures leave nothing; Open Recent and the settings
// that a run leaves for the next.
#include "linux/model_build.h"
#include "linux/model_cache.h"
#include "linux/qt_viewer.h"
#include "test_models.h"
#include "viewer_script.h"
#include "xvfb_session.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// These tests drive whole viewer windows and look at what they leave on disk. A test makes a
// RecordingViewer, gives a ViewerScript steps made of a name, a condition to wait for and an
// action, and lets run() carry them out, since builds and frames need the event loop. The viewer,
// the build programs it starts and the checks meet in shared places: the cache folder, the stored
// settings and the LUMVEK_BUILD variable. init() resets all three before each test and each data
// row, so a test may assume an empty cache and no recent files. The sample scans are made once by
// initTestCase().
QString cacheFolder() { return qEnvironmentVariable("XDG_CACHE_HOME") + "/lumvek"; }

// The cache's complete entries and its build folders.
QStringList cacheEntries() { return QDir(cacheFolder()).entryList({"*.lv"}, QDir::Files); }
// The names begin with a dot, so without QDir::Hidden the list would be empty and the checks for
// leftovers would pass for nothing.
QStringList buildFolders() {
    return QDir(cacheFolder()).entryList({".build-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A process that is gone or only waits to be reaped.
bool processGone(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    // The line reads like "123 (sh) Z 1 ...". The name in parentheses may itself hold spaces or
    // parentheses, so the last one is searched for; the state letter follows it after one space.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// QVERIFY returns only from this helper: a failure is recorded, but the caller carries on.
void writeScript(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    // The owner's execute permission lets the viewer start the script as a program.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Only the model's path is set, in the file system's 8-bit encoding; the other options keep their
// defaults.
ViewOptions commandLine(const QString& model) {
    ViewOptions o;
    o.modelPath = QFile::encodeName(model).toStdString();
    return o;
}

}  // namespace

class OpenTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // Paths inside folder_, set once by initTestCase() and valid as long as the test object lives.
    // standIns_ is a folder laid out like the build folder, to be named in LUMVEK_BUILD.
    QString ball_, meshPly_, obj_, xyz_, pointPly_, standIns_;

    // The scans of the tests, copied into a folder of the test's own, so
    // that pictures land there.
    QString copyOf(const QString& scan, QTemporaryDir& into) {
        // QFile::copy does not overwrite, so a name already present in the folder gives a null
        // string, as any other failure does.
        const QString copy = into.filePath(QFileInfo(scan).fileName());
        return QFile::copy(scan, copy) ? copy : QString();
    }

private slots:
    // A failed check here makes QTest skip the tests, so they can rely on these files being
    // present.
    void initTestCase() {
        QVERIFY(folder_.isValid());
        ball_ = makeModel(folder_.path(), "ball", {"-n", "20000", "--shape", "ball"});
        QVERIFY(!ball_.isEmpty());
        meshPly_ = folder_.filePath("torus.ply");
        QVERIFY(runProgram(LUMVEK_GENMESH, {"-n", "5000", "--shape", "torus", meshPly_}));
        obj_ = folder_.filePath("sheet.obj");
        QVERIFY(writeObjGrid(obj_, 40));
        xyz_ = folder_.filePath("scan.xyz");
        QVERIFY(writePointText(xyz_, 40));
        // A PLY of vertices only is a point file.
        pointPly_ = folder_.filePath("points.ply");
        {
            // The inner block destroys the QFile, which flushes and closes it before anything
            // reads the points.
            QFile f(pointPly_);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The header does declare faces, but none of them, so the file must be recognised by
            // the count and not by the mere presence of the element. The 400 vertices are the 20
            // by 20 grid written below.
            QByteArray text = "ply\nformat ascii 1.0\nelement vertex 400\nproperty float x\nproperty float y\n"
                              "property float z\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n";
            for (int i = 0; i < 20; i++)
                for (int j = 0; j < 20; j++) text += QByteArray::number(i) + ' ' + QByteArray::number(j) + " 0\n";
            f.write(text);
        }
        // Stand-ins for the programs: one that takes its first stage and then
        // waits, with a child of its own, until it is stopped.
        standIns_ = folder_.filePath("standins");
        // The order matters: the child's process number is on disk before "Reading" is printed, so
        // a test that has seen that stage can read the number. The stage is printed without a line
        // end, so it has to be shown from an unfinished line. The final wait keeps the script
        // alive as long as its child sleeps.
        writeScript(standIns_ + "/points/LumvekPoints",
                    "#!/bin/sh\n"
                    "sleep 600 &\n"
                    "echo $! > \"$(dirname \"$0\")/child.pid\"\n"
                    "echo 'This is a stand-in.'\n"
                    "printf 'Reading %s... ' \"$1\"\n"
                    "wait\n");
        // The message goes to the error stream with a nonzero exit code; the failure test expects
        // this text in the message box.
        writeScript(standIns_ + "/convert/LumvekConvert", "#!/bin/sh\necho 'the stand-in converter fails' >&2\nexit 3\n");
    }

    // QTest calls this before each test function and again before each data row.
    void init() {
        QSettings("lumvek", "LumvekView").clear();
        QDir(cacheFolder()).removeRecursively();
        // The tests for cancelling and failures point this variable elsewhere, so it is set back
        // each time.
        qputenv("LUMVEK_BUILD", LUMVEK_BUILD_DIR);
    }

    void scansOpenThroughTheCache_data() {
        QTest::addColumn<QString>("scan");
        QTest::newRow("XYZ points") << xyz_;
        QTest::newRow("a PLY of points") << pointPly_;
        QTest::newRow("a PLY mesh") << meshPly_;
        QTest::newRow("an OBJ mesh") << obj_;
    }

    // From the command line: built once, shown under the scan's name, P
    // saves beside the scan, and opening it again maps the cached model
    // without a child.
    void scansOpenThroughTheCache() {
        QFETCH(QString, scan);
        QTemporaryDir own;
        // A folder for this row alone, because the picture saved by P lands beside the scan and
        // must be the first of its name.
        const QString path = copyOf(scan, own);
        QVERIFY(!path.isEmpty());
        const QString name = QFileInfo(path).fileName(), stem = QFileInfo(path).completeBaseName();
        RecordingViewer v(commandLine(path));
        QVERIFY(v.ok());
        // The constructor itself starts the build, before the event loop runs.
        QCOMPARE(v.buildsStarted(), 1);
        QVERIFY(v.buildProgress());
        // The actions are lambdas, so a failed QVERIFY in one leaves only that lambda and not the
        // test function.
        ViewerScript script(&v);
        script
            .then(
                "the model is built and drawn", [&v] { return v.resting(); },
                [&] {
                    QCOMPARE(v.mainWindow()->windowTitle(), "Lumvek - " + name);
                    QVERIFY(statusPart(v, "activity")->text() != "No model");
                    QCOMPARE(QString::fromStdString(v.openedFile()), path);
                    QVERIFY(!v.build() && !v.buildProgress());
                    // The cache was empty at the start, so exactly one entry means that the build
                    // was stored once; its working folder must be gone as well.
                    QCOMPARE(cacheEntries().size(), 1);
                    QCOMPARE(buildFolders(), QStringList());
                    QCOMPARE(v.recentFiles().value(0), path);
                    QTest::keyClick(v.drawingArea(), Qt::Key_P);
                    QImage picture;
                    // The picture takes the scan's name without its extension, plus a number that
                    // starts at 001.
                    QVERIFY(picture.load(own.filePath(stem + "-001.png")));
                    QVERIFY(picture.size() == QSize(v.viewportWidth(), v.viewportHeight()));
                    QVERIFY(v.openModel(path));
                    // At once: no child, the same entry.
                    QCOMPARE(v.buildsStarted(), 1);
                    // The model is there as soon as openModel() returns, with no event loop in
                    // between, which a build could not manage.
                    QVERIFY(v.model && !v.build());
                    // The open file is the cache entry, although the title and the recent list
                    // name the scan.
                    QCOMPARE(QFileInfo(QString::fromStdString(v.model->fileName)).fileName(), cacheEntries().value(0));
                    QCOMPARE(v.mainWindow()->windowTitle(), "Lumvek - " + name);
                })
            .then("drawn again", [&v] { return v.resting(); }, [] {});
        script.run();
    }

    // A changed scan is built again; a new viewer finds the entry.
    void aChangedScanIsBuiltAgain() {
        QTemporaryDir own;
        const QString path = copyOf(xyz_, own);
        {
            // The block ends this viewer before the next one starts, so the second can only know
            // of the model through the cache.
            RecordingViewer v(commandLine(path));
            ViewerScript script(&v);
            script.then("built", [&v] { return v.resting(); }, [] {});
            script.run();
        }
        {
            RecordingViewer v(commandLine(path));
            // Checked straight after construction: a hit in the cache loads the model without
            // waiting.
            QCOMPARE(v.buildsStarted(), 0);
            QVERIFY(v.model);
        }
        // The same path now holds other contents, which must give another cache key.
        QVERIFY(writePointText(path, 30));
        RecordingViewer v(commandLine(path));
        QCOMPARE(v.buildsStarted(), 1);
        ViewerScript script(&v);
        // The entry for the old contents stays beside the new one; dropping old entries is
        // trimModelCache()'s work.
        script.then("built again", [&v] { return v.resting(); }, [] { QCOMPARE(cacheEntries().size(), 2); });
        script.run();
    }

    // Cancel while a stand-in program is in its first stage: the program
    // and its child are stopped, nothing is left in the cache, and the model
    // shown before stays and keeps drawing meanwhile.
    void cancelLeavesNothing() {
        qputenv("LUMVEK_BUILD", QFile::encodeName(standIns_));
        QFile::remove(standIns_ + "/points/child.pid");
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        // These outlive the single steps: the lambdas capture them by reference, so a later step
        // sees what an earlier one stored.
        pid_t program = 0, child = 0;
        size_t framesBefore = 0;
        ViewerScript script(&v);
        script
            .then(
                "open a scan", [&v] { return v.resting(); },
                [&] {
                    // True here means that the build has started; the ball stays shown meanwhile.
                    QVERIFY(v.openModel(xyz_));
                    QVERIFY(v.build() && v.buildProgress());
                    program = (pid_t)v.build()->processId();
                    QVERIFY(program > 0);
                })
            .then(
                "the first stage shows",
                [&v] { return v.buildProgress() && v.buildProgress()->labelText().contains("Reading"); },
                [&] {
                    QFile pid(standIns_ + "/points/child.pid");
                    QVERIFY(pid.open(QIODevice::ReadOnly));
                    child = (pid_t)pid.readAll().trimmed().toInt();
                    // The child must be seen alive first, or finding it gone later would prove
                    // nothing about Cancel.
                    QVERIFY(child > 0 && !processGone(child));
                    // The label holds the scan's file name, then the program's name and its
                    // current stage with the trailing space removed.
                    QCOMPARE(v.buildProgress()->labelText(), "scan.xyz\nLumvekPoints: Reading " + xyz_ + "...");
                    QVERIFY(v.buildProgress()->isVisible());
                    // The window still answers: a drag turns the model.
                    QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek - ball.lv"));
                    // Counted before the drag, so that the next step waits for at least two frames
                    // drawn after this point.
                    framesBefore = v.frameEnds.size();
                    QWindow* area = v.drawingArea();
                    const QPoint c(area->width() / 2, area->height() / 2);
                    QTest::mousePress(area, Qt::LeftButton, {}, c);
                    QTest::mouseMove(area, c + QPoint(40, 0));
                    QTest::mouseRelease(area, Qt::LeftButton, {}, c + QPoint(40, 0));
                })
            .then(
                "frames are drawn meanwhile", [&] { return v.frameEnds.size() > framesBefore + 1; },
                [&] {
                    QVERIFY(v.model);
                    QPushButton* cancel = v.buildProgress()->findChild<QPushButton*>();
                    QVERIFY(cancel);
                    QCOMPARE(cancel->text(), QString("Cancel"));
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    // Cancel takes effect within the click: the build and its dialog are gone and
                    // the program has ended before mouseClick() returns.
                    QVERIFY(!v.build() && !v.buildProgress());
                    QVERIFY(processGone(program));
                })
            .then(
                "the child has gone too", [&] { return processGone(child); },
                [&] {
                    QCOMPARE(cacheEntries(), QStringList());
                    QCOMPARE(buildFolders(), QStringList());
                    QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek - ball.lv"));
                    QVERIFY(v.model);
                });
        script.run();
    }

    void failuresShowTheProgramsMessage_data() {
        QTest::addColumn<QString>("scan");
        QTest::addColumn<QString>("programs");  // LUMVEK_BUILD
        QTest::addColumn<QString>("message");   // after "Can't make a model of <scan>:\n"
        // Written while the table is filled, which QTest does after initTestCase(), so folder_ is
        // ready.
        const QString bad = folder_.filePath("bad.xyz");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("garbage here\n");
        f.close();
        QTest::newRow("a text file that is no points")
            << bad << QString(LUMVEK_BUILD_DIR)
            << bad + " line 1: the names must give x, y and z once each, and r, g, b or nx, ny, nz all or none.";
        QTest::newRow("a converter that fails") << obj_ << standIns_ << "the stand-in converter fails";
        // Only the beginning is given; the system's reason follows it, which is why the test
        // compares with startsWith().
        QTest::newRow("no programs") << xyz_ << folder_.filePath("nowhere")
                                     << "can't start " + folder_.filePath("nowhere") + "/points/LumvekPoints: ";
    }

    void failuresShowTheProgramsMessage() {
        QFETCH(QString, scan);
        QFETCH(QString, programs);
        QFETCH(QString, message);
        // Set before the viewer is made, as the constructor already starts the build.
        qputenv("LUMVEK_BUILD", QFile::encodeName(programs));
        // Declared before the viewer, so it is in place for a box shown at any time and is
        // destroyed after it.
        BoxCloser boxes;
        RecordingViewer v(commandLine(scan));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        script.then(
            "the message is shown", [&] { return !boxes.boxes.empty() && !v.build(); },
            [&] {
                QCOMPARE(boxes.boxes.size(), size_t(1));
                const QString text = boxes.boxes[0].text, head = "Can't make a model of " + scan + ":\n";
                QVERIFY2(text.startsWith(head + message), qPrintable(text));
                QCOMPARE(boxes.boxes[0].title, QString("Lumvek"));
                QCOMPARE(cacheEntries(), QStringList());
                QCOMPARE(buildFolders(), QStringList());
                QVERIFY(!v.model);
                QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek"));
                // A scan that could not be opened does not enter the recent list.
                QVERIFY(v.recentFiles().isEmpty());
            });
        script.run();
    }

    // The last ten opened, newest first, each opening its file again.
    void openRecentListsTheLastTen() {
        QTemporaryDir own;
        QStringList models;
        // One file more than the list holds, so m0, the first opened, must fall off. They are
        // copies of a finished model and open at once, without a script.
        for (int i = 0; i < 11; i++) {
            models << own.filePath(QString("m%1.lv").arg(i));
            QVERIFY(QFile::copy(ball_, models.back()));
        }
        RecordingViewer v(optionsFor(QString()));
        QVERIFY(v.ok());
        // With no file opened yet the submenu is disabled.
        QVERIFY(!menuAction(v, {"&File", "Open &Recent"})->isEnabled());
        for (const QString& m : models) QVERIFY(v.openModel(m));
        // Opening a listed file moves it instead of adding a second line, so the list still has
        // ten names and m3 is missing from its old place.
        QVERIFY(v.openModel(models[3]));  // moves to the top
        QStringList shown;
        for (QAction* a : menuAction(v, {"&File", "Open &Recent"})->menu()->actions()) shown << a->text();
        // The ampersand marks the key for each line; the tenth uses 0, hence "1&0". Names run down
        // from m10 to m1 except for m3 at the top.
        QCOMPARE(shown, (QStringList{"&1  m3.lv", "&2  m10.lv", "&3  m9.lv", "&4  m8.lv", "&5  m7.lv", "&6  m6.lv",
                                     "&7  m5.lv", "&8  m4.lv", "&9  m2.lv", "1&0  m1.lv"}));
        QVERIFY(menuAction(v, {"&File", "Open &Recent"})->isEnabled());
        menuAction(v, {"&File", "Open &Recent", "&5  m7.lv"})->trigger();
        QCOMPARE(QString::fromStdString(v.openedFile()), models[7]);
        QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek - m7.lv"));
        // The settings keep it for the next run.
        QCOMPARE(QSettings("lumvek", "LumvekView").value("recent/files").toStringList().value(0), models[7]);
    }

    void settingsComeBackUnlessTheCommandLineSays_data() {
        QTest::addColumn<QStringList>("words");  // the second run's command line, without the model
        QTest::addColumn<QSize>("client");
        QTest::addColumn<int>("driver");
        QTest::addColumn<bool>("autoSpin");
        QTest::newRow("as left") << QStringList() << QSize(700, 500) << 8 << false;
        // Size and method are overridden, but the window's position and the other options must
        // still come from the settings.
        QTest::newRow("the command line wins") << QStringList{"-w", "600", "-h", "400", "-driver", "3"}
                                               << QSize(600, 400) << 3 << false;
    }

    void settingsComeBackUnlessTheCommandLineSays() {
        QFETCH(QStringList, words);
        QFETCH(QSize, client);
        QFETCH(int, driver);
        QFETCH(bool, autoSpin);
        {
            // The first run lives in this block, so it has ended before the second one reads the
            // settings.
            RecordingViewer v(commandLine(ball_));
            QVERIFY(v.ok());
            ViewerScript script(&v);
            script.then("change size, method and options", [&v] {
                const int menu = v.mainWindow()->menuBar()->height();
                // The main window's height includes the menu bar, so it is added to leave 500 for
                // the picture and the status bar.
                v.mainWindow()->resize(700, 500 + menu);
                v.mainWindow()->move(90, 60);
                v.command(DRIVER_COMMAND_BASE + 8);
                // After these two commands the second run must find spinning and backface culling
                // off.
                v.command(COMMAND_AUTO_SPIN);
                v.command(COMMAND_BACKFACE_CULL);
            });
            // Resizing goes through the X server, so the new width is waited for before the run
            // ends and the size is kept.
            script.then("the window has its size", [&v] { return v.mainWindow()->width() == 700; }, [] {});
            script.run();  // quits, and the settings are kept
        }
        std::vector<std::string> argv = {"LumvekView"};
        for (const QString& w : words) argv.push_back(w.toStdString());
        argv.push_back(ball_.toStdString());
        // The pointers lead into the strings of argv, so they are taken only once that vector is
        // complete; a later push_back could move the strings and leave them dangling.
        std::vector<const char*> args;
        for (const std::string& a : argv) args.push_back(a.c_str());
        ViewOptions options;
        std::string error;
        QCOMPARE(parseViewOptions((int)args.size(), args.data(), &options, &error), ViewParse::Run);
        RecordingViewer v(options);
        QVERIFY(v.ok());
        // The client size is the picture plus the status bar, without the menu bar, matching the
        // 500 set in the first run.
        QCOMPARE(QSize(v.viewportWidth(), v.viewportHeight() + v.mainWindow()->statusBar()->height()), client);
        QCOMPARE(v.mainWindow()->pos(), QPoint(90, 60));
        QCOMPARE(v.driverId, driver);
        QCOMPARE(v.noSpin, !autoSpin);
        QVERIFY(!v.backfaceCull);
        // Compared with the driver both ways: the menu item is checked after the settings' method
        // 8 and unchecked when the command line chose 3.
        QVERIFY(menuAction(v, {"&Driver", "&Software", "&Z-Buffer"})->isChecked() == (driver == 8));
    }

    void cacheKeepsTheRecentlyUsed() {
        QTemporaryDir cache;
        // Makes an entry of a given size that looks last used the given number of seconds ago, by
        // setting both its access and modification times back.
        auto entry = [&cache](const char* name, int bytes, int age) {
            const QString path = cache.filePath(name);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(bytes, 'x'));
            f.close();
            struct timeval times[2];
            gettimeofday(&times[0], nullptr);
            times[0].tv_sec -= age;
            times[1] = times[0];
            utimes(QFile::encodeName(path).constData(), times);
            return path.toStdString();
        };
        const std::string oldest = entry("a.lv", 100, 30);
        entry("b.lv", 100, 20);
        entry("c.lv", 100, 10);
        // A build folder of a process that has ended goes; this one's stays.
        QVERIFY(QDir(cache.path()).mkdir(".build-999999999-abcdef"));
        QVERIFY(QDir(cache.path()).mkdir(QString(".build-%1-abcdef").arg(getpid())));
        const std::string folder = cache.path().toStdString();
        auto left = [&cache] {
            return QDir(cache.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                                QDir::Name);
        };
        // The three entries total exactly 300 bytes, which still fits, so only the dead process's
        // folder goes.
        trimModelCache(folder, 300, std::string());
        QCOMPARE(left(), (QStringList{QString(".build-%1-abcdef").arg(getpid()), "a.lv", "b.lv", "c.lv"}));
        // 300 bytes exceed 250; dropping the oldest, a.lv, leaves 200, so the other two stay.
        trimModelCache(folder, 250, std::string());
        QCOMPARE(left(), (QStringList{QString(".build-%1-abcdef").arg(getpid()), "b.lv", "c.lv"}));
        entry("a.lv", 100, 40);
        // a.lv was just made the oldest again, at 40 seconds. Marking it used must save it: the
        // limit of 150 leaves room for one entry, and b.lv and c.lv are dropped instead.
        QVERIFY(useModelCacheEntry(oldest));  // used now: the newest
        trimModelCache(folder, 150, std::string());
        QCOMPARE(left(), (QStringList{QString(".build-%1-abcdef").arg(getpid()), "a.lv"}));
        // b.lv is now the newest, so by age alone a.lv would go; naming a.lv as the entry to keep
        // makes b.lv go in its place.
        entry("b.lv", 100, 0);
        trimModelCache(folder, 150, cache.filePath("a.lv").toStdString());  // the one kept is not dropped
        QCOMPARE(left(), (QStringList{QString(".build-%1-abcdef").arg(getpid()), "a.lv"}));

        // The key follows the file: the same while it stays, another once a
        // byte changes, even with the size and time as they were.
        std::string error, first, again, rewritten;
        const std::string scan = cache.filePath("scan.xyz").toStdString();
        QVERIFY(writePointText(QString::fromStdString(scan), 10));
        QVERIFY(modelCacheEntry(folder, scan, &first, &error));
        QVERIFY(modelCacheEntry(folder, scan, &again, &error));
        QCOMPARE(again, first);
        struct stat before;
        QCOMPARE(stat(scan.c_str(), &before), 0);
        {
            // ReadWrite does not truncate, so the write replaces the first byte and the size stays
            // the same.
            QFile f(QString::fromStdString(scan));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write("1") == 1);
        }
        // The access time comes first and the modification time second, as utimensat expects. With
        // both put back, a key made from size and modification time alone would not change.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(utimensat(AT_FDCWD, scan.c_str(), times, 0), 0);
        QVERIFY(modelCacheEntry(folder, scan, &rewritten, &error));
        QVERIFY(rewritten != first);
        // A missing scan gives false and the system's error text, not a key.
        QVERIFY(!modelCacheEntry(folder, folder + "/missing.xyz", &rewritten, &error));
        QCOMPARE(QString::fromStdString(error), QString("No such file or directory"));
    }
};

// The widgets need a full QApplication, and the helper runs the tests on a display of their own.
int main(int argc, char** argv) { return runTestsOnOwnDisplay<OpenTest, QApplication>(argc, argv); }

#include "open_test.moc"
