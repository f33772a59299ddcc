// Finding the model and seeing what it costs in the real LumvekView window
// under a private X server, driven with Qt Test as a user would: Fit and
// the standard views through their keys, the up axis each kind of model
// gets, the wheel towards the pointer, the status bar's cost part and the
// Help dialog of keys and mouse.
#include "linux/find_view.h"
#include "linux/qt_viewer.h"
#include "viewer/frame_context.h"
#include "test_models.h"
#include "viewer_script.h"
#include "xvfb_session.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <cmath>

namespace {

void collectActions(const QList<QAction*>& actions, QList<QAction*>* all) {
    for (QAction* a : actions) {
        all->append(a);
        if (a->menu()) collectActions(a->menu()->actions(), all);
    }
}

// Pictures go to $LUMVEK_TEST_PICTURES when set, to be looked at.
void keepPicture(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMVEK_TEST_PICTURES");
    if (!folder.isEmpty()) image.save(folder + "/" + name + ".png");
}

bool lit(const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xffffff) != 0; }

// The lit pixels' bounding rectangle, and the quarter of it with fewest lit
// pixels: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
struct Silhouette {
    QRect box;
    int emptiest;
    int count;
};

Silhouette silhouetteOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    Silhouette s = {QRect(), -1, 0};
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (lit(image, x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                s.count++;
            }
    if (x1 < 0) return s;
    s.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
    int quarter[4] = {0, 0, 0, 0};
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            if (lit(image, x, y)) quarter[(x > cx ? 1 : 0) + (y > cy ? 2 : 0)]++;
    s.emptiest = int(std::min_element(quarter, quarter + 4) - quarter);
    return s;
}

float eyeToBox(QtViewer& v) {
    const ModelBox& b = v.modelBoxShown();
    const Vec3f c = scaled(add(b.lo, b.hi), 0.5f);
    return length3(sub(v.camera.current.position, c));
}

void sendWheel(QWindow* area, QPointF at, int delta) {
    QWheelEvent e(at, area->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area, &e);
}

// A frame has been drawn since the last input and nothing more is asked.
bool drawn(QtViewer& v) { return !v.redrawPending() && !v.inFrame(); }

struct Box {
    float lo[3], hi[3];
};

// Boxes as OBJ meshes, each face a grid of vertices `step` apart, wound
// counter-clockwise seen from outside.
bool writeBoxesObj(const QString& path, const std::vector<Box>& boxes, float step) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text;
    int vertices = 0;
    for (const Box& b : boxes) {
        const float d[3] = {b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]};
        // Each face: a corner and two edges whose cross product points outward.
        struct Face {
            float o[3], a[3], e[3];
        };
        const Face faces[6] = {
            {{b.lo[0], b.lo[1], b.lo[2]}, {0, 0, d[2]}, {0, d[1], 0}},
            {{b.hi[0], b.lo[1], b.lo[2]}, {0, d[1], 0}, {0, 0, d[2]}},
            {{b.lo[0], b.lo[1], b.lo[2]}, {d[0], 0, 0}, {0, 0, d[2]}},
            {{b.lo[0], b.hi[1], b.lo[2]}, {0, 0, d[2]}, {d[0], 0, 0}},
            {{b.lo[0], b.lo[1], b.lo[2]}, {0, d[1], 0}, {d[0], 0, 0}},
            {{b.lo[0], b.lo[1], b.hi[2]}, {d[0], 0, 0}, {0, d[1], 0}},
        };
        for (const Face& face : faces) {
            const float la = std::sqrt(face.a[0] * face.a[0] + face.a[1] * face.a[1] + face.a[2] * face.a[2]);
            const float le = std::sqrt(face.e[0] * face.e[0] + face.e[1] * face.e[1] + face.e[2] * face.e[2]);
            const int nu = std::max(1, (int)std::lround(la / step)), nv = std::max(1, (int)std::lround(le / step));
            for (int i = 0; i <= nu; i++)
                for (int j = 0; j <= nv; j++) {
                    text += "v";
                    for (int k = 0; k < 3; k++)
                        text += ' ' + QByteArray::number(face.o[k] + face.a[k] * i / nu + face.e[k] * j / nv, 'f', 4);
                    text += '\n';
                }
            auto at = [&](int i, int j) { return QByteArray::number(vertices + i * (nv + 1) + j + 1); };
            for (int i = 0; i < nu; i++)
                for (int j = 0; j < nv; j++) {
                    text += "f " + at(i, j) + ' ' + at(i + 1, j) + ' ' + at(i + 1, j + 1) + '\n';
                    text += "f " + at(i, j) + ' ' + at(i + 1, j + 1) + ' ' + at(i, j + 1) + '\n';
                }
            vertices += (nu + 1) * (nv + 1);
        }
    }
    return f.write(text) == text.size();
}

