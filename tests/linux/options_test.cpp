// LumvekView's command line: the words as a table, and the program's answers
// to -help and to a bad drawing method, which need no display.
#include "linux/view_options.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Tests the command line at two levels. The first table calls the parser in this process and
// compares the result code and, for rows that should run, the fields of the filled options. The
// second starts the built program with a controlled environment and compares its exit code and
// both output streams. Each test function takes its rows from the function of the same name ending
// in _data, and columns are fetched by name and type, so the two must change together.
Q_DECLARE_METATYPE(ViewParse)

namespace {

ViewParse parse(const QStringList& words, ViewOptions* o, std::string* error) {
    // The strings must all be in place before any pointer is taken: growing this vector can move
    // them and leave argv dangling. The first word stands for the program name, so an empty list
    // still gives an argument count of 1.
    std::vector<std::string> kept = {"LumvekView"};
    for (const QString& w : words) kept.push_back(w.toStdString());
    std::vector<const char*> argv;
    for (const std::string& k : kept) argv.push_back(k.c_str());
    return parseViewOptions((int)argv.size(), argv.data(), o, error);
}

// The options a row expects: the defaults with the row's changes.
ViewOptions with(std::function<void(ViewOptions&)> change) {
    // Starting from a default object means that a changed default moves both sides of the
    // comparison. The rows therefore check what the words change, not the default values
    // themselves.
    ViewOptions o;
    change(o);
    return o;
}

}  // namespace

// Lets a whole options object be a table column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ViewOptions)

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    void wordsGiveOptions_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<ViewParse>("result");
        QTest::addColumn<ViewOptions>("expected");
        const ViewParse run = ViewParse::Run, help = ViewParse::Help, error = ViewParse::Error;
        auto same = [](ViewOptions&) {};
        QTest::newRow("nothing") << QStringList() << run << with(same);
        QTest::newRow("any case") << QStringList{"-NoSpin", "-W", "800", "-H", "600"} << run
                                  << with([](ViewOptions& o) { o.noSpin = true, o.width = 800, o.height = 600; });
        QTest::newRow("position") << QStringList{"-x", "10", "-Y", "-20"} << run << with([](ViewOptions& o) {
            o.hasX = o.hasY = true, o.x = 10, o.y = -20;
        });
        // Sizes are read leniently: leading blanks and a plus sign are accepted, and reading stops
        // at the first character that is no digit, so "  12px" gives 12.
        QTest::newRow("leading blanks and digits") << QStringList{"-w", "  12px", "-h", "+300"} << run
                                                   << with([](ViewOptions& o) { o.width = 12, o.height = 300; });
        QTest::newRow("no digits read as 0, the smallest window")
            << QStringList{"-w", "abc"} << run << with([](ViewOptions& o) { o.width = 1; });
        QTest::newRow("frame rate") << QStringList{"-framerate", "12.5"} << run
                                    << with([](ViewOptions& o) { o.frameRate = 12.5f; });
        QTest::newRow("frame rate no number") << QStringList{"-framerate", "abc"} << run << with(same);
        QTest::newRow("negative frame rate means the default") << QStringList{"-framerate", "-3"} << run << with(same);
        // A value option takes the next word whatever it looks like. Here "-nospin" is used up as
        // the frame rate, so the rate keeps its default and noSpin stays unset.
        QTest::newRow("a value that looks like an option") << QStringList{"-framerate", "-nospin"} << run << with(same);
        QTest::newRow("help as a value") << QStringList{"-x", "-help"} << run
                                         << with([](ViewOptions& o) { o.hasX = true; });
        // A trailing -x leaves hasX unset and the run goes on, unlike a trailing -driver, which is
        // an error.
        QTest::newRow("a value option last is ignored") << QStringList{"m.lv", "-x"} << run
                                                        << with([](ViewOptions& o) { o.modelPath = "m.lv"; });
        QTest::newRow("the last model word") << QStringList{"a.lv", "b.lv"} << run
                                             << with([](ViewOptions& o) { o.modelPath = "b.lv"; });
        QTest::newRow("a path with spaces is one word") << QStringList{"my scans/bunny.lv"} << run
                                                        << with([](ViewOptions& o) { o.modelPath = "my scans/bunny.lv"; });
        QTest::newRow("drawing method") << QStringList{"-DRIVER", "12"} << run
                                        << with([](ViewOptions& o) { o.driver = 12; });
        QTest::newRow("-help") << QStringList{"m.lv", "-help"} << help << with(same);
        QTest::newRow("-?") << QStringList{"-?"} << help << with(same);
        // The drawing method is read strictly, unlike the sizes: "2x" is refused where "12px"
        // passes as a width.
        QTest::newRow("method 13") << QStringList{"-driver", "13"} << error << with(same);
        QTest::newRow("method -1") << QStringList{"-driver", "-1"} << error << with(same);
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
        if (result == ViewParse::Error) {
            QVERIFY(!error.empty());
            return;
        }
        // Only rows that run have their options compared; the expected column of help and error
        // rows is filler. A new option needs its own comparison below, or a wrong value goes
        // unnoticed.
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
        QCOMPARE(o.modelPath, expected.modelPath);
    }

    void programAnswers_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Help is compared with the constant, while the error texts below are written out and must
        // match to the last newline.
        const QString usage = VIEW_HELP;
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
        // Without this, a developer's own desktop session would reach the program and the row for
        // a missing display would fail.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        // A display that does not exist: the answer must come before any is needed.
        if (display) env.insert("DISPLAY", ":999");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(LUMVEK_VIEW, words);
        QVERIFY(p.waitForFinished(30000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(QString(p.readAllStandardOutput()), out);
        // The match is exact, so even a stray library warning on this stream fails the row.
        QCOMPARE(QString(p.readAllStandardError()), err);
    }
};

// Creates no GUI application, so the test itself also runs without a display.
QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
