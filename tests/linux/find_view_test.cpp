// The numbers behind finding the model, which need no display: the up axis
// rule, the standard views' directions, the fitted view, the wheel's zoom
// step and the status bar's text of a frame's cost.
#include "linux/find_view.h"

#include <QTest>

#include <cmath>

// Table-driven checks of the pure functions for framing a model and reporting a frame's cost.
// QTest calls each function ending in _data to fill a table, then runs the function without that
// suffix once per row, where QFETCH reads the columns by name. Expected values are compared
// directly, or the result is projected again here with independent arithmetic. No state passes
// between tests, so rows can be added or reordered freely. Column types must be known to Qt's
// meta-type system, hence these declarations.
Q_DECLARE_METATYPE(ModelBox)
Q_DECLARE_METATYPE(Vec3f)

namespace {

// World directions of the camera's axes for a rotation as CameraView holds it.
Vec3f cameraAxis(Quat q, Vec3f eyeDirection) { return rotateVector(eyeDirection, {-q.w, q.x, q.y, q.z}); }

// An absolute tolerance that suits unit vectors; it absorbs the float rounding of the trip through
// axis and angle.
bool near(Vec3f a, Vec3f b) { return length3(sub(a, b)) < 1e-5f; }

QByteArray text(Vec3f v) { return QByteArray::number(v.x) + " " + QByteArray::number(v.y) + " " + QByteArray::number(v.z); }

}  // namespace

class FindViewTest : public QObject {
    Q_OBJECT

private slots:
    void upAxis_data() {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<ModelBox>("box");
        QTest::addColumn<QString>("comments");
        QTest::addColumn<bool>("zUp");
        // The flat box is 100 by 80 by 10, so its height is small against both other sides; the
        // cube gives no hint of an up axis.
        const ModelBox flat = {{0, 0, 0}, {100, 80, 10}}, cube = {{0, 0, 0}, {1, 1, 1}};
        // The narrow box has the same X and Z extents as the flat one, but Z (10) exceeds Y (8),
        // so being low against X alone must not be enough.
        const ModelBox narrowFlat = {{0, 0, 0}, {100, 8, 10}}, tall = {{0, 0, 0}, {1, 1, 5}};
        // Enum values travel as int because the columns are declared as int; the tests cast them
        // back.
        const int automatic = (int)UpAxis::Automatic;
        QTest::newRow("flat in Z: a survey") << automatic << flat << "" << true;
        QTest::newRow("a cube: a mesh") << automatic << cube << "" << false;
        QTest::newRow("low in Z but narrow in Y: a mesh") << automatic << narrowFlat << "" << false;
        QTest::newRow("tall in Z: a mesh") << automatic << tall << "" << false;
        // The same cube gave false above, so the origin line alone turns the answer. It stands
        // second in the text, so it must be found beyond the first line.
        QTest::newRow("an origin line makes a survey")
            << automatic << cube << "made by LumvekPoints\nlumvek_origin 500000 4000000 12\n" << true;
        QTest::newRow("Y chosen wins over the extent") << (int)UpAxis::Y << flat << "" << false;
        QTest::newRow("Z chosen wins over the extent") << (int)UpAxis::Z << cube << "" << true;
    }

    void upAxis() {
        QFETCH(int, chosen);
        QFETCH(ModelBox, box);
        QFETCH(QString, comments);
        QFETCH(bool, zUp);
        QCOMPARE(zUpFor((UpAxis)chosen, box, comments.toStdString()), zUp);
    }