QString makeMeshModel(const QString& folder, const QString& name, const QString& obj) {
    const QString ply = folder + "/" + name + ".ply", lv = folder + "/" + name + ".lv";
    if (!runProgram(LUMVEK_BUILD_DIR "/convert/LumvekConvert", {obj, ply})) return QString();
    if (!runProgram(LUMVEK_MAKE, {ply, lv})) return QString();
    QFile::remove(ply);
    return lv;
}

}  // namespace

class FindTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // A ball, a block with a tower at one end and a spur at the other (no
    // two of its six views look alike), a flat square mesh and a flat
    // sheet of survey points.
    QString ball_, block_, flatMesh_, points_;

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        qputenv("LUMVEK_BUILD", LUMVEK_BUILD_DIR);
        const QString f = folder_.path();
        ball_ = makeModel(f, "ball", {"-n", "60000", "-c", "--shape", "ball"});
        const std::vector<Box> block = {{{0, 0, 0}, {4, 1, 2}}, {{3, 1, 0}, {4, 4, 1}}, {{0, 0, 2}, {1, 1, 3}}};
        QVERIFY(writeBoxesObj(f + "/block.obj", block, 0.03f));
        block_ = makeMeshModel(f, "block", f + "/block.obj");
        QVERIFY(writeObjGrid(f + "/flat.obj", 80));
        flatMesh_ = makeMeshModel(f, "flat", f + "/flat.obj");
        QVERIFY(writePointText(f + "/sheet.xyz", 150));
        points_ = f + "/sheet.lv";
        QVERIFY(runProgram(LUMVEK_BUILD_DIR "/points/LumvekPoints", {f + "/sheet.xyz", points_}));
        QVERIFY(!ball_.isEmpty() && !block_.isEmpty() && !flatMesh_.isEmpty());
    }

    void init() { QSettings("lumvek", "LumvekView").clear(); }

    // At open and after F, the whole model is in the picture and fills it
    // along its limiting side; F after a turn makes the new view the home.
    void fitShowsTheWholeModel_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("ball, wide window") << "ball" << 640 << 480;
        QTest::newRow("ball, tall window") << "ball" << 300 << 520;
        QTest::newRow("block, wide window") << "block" << 640 << 480;
        QTest::newRow("flat survey points") << "points" << 640 << 480;
    }

    void fitShowsTheWholeModel() {
        QFETCH(QString, model);
        QFETCH(int, width);
        QFETCH(int, height);
        const QString path = model == "ball" ? ball_ : model == "block" ? block_ : points_;
        RecordingViewer v(optionsFor(path, 0, width, height));
        QVERIFY(v.ok());
        QWindow* area = v.drawingArea();
        auto checkFit = [&](const QString& when) {
            const QImage picture = v.picture();
            keepPicture(picture, QString("fit-%1-%2-%3").arg(model).arg(width).arg(when));
            const Silhouette s = silhouetteOf(picture);
            QVERIFY2(s.count > 0, qPrintable(when));
            // Nothing cut: the outermost rows and columns stay dark.
            QVERIFY2(s.box.left() > 0 && s.box.top() > 0 && s.box.right() < picture.width() - 1 &&
                         s.box.bottom() < picture.height() - 1,
                     qPrintable(when));
            // The model reaches near both edges of one side.
            const double marginX = std::max(s.box.left(), picture.width() - 1 - s.box.right()) / (double)picture.width();
            const double marginY = std::max(s.box.top(), picture.height() - 1 - s.box.bottom()) / (double)picture.height();
            QVERIFY2(std::min(marginX, marginY) < 0.1,
                     qPrintable(QString("%1: margins %2 %3").arg(when).arg(marginX).arg(marginY)));
        };
        ViewerScript script(&v);
        script
            .then("opened", [&v] { return v.resting(); },
                  [&] {
                      QVERIFY(!v.homeFromViewFile);
                      checkFit("open");
                      // Turned and moved away, the model is small and seen from elsewhere.
                      const QPoint c(area->width() / 2, area->height() / 2);
                      QTest::mousePress(area, Qt::LeftButton, {}, c);
                      QTest::mouseMove(area, c + QPoint(40, 30));
                      QTest::mouseMove(area, c + QPoint(80, 60));
                      QTest::mouseRelease(area, Qt::LeftButton, {}, c + QPoint(80, 60));
                      v.spinning = false;
                      for (int k = 0; k < 6; k++) sendWheel(area, c, -120);
                  })
            .then("turned", [&v] { return v.resting(); }, [&] { QTest::keyClick(area, Qt::Key_F); })
            .then("fitted", [&v] { return v.resting(); },
                  [&] {
                      checkFit("fit");
                      QCOMPARE(v.camera.home.position.x, v.camera.current.position.x);
                      QCOMPARE(v.camera.home.angle, v.camera.current.angle);
                      sendWheel(area, QPointF(area->width() / 2.0, area->height() / 2.0), 240);
                  })
            .then("zoomed", [&v] { return drawn(v); },
                  [&] {
                      QVERIFY(v.camera.current.position.x != v.camera.home.position.x ||
                              v.camera.current.position.y != v.camera.home.position.y ||
                              v.camera.current.position.z != v.camera.home.position.z);
                      QTest::keyClick(area, Qt::Key_Space);
                  })
            .then("home again", [&v] { return v.resting(); }, [&] { checkFit("home"); });
        script.run();
    }

    // A model with a view file opens in that view, not fitted.
    void viewFileWinsOverFit() {
        const QString lv = folder_.path() + "/viewed.lv", xf = folder_.path() + "/viewed.xf";
        QFile::remove(lv);
        QVERIFY(QFile::copy(ball_, lv));
        QFile f(xf);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("1 0 0 0\n0 1 0 0\n0 0 1 -7\n0 0 0 1\n");
        f.close();
        RecordingViewer v(optionsFor(lv));
        QVERIFY(v.ok());
        QVERIFY(v.homeFromViewFile);
        QCOMPARE(v.camera.home.position.z, 7.0f);
    }

    // The silhouette of the block from each view: the proportions of its
    // outline and the quarter of it the block leaves emptiest.
    void standardViews_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("upAxis");  // the View menu's item
        QTest::addColumn<double>("aspect");   // width / height of the outline: 0.75, 1 or 4/3
        QTest::addColumn<int>("emptiest");    // 0 top left, 1 top right, 2 bottom left, 3 bottom right
        QTest::newRow("1 front") << int(Qt::Key_1) << "&Automatic" << 1.0 << 0;
        QTest::newRow("2 back") << int(Qt::Key_2) << "&Automatic" << 1.0 << 1;
        QTest::newRow("3 left") << int(Qt::Key_3) << "&Automatic" << 0.75 << 1;
        QTest::newRow("4 right") << int(Qt::Key_4) << "&Automatic" << 0.75 << 0;
        QTest::newRow("5 top") << int(Qt::Key_5) << "&Automatic" << 4 / 3.0 << 3;
        QTest::newRow("6 bottom") << int(Qt::Key_6) << "&Automatic" << 4 / 3.0 << 1;
        QTest::newRow("Z up, 1 front") << int(Qt::Key_1) << "&Z" << 4 / 3.0 << 1;
        QTest::newRow("Z up, 5 top") << int(Qt::Key_5) << "&Z" << 1.0 << 0;
    }

    void standardViews() {
        QFETCH(int, key);
        QFETCH(QString, upAxis);
        QFETCH(double, aspect);
        QFETCH(int, emptiest);
        RecordingViewer v(optionsFor(block_));
        QVERIFY(v.ok());
        QWindow* area = v.drawingArea();
        ViewerScript script(&v);
        script
            .then("opened", [&v] { return v.resting(); },
                  [&] {
                      QAction* axis = menuAction(v, "&View/&Up Axis/" + upAxis);
                      QVERIFY(axis);
                      axis->trigger();
                      QVERIFY(axis->isChecked());
                      QTest::keyClick(area, Qt::Key(key));
                  })
            .then("in the view", [&v] { return v.resting(); },
                  [&] {
                      // From further away perspective no longer changes the outline's proportions.
                      for (int k = 0; k < 8; k++) sendWheel(area, QPointF(area->width() / 2.0, area->height() / 2.0), -120);
                  })
            .then("seen from afar", [&v] { return v.resting(); },
                  [&] {
                      const QImage picture = v.picture();
                      keepPicture(picture, QString("view-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
                      const Silhouette s = silhouetteOf(picture);
                      const double got = s.box.width() / (double)s.box.height();
                      // Perspective stretches the near parts: the nearest of the three outlines counts.
                      double nearest = 0;
                      for (double a : {0.75, 1.0, 4 / 3.0})
                          if (nearest == 0 || std::fabs(std::log(got / a)) < std::fabs(std::log(got / nearest)))
                              nearest = a;
                      QVERIFY2(nearest == aspect, qPrintable(QString::number(got)));
                      QCOMPARE(s.emptiest, emptiest);
                      // The view is the home view.
                      QCOMPARE(v.camera.home.angle, v.camera.current.angle);
                  });
        script.run();
    }

    // Automatic: Z up for a flat mesh or survey points, Y up for the others;
    // the model opens with that axis up in the picture.
    void automaticUpAxis_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("zUp");
        QTest::newRow("ball") << "ball" << false;
        QTest::newRow("block") << "block" << false;
        QTest::newRow("flat mesh") << "flat" << true;
        QTest::newRow("survey points") << "points" << true;
    }

    void automaticUpAxis() {
        QFETCH(QString, model);
        QFETCH(bool, zUp);
        const QString path = model == "ball" ? ball_ : model == "block" ? block_ : model == "flat" ? flatMesh_ : points_;
        RecordingViewer v(optionsFor(path));
        QVERIFY(v.ok());
        QCOMPARE(v.upAxis(), UpAxis::Automatic);
        QVERIFY(menuAction(v, "&View/&Up Axis/&Automatic")->isChecked());
        QCOMPARE(v.zUp(), zUp);
        // The picture's up is the world's up axis, at most tilted towards the viewer.
        const Quat q = quatFromAxisAngle(v.camera.home.angle, v.camera.home.axis);
        const Vec3f up = rotateVector({0, 1, 0}, {-q.w, q.x, q.y, q.z});
        const Vec3f right = rotateVector({1, 0, 0}, {-q.w, q.x, q.y, q.z});
        QVERIFY2((zUp ? up.z : up.y) > 0.8f, qPrintable(QString("%1 %2 %3").arg(up.x).arg(up.y).arg(up.z)));
        QVERIFY(right.x > 0.99f);
    }

    // Forward brings the model closer, back moves away; the setting turns
    // both round and is kept for the next run. A touchpad's small delta is
    // a small step.
    void wheelDirection_data() {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("closer");
        QTest::newRow("forward") << false << 120 << true;
        QTest::newRow("back") << false << -120 << false;
        QTest::newRow("reversed, forward") << true << 120 << false;
        QTest::newRow("reversed, back") << true << -120 << true;
    }

    void wheelDirection() {
        QFETCH(bool, reversed);
        QFETCH(int, delta);
        QFETCH(bool, closer);
        {
            RecordingViewer v(optionsFor(ball_));
            QVERIFY(v.ok());
            QWindow* area = v.drawingArea();
            const QPointF c(area->width() / 2.0, area->height() / 2.0);
            ViewerScript script(&v);
            script.then("opened", [&v] { return v.resting(); }, [&] {
                if (reversed) menuAction(v, "&View/Re&verse Wheel Zoom")->trigger();
                QCOMPARE(v.reverseWheel(), reversed);
                QCOMPARE(menuAction(v, "&View/Re&verse Wheel Zoom")->isChecked(), reversed);
                const float before = eyeToBox(v);
                sendWheel(area, c, delta);
                const float step = eyeToBox(v) - before;
                QVERIFY2(closer ? step < 0 : step > 0, qPrintable(QString::number(step)));
                // An eighth of a notch moves about an eighth as far.
                const float small = eyeToBox(v);
                sendWheel(area, c, delta / 8);
                const float ratio = (eyeToBox(v) - small) / step;
                QVERIFY2(ratio > 0.08f && ratio < 0.2f, qPrintable(QString::number(ratio)));
            });
            script.run();
        }
        QCOMPARE(QSettings("lumvek", "LumvekView").value("view/reverseWheel").toBool(), reversed);
        RecordingViewer next(optionsFor(QString()));
        QCOMPARE(next.reverseWheel(), reversed);
    }

    // Wheel steps towards the surface, over and over, at the centre and off
    // it: each frame draws points, the picture is never empty, and the
    // camera stays in front of the surface.
    void wheelNeverGoesThroughTheSurface_data() {
        QTest::addColumn<double>("x");  // the pointer, as a part of the width
        QTest::addColumn<double>("y");
        QTest::newRow("centre") << 0.5 << 0.5;
        QTest::newRow("off the centre") << 0.38 << 0.6;
    }

    void wheelNeverGoesThroughTheSurface() {
        QFETCH(double, x);
        QFETCH(double, y);
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        QWindow* area = v.drawingArea();
        const QPointF at(area->width() * x, area->height() * y);
        ViewerScript script(&v);
        script.then("opened", [&v] { return v.resting(); }, [] {});
        const int steps = 60;
        for (int k = 0; k < steps; k++)
            script.then("a frame after the step", [&v] { return drawn(v); }, [&, k] {
                if (k > 0) {
                    // At the closest distance a step moves nothing and draws no frame.
                    for (const std::string& stats : v.stats) QVERIFY2(stats.rfind("0 points", 0) != 0, stats.c_str());
                    QVERIFY2(silhouetteOf(v.picture()).count > 0, qPrintable(QString("after %1 steps").arg(k)));
                }
                v.stats.clear();
                sendWheel(area, at, 120);
            });
        script.then("the last frame", [&v] { return drawn(v); }, [&] {
            for (const std::string& stats : v.stats) QVERIFY2(stats.rfind("0 points", 0) != 0, stats.c_str());
            // Close to the surface, not through it.
            const float surface = v.model->probeDepth(v.frameView(), (int)at.x(), v.viewportHeight() - (int)at.y(), 4.0f, v.context->walk);
            QVERIFY2(surface > 0 && surface < 0.01f * v.model->radius, qPrintable(QString::number(surface)));
            const QImage picture = v.picture();
            keepPicture(picture, QString("wheel-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
            QVERIFY(silhouetteOf(picture).count > picture.width() * picture.height() / 4);
        });
        script.run();
    }

    // The status bar's third part: frames per second, points drawn of the model's, memory;
    // parts 0 and 1 as before.
    void costPartOfTheStatusBar() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        script.then("refined", [&v] { return v.resting(); }, [&] {
            const QString text = statusPart(v, "cost")->text();
            const QRegularExpression format("^(\\d+|\\d\\.\\d) fps, (.+) of (.+) points, (\\d+(\\.\\d)?) MB$");
            const QRegularExpressionMatch m = format.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            QCOMPARE(m.captured(3), QString::fromStdString(pointCountText(v.model->leafPointCount)));
            const std::string& stats = v.stats.back();
            QCOMPARE(m.captured(2), QString::fromStdString(pointCountText(std::atoll(stats.c_str()))));
            QVERIFY(QRegularExpression("^\\d+ points, \\d+\\.\\d{3} sec\\.$").match(statusPart(v, "stats")->text()).hasMatch());
            QCOMPARE(statusPart(v, "activity")->text(), QString("Done refining"));
            // The window's buffers at least, and no more resident than the file.
            const int64_t buffers = v.frameBufferBytes(), resident = v.residentModelBytes();
            QVERIFY(buffers >= 2LL * 8 * v.viewportWidth() * v.viewportHeight());
            QVERIFY(resident > 0 && resident <= v.model->fileSize + 4096);
            QVERIFY(std::fabs(m.captured(4).toDouble() - (buffers + resident) / 1e6) < 1.0);
            keepPicture(v.mainWindow()->grab().toImage(), "status-bar");
        });
        script.run();
    }

    // Help/Keys and Mouse (F1) lists every menu shortcut and every gesture.
    void keysAndMouseDialog() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        script.then("opened", [&v] { return v.resting(); }, [&] { QTest::keyClick(v.drawingArea(), Qt::Key_F1); })
            .then("the dialog shows", [&v] { return v.keysDialog() && v.keysDialog()->isVisible(); }, [&] {
                QTableWidget* table = v.keysDialog()->findChild<QTableWidget*>();
                QVERIFY(table);
                QStringList inputs;
                for (int r = 0; r < table->rowCount(); r++)
                    inputs += table->item(r, 0)->text().split(", ");
                QList<QAction*> actions;
                collectActions(v.mainWindow()->menuBar()->actions(), &actions);
                int shortcuts = 0;
                for (QAction* a : actions) {
                    const QString key = a->shortcut().toString();
                    if (key.isEmpty()) continue;
                    shortcuts++;
                    QVERIFY2(inputs.contains(key), qPrintable(key));
                }
                QVERIFY(shortcuts >= 11);
                for (const char* also : {"P", "Escape", "Q", "X", "Wheel forward", "Wheel back", "Left button drag",
                                         "Right button drag"})
                    QVERIFY2(inputs.contains(also), also);
                keepPicture(v.keysDialog()->grab().toImage(), "keys-and-mouse");
                // The menus show the keys too.
                QCOMPARE(menuAction(v, "&View/&Fit")->shortcut().toString(), QString("F"));
                QCOMPARE(menuAction(v, "&View/B&ottom")->shortcut().toString(), QString("6"));
                v.keysDialog()->close();
            })
            .then("closed", [&v] { return !v.keysDialog(); }, [] {});
        script.run();
    }
};

int main(int argc, char** argv) { return runTestsOnOwnDisplay<FindTest, QApplication>(argc, argv); }

#include "find_test.moc"
