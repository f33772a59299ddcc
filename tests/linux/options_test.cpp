// LumvekView's command line: the words as a table, the program's answers
// to -help and to a bad drawing method, and what a file to open is taken
// for, which need no display.
#include "linux/scan_files.h"
#include "linux/view_options.h"

#include <QFile>
#include <QTemporaryDir>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Checks the command line with three tables of cases: word lists go through parseViewOptions by
// way of parse(), file names and contents through scanKindOf, and the built program runs as a
// child process whose status and output are compared. Each _data slot fills the rows, and the slot
// of the same name runs once per row and fetches its columns by name. Declaring ViewParse and
// ViewOptions as metatypes lets them be columns. The expected options come from with(), which
// starts from the defaults. The main at the end creates no GUI application, so the tests must not
// need a window.
Q_DECLARE_METATYPE(ViewParse)

namespace {

// The program name goes in first because the user's words start at argv[1]. The pointers are taken
// after kept is complete: a later push_back could move the strings and leave the earlier c_str()
// pointers dangling. Both vectors die on return, so the options must not point into them.
ViewParse parse(const QStringList& words, ViewOptions* o, std::string* error) {
    std::vector<std::string> kept = {"LumvekView"};
    for (const QString& w : words) kept.push_back(w.toStdString());
    std::vector<const char*> argv;
    for (const std::string& k : kept) argv.push_back(k.c_str());
    return parseViewOptions((int)argv.size(), argv.data(), o, error);
}

// The options a row expects: the defaults with the row's changes.
ViewOptions with(std::function<void(ViewOptions&)> change) {
    ViewOptions o;
    change(o);
    return o;
}

}  // namespace

