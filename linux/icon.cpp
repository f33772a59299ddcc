#include "linux/icon.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

// Lit from the upper left, as the viewer's default light nearly is.
void drawSplat(QPainter& p, QPointF centre, double radius, QColor colour) {
    QRadialGradient shade(centre - QPointF(radius * 0.35, radius * 0.35), radius * 1.3);
    shade.setColorAt(0.0, colour.lighter(170));
    shade.setColorAt(0.6, colour);
    shade.setColorAt(1.0, colour.darker(300));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawEllipse(centre, radius, radius);
}

}  // namespace

QImage drawViewerIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // The bounding sphere: a dark disc with a bright rim.
    p.setPen(QPen(QColor(120, 170, 230), 2.0));
    p.setBrush(QColor(20, 28, 48));
    p.drawEllipse(QPointF(32, 32), 29, 29);

    // Its children, back to front, each with a few of its own.
    const struct {
        double x, y, r;
        QColor c;
    } splats[] = {
        {41, 22, 10, QColor(200, 140, 70)}, {22, 24, 11, QColor(190, 190, 200)}, {42, 42, 12, QColor(170, 175, 190)},
        {24, 43, 12, QColor(215, 215, 225)}, {33, 33, 7, QColor(235, 235, 240)},
    };
    for (const auto& s : splats) drawSplat(p, QPointF(s.x, s.y), s.r, s.c);
    for (const auto& s : splats) {
        if (s.r < 11) continue;
        drawSplat(p, QPointF(s.x - s.r * 0.4, s.y + s.r * 0.35), s.r * 0.3, s.c.lighter(115));
        drawSplat(p, QPointF(s.x + s.r * 0.35, s.y + s.r * 0.4), s.r * 0.25, s.c.lighter(110));
    }
    return image;
}