    // Where each view's camera looks and which way is up in its picture.
    void standardViews_data() {
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("zUp");
        QTest::addColumn<Vec3f>("looking");
        QTest::addColumn<Vec3f>("up");
        const Vec3f X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1}, nX = {-1, 0, 0}, nY = {0, -1, 0}, nZ = {0, 0, -1};
        // The direction is where the camera looks, not where it stands: looking along -Z puts the
        // camera on the +Z side.
        QTest::newRow("Y up, front") << (int)StandardView::Front << false << nZ << Y;
        QTest::newRow("Y up, back") << (int)StandardView::Back << false << Z << Y;
        QTest::newRow("Y up, left") << (int)StandardView::Left << false << X << Y;
        QTest::newRow("Y up, right") << (int)StandardView::Right << false << nX << Y;
        // Looking along the up axis leaves no natural vertical, so the picture's up has to be
        // fixed by the table. These choices keep +X to the right in the top and bottom views, as
        // in front.
        QTest::newRow("Y up, top") << (int)StandardView::Top << false << nY << nZ;
        QTest::newRow("Y up, bottom") << (int)StandardView::Bottom << false << Y << Z;
        QTest::newRow("Z up, front") << (int)StandardView::Front << true << Y << Z;
        QTest::newRow("Z up, back") << (int)StandardView::Back << true << nY << Z;
        QTest::newRow("Z up, left") << (int)StandardView::Left << true << X << Z;
        QTest::newRow("Z up, right") << (int)StandardView::Right << true << nX << Z;
        QTest::newRow("Z up, top") << (int)StandardView::Top << true << nZ << Y;
        QTest::newRow("Z up, bottom") << (int)StandardView::Bottom << true << Z << nY;
    }

    void standardViews() {
        QFETCH(int, view);
        QFETCH(bool, zUp);
        QFETCH(Vec3f, looking);
        QFETCH(Vec3f, up);
        // Through the axis and angle the camera keeps, as a view is stored.
        const AxisAngle aa = quatToAxisAngle(standardViewQuat((StandardView)view, zUp));
        const Quat q = quatFromAxisAngle(aa.angle, aa.axis);
        // In its own axes the camera looks along -Z with +Y up. Checking both directions fixes the
        // whole rotation, including the roll that the looking direction alone would miss.
        QVERIFY2(near(cameraAxis(q, {0, 0, -1}), looking), text(cameraAxis(q, {0, 0, -1})));
        QVERIFY2(near(cameraAxis(q, {0, 1, 0}), up), text(cameraAxis(q, {0, 1, 0})));
    }

    // Every corner of the box projects inside the drawing area, and the one
    // nearest an edge of the limiting side lies close to it.
    void fittedViewHoldsTheBox_data() {
        QTest::addColumn<ModelBox>("box");
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The slab measures 8 by 1 by 2 and lies far from the origin, so a view that aimed at the
        // origin would fail.
        const ModelBox slab = {{-3, 10, 100}, {5, 11, 102}};
        QTest::newRow("slab, front, wide window") << slab << (int)StandardView::Front << 640 << 480;
        QTest::newRow("slab, front, tall window") << slab << (int)StandardView::Front << 200 << 600;
        QTest::newRow("slab, left, wide window") << slab << (int)StandardView::Left << 640 << 480;
        QTest::newRow("slab, top, square window") << slab << (int)StandardView::Top << 400 << 400;
        // A box of no size gives no distance to derive from its extent; the position must still be
        // finite and the point in front of the camera. The check for touching the margin is
        // skipped for it.
        QTest::newRow("a point") << ModelBox{{1, 2, 3}, {1, 2, 3}} << (int)StandardView::Front << 640 << 480;
    }

    void fittedViewHoldsTheBox() {
        QFETCH(ModelBox, box);
        QFETCH(int, view);
        QFETCH(int, width);
        QFETCH(int, height);
        const AxisAngle aa = quatToAxisAngle(standardViewQuat((StandardView)view, false));
        // With no spheres given, the box's corners are what has to fit.
        const CameraView v = fittedView(box, {}, aa.angle, aa.axis, DEFAULT_FIELD_OF_VIEW, width, height);
        QVERIFY(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z));
        const Quat q = quatFromAxisAngle(v.angle, v.axis);
        // The field of view spans the window's diagonal as a width at distance 1. For 640 by 480
        // the diagonal is 800, so tx is 0.8 and ty 0.6 of half the field of view.
        const float d = std::sqrt((float)width * width + (float)height * height);
        const float tx = width / d * v.fieldOfView * 0.5f, ty = height / d * v.fieldOfView * 0.5f;
        float extreme[4] = {0, 0, 0, 0};  // right, left, top, bottom
        // The three low bits of k choose hi or lo for x, y and z: k = 5 gives hi.x, lo.y, hi.z.
        for (int k = 0; k < 8; k++) {
            const Vec3f c = {(k & 1) ? box.hi.x : box.lo.x, (k & 2) ? box.hi.y : box.lo.y, (k & 4) ? box.hi.z : box.lo.z};
            const Vec3f e = rotateVector(sub(c, v.position), q);
            QVERIFY(e.z < 0);  // in front of the camera
            // Dividing by the depth -e.z projects the corner, and dividing by tx or ty scales it
            // so that 1 is the window's edge.
            const float sx = e.x / -e.z / tx, sy = e.y / -e.z / ty;
            // The fit leaves a margin of 5 percent, so corners may reach 0.95; the last 0.001 is
            // for rounding.
            QVERIFY2(std::fabs(sx) <= 0.951f && std::fabs(sy) <= 0.951f, qPrintable(QString("%1 %2").arg(sx).arg(sy)));
            // Left and bottom are negated so that all four extremes grow outward from 0. Taking
            // the smaller of two opposite sides later also catches a view that is off centre, such
            // as 0.95 against 0.8.
            extreme[0] = std::max(extreme[0], sx), extreme[1] = std::max(extreme[1], -sx);
            extreme[2] = std::max(extreme[2], sy), extreme[3] = std::max(extreme[3], -sy);
        }
        // Both sides of one direction touch the margin.
        if (box.hi.x > box.lo.x)
            QVERIFY2(std::min(extreme[0], extreme[1]) > 0.949f || std::min(extreme[2], extreme[3]) > 0.949f,
                     qPrintable(QString("%1 %2 %3 %4").arg(extreme[0]).arg(extreme[1]).arg(extreme[2]).arg(extreme[3])));
    }

    // Spheres are kept whole inside the side planes, the outermost touching.
    void fittedViewHoldsSpheres() {
        const std::vector<Sphere> spheres = {{{0, 0, 0}, 1}, {{5, 0, -2}, 0.5f}, {{1, 2, 1}, 0.25f}};
        // The exact bounds of the spheres: the second sets the right side, 5 + 0.5, and the third
        // the top, 2 + 0.25.
        const ModelBox box = {{-1, -1, -2.5f}, {5.5f, 2.25f, 1.25f}};
        const int width = 640, height = 480;
        const CameraView v = fittedView(box, spheres, 0, {0, 0, 1}, DEFAULT_FIELD_OF_VIEW, width, height);
        const float d = std::sqrt((float)width * width + (float)height * height);
        // The slopes are drawn in by 0.95, so the planes tested are those of the margin, not of
        // the window's edge.
        const float t[2] = {width / d * v.fieldOfView * 0.5f * 0.95f, height / d * v.fieldOfView * 0.5f * 0.95f};
        float closest = 1e9f;
        for (const Sphere& s : spheres) {
            const Vec3f e = sub(s.center, v.position);  // the camera is not turned
            for (int axis = 0; axis < 2; axis++)
                for (float side : {1.0f, -1.0f}) {
                    // Side -1 mirrors the point, so one plane formula serves left and right, or
                    // bottom and top.
                    const float x = side * (axis == 0 ? e.x : e.y);
                    // Distance inside the plane x = t (-z) through the eye.
                    const float inside = (t[axis] * -e.z - x) / std::sqrt(1 + t[axis] * t[axis]);
                    QVERIFY2(inside >= s.radius - 1e-4f, qPrintable(QString::number(inside)));
                    closest = std::min(closest, inside - s.radius);
                }
        }
        // Somewhere a sphere must touch a plane; without this check a camera placed much too far
        // away would pass.
        QVERIFY2(closest < 1e-3f, qPrintable(QString::number(closest)));
    }

    void wheelSteps_data() {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("notches");
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("move");
        // A notch leaves exp(-0.225), about 0.8, of the distance, so from 10 the move is about
        // 2.01.
        const float notch = 1 - std::exp(-0.225f);
        QTest::newRow("one notch forward: a fifth of the way") << 10.0f << 1.0f << 0.01f << 10 * notch;
        // Backing off multiplies the distance by exp(0.225), so a notch forward and one back
        // return to the start.
        QTest::newRow("one notch back") << 10.0f << -1.0f << 0.01f << 10 * (1 - std::exp(0.225f));
        QTest::newRow("a touchpad's eighth") << 10.0f << 0.125f << 0.01f << 10 * (1 - std::exp(-0.225f / 8));
        QTest::newRow("close to the surface: a small step") << 0.1f << 1.0f << 0.01f << 0.1f * notch;
        // A full notch would move about 0.0022 and pass the minimum, so the move is cut to 0.011 -
        // 0.01.
        QTest::newRow("stops at the minimum") << 0.011f << 1.0f << 0.01f << 0.001f;
        QTest::newRow("at the minimum: no step") << 0.01f << 1.0f << 0.01f << 0.0f;
        QTest::newRow("at the minimum it still backs off") << 0.01f << -1.0f << 0.01f << 0.01f * (1 - std::exp(0.225f));
        QTest::newRow("many notches at once stop short") << 1.0f << 100.0f << 0.01f << 0.99f;
        QTest::newRow("no surface distance: no step") << 0.0f << 1.0f << 0.01f << 0.0f;
    }

    void wheelSteps() {
        QFETCH(float, distance);
        QFETCH(float, notches);
        QFETCH(float, minimum);
        QFETCH(float, move);
        const float got = wheelZoomMove(distance, notches, minimum);
        QVERIFY2(std::fabs(got - move) <= 1e-6f * std::max(1.0f, distance), qPrintable(QString::number(got)));
        // The slack of 1e-7 is for rounding. A zero move is accepted because the row without a
        // surface distance starts below the minimum.
        if (notches > 0) QVERIFY(distance - got >= minimum - 1e-7f || got == 0);
    }

    void costText_data() {
        QTest::addColumn<float>("fps");
        QTest::addColumn<qint64>("drawn");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("large model") << 24.2f << qint64(3200000) << qint64(10000000) << qint64(412000000)
                                     << "24 fps, 3.2 M of 10.0 M points, 412 MB";
        QTest::newRow("slow frames keep a decimal") << 2.54f << qint64(35900) << qint64(35900) << qint64(5300000)
                                                    << "2.5 fps, 35.9 k of 35.9 k points, 5.3 MB";
        // 9999 is still written whole while 35900 above turns into thousands.
        QTest::newRow("small counts are whole") << 60.0f << qint64(950) << qint64(9999) << qint64(0)
                                                << "60 fps, 950 of 9999 points, 0.0 MB";
        // Bytes stay in MB, counted as 1000000, even at 9000. These values also exceed 32 bits,
        // hence the qint64 columns.
        QTest::newRow("billions") << 4.0f << qint64(20000000) << qint64(1500000000) << qint64(9000000000)
                                  << "4.0 fps, 20.0 M of 1.5 G points, 9000 MB";
    }

    void costText() {
        QFETCH(float, fps);
        QFETCH(qint64, drawn);
        QFETCH(qint64, total);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(frameCostText(fps, drawn, total, bytes)), text);
    }
};

// Creates an application object without a GUI, so the tests run with no display.
QTEST_GUILESS_MAIN(FindViewTest)
#include "find_view_test.moc"