// Must stand at global scope, because the macro specialises one of Qt's templates, and before the
// class, whose addColumn and QFETCH need it.
Q_DECLARE_METATYPE(ViewOptions)

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    void wordsGiveOptions_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<ViewParse>("result");
        QTest::addColumn<ViewOptions>("expected");
        const ViewParse run = ViewParse::Run, help = ViewParse::Help, error = ViewParse::Error;
        // Rows that expect Help or Error pass this too, but wordsGiveOptions returns before it
        // compares options for them.
        auto same = [](ViewOptions&) {};
        QTest::newRow("nothing") << QStringList() << run << with(same);
        // Option words match in either case, so -H is the height just as -h is, and neither asks
        // for help.
        QTest::newRow("any case") << QStringList{"-NoSpin", "-W", "800", "-H", "600"} << run
                                  << with([](ViewOptions& o) {
                                         o.noSpin = true, o.width = 800, o.height = 600, o.hasWidth = o.hasHeight = true;
                                     });
        // The word after -Y is taken as its value although it starts with a dash, so a position
        // can be negative.
        QTest::newRow("position") << QStringList{"-x", "10", "-Y", "-20"} << run << with([](ViewOptions& o) {
            o.hasX = o.hasY = true, o.x = 10, o.y = -20;
        });
        // Reading stops at the first character that can't belong to the number: "  12px" gives 12,
        // and "+300" gives 300.
        QTest::newRow("leading blanks and digits") << QStringList{"-w", "  12px", "-h", "+300"} << run
                                                   << with([](ViewOptions& o) {
                                                          o.width = 12, o.height = 300, o.hasWidth = o.hasHeight = true;
                                                      });
        // The 0 is raised to 1, so the window can't be zero pixels wide. hasWidth is set all the
        // same, because the option was given.
        QTest::newRow("no digits read as 0, the smallest window")
            << QStringList{"-w", "abc"} << run << with([](ViewOptions& o) { o.width = 1, o.hasWidth = true; });
        QTest::newRow("frame rate") << QStringList{"-framerate", "12.5"} << run
                                    << with([](ViewOptions& o) { o.frameRate = 12.5f; });
        QTest::newRow("frame rate no number") << QStringList{"-framerate", "abc"} << run << with(same);
        QTest::newRow("negative frame rate means the default") << QStringList{"-framerate", "-3"} << run << with(same);
        // The word -nospin is used up as the rate's value, so noSpin keeps its default.
        QTest::newRow("a value that looks like an option") << QStringList{"-framerate", "-nospin"} << run << with(same);
        // After -x even -help is a value, so the parser answers Run and not Help.
        QTest::newRow("help as a value") << QStringList{"-x", "-help"} << run
                                         << with([](ViewOptions& o) { o.hasX = true; });
        // Without a word after it, -x sets nothing and is no error, unlike -driver in the row
        // "method missing".
        QTest::newRow("a value option last is ignored") << QStringList{"m.lv", "-x"} << run
                                                        << with([](ViewOptions& o) { o.modelPath = "m.lv"; });
        QTest::newRow("the last model word") << QStringList{"a.lv", "b.lv"} << run
                                             << with([](ViewOptions& o) { o.modelPath = "b.lv"; });
        QTest::newRow("a path with spaces is one word") << QStringList{"my scans/bunny.lv"} << run
                                                        << with([](ViewOptions& o) { o.modelPath = "my scans/bunny.lv"; });
        // 12 is the top of the accepted range; 13 and -1 are errors below.
        QTest::newRow("drawing method") << QStringList{"-DRIVER", "12"} << run
                                        << with([](ViewOptions& o) { o.driver = 12, o.hasDriver = true; });
        // Given, the default still counts as given: it wins over the last run's.
        QTest::newRow("the default method given") << QStringList{"-driver", "0"} << run
                                                  << with([](ViewOptions& o) { o.hasDriver = true; });
        QTest::newRow("-help") << QStringList{"m.lv", "-help"} << help << with(same);
        QTest::newRow("-?") << QStringList{"-?"} << help << with(same);
        QTest::newRow("method 13") << QStringList{"-driver", "13"} << error << with(same);
        QTest::newRow("method -1") << QStringList{"-driver", "-1"} << error << with(same);
        // The method is read strictly: 2x is an error, whereas a width of 12px passes as 12.
        QTest::newRow("method 2x") << QStringList{"-driver", "2x"} << error << with(same);
        QTest::newRow("method missing") << QStringList{"-driver"} << error << with(same);
    }

    void wordsGiveOptions() {
        QFETCH(QStringList, words);
        QFETCH(ViewParse, result);
        QFETCH(ViewOptions, expected);
        ViewOptions o;
        std::string error;
        QCOMPARE(parse(words, &o, &error), result);
        // Here it is enough that some message was set; programAnswers compares the exact text.
        if (result == ViewParse::Error) {
            QVERIFY(!error.empty());
            return;
        }
        if (result == ViewParse::Help) return;
        QCOMPARE(o.noSpin, expected.noSpin);
        QCOMPARE(o.hasX, expected.hasX);
        QCOMPARE(o.hasY, expected.hasY);
        QCOMPARE(o.x, expected.x);
        QCOMPARE(o.y, expected.y);
        QCOMPARE(o.width, expected.width);
        QCOMPARE(o.height, expected.height);
        QCOMPARE(o.frameRate, expected.frameRate);
        QCOMPARE(o.driver, expected.driver);
        QCOMPARE(o.hasWidth, expected.hasWidth);
        QCOMPARE(o.hasHeight, expected.hasHeight);
        QCOMPARE(o.hasDriver, expected.hasDriver);
        QCOMPARE(o.modelPath, expected.modelPath);
    }

    void filesOpenByWhatTheyAre_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");  // written under the name, unless empty
        QTest::addColumn<int>("kind");
        // Held as int so that ScanKind needs no metatype declaration; the check casts scanKindOf's
        // answer the same way.
        const int model = (int)ScanKind::Model, mesh = (int)ScanKind::Mesh, points = (int)ScanKind::Points,
                  unknown = (int)ScanKind::Unknown;
        // Stops short of end_header so that each PLY row can add its own elements and ending. No
        // vertex data follows in these rows, so the answer has to come from the header alone.
        const QByteArray head = "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\n";
        QTest::newRow("a model") << "scan.LV" << QByteArray() << model;
        for (const char* name : {"scan.las", "scan.LAZ", "scan.xyz", "scan.txt", "scan.pts", "scan.csv"})
            QTest::newRow(name) << name << QByteArray() << points;
        QTest::newRow("OBJ") << "scan.obj" << QByteArray() << mesh;
        QTest::newRow("STL") << "scan.Stl" << QByteArray() << mesh;
        QTest::newRow("a PLY with faces") << "m.ply" << head + "element face 1\nend_header\n" << mesh;
        QTest::newRow("a PLY with strips") << "m.ply" << head + "element tristrips 1\nend_header\n" << mesh;
        QTest::newRow("a PLY of vertices") << "p.ply" << head + "end_header\n" << points;
        // A face element counts by its number: 0 faces make a point file, 1 face makes a mesh.
        QTest::newRow("a PLY with no faces") << "p.ply" << head + "element face 0\nend_header\n" << points;
        QTest::newRow("a PLY that can't be read: the converter says why") << "none.ply" << QByteArray() << mesh;
        // The same vertices with an end_header answer Points. An unfinished header is treated like
        // a file that can't be read and answers Mesh.
        QTest::newRow("a PLY without the header's end") << "cut.ply" << head << mesh;
        // The extension must be sought in the last part of the path; here ".ply" belongs to the
        // folder.
        QTest::newRow("a dot in the folder only") << "scans.ply/notes" << QByteArray() << unknown;
        QTest::newRow("another file") << "notes.doc" << QByteArray() << unknown;
    }

    void filesOpenByWhatTheyAre() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(name);
        if (!bytes.isEmpty()) {
            // The file is closed, and so flushed, at the end of this block, before scanKindOf
            // reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QCOMPARE((int)scanKindOf(QFile::encodeName(path).toStdString()), kind);
    }

    void programAnswers_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString usage = VIEW_HELP;
        // Help goes to standard output with status 0. The failures below go to standard error with
        // status 1 and leave standard output empty.
        QTest::newRow("-help") << QStringList{"-help"} << false << 0 << usage << "";
        QTest::newRow("-?") << QStringList{"scan.lv", "-?"} << false << 0 << usage << "";
        QTest::newRow("method 13") << QStringList{"-driver", "13", "scan.lv"} << true << 1 << ""
                                   << "LumvekView: bad value \"13\" for -driver: expected a whole number from 0 to 12\n"
                                      "Try LumvekView -help.\n";
        QTest::newRow("method missing") << QStringList{"-driver"} << true << 1 << ""
                                        << "LumvekView: option -driver needs a value\nTry LumvekView -help.\n";
        QTest::newRow("no display") << QStringList{"scan.lv"} << false << 1 << ""
                                    << "LumvekView: no display to open a window on (DISPLAY is not set)\n";
    }

    void programAnswers() {
        QFETCH(QStringList, words);
        QFETCH(bool, display);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three go, because one inherited from the test's own environment could give the
        // program a display in the row that expects none.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        // A display that does not exist: the answer must come before any is needed.
        if (display) env.insert("DISPLAY", ":999");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(LUMVEK_VIEW, words);
        // Also false when the program could not be started, so that needs no check of its own.
        QVERIFY(p.waitForFinished(30000));
        // The exit code has a meaning only after a normal exit, hence this order.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        // Both streams are compared whole, so one extra line from a library fails the row.
        QCOMPARE(QString(p.readAllStandardOutput()), out);
        QCOMPARE(QString(p.readAllStandardError()), err);
    }
};

QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
