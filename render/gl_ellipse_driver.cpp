#include "render/gl_splat_driver.h"

#include "encoding/tables.h"
#include "render/frame_host.h"

#include <cfloat>
#include <cmath>

namespace {

struct EllipseFrame {
    float scale;  // sqrt(5), or 1 for small ellipses
    Vec3f r;      // camera right
    Vec3f e2, e3; // U - R and -U - R
    Vec3f eye;    // model coordinates
};
EllipseFrame frame;
GLuint texture = 0;

inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace

void ellipseBegin(bool hasColor, bool small) {
    frame.scale = small ? 1.0f : 2.236068f;
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const Vec3f r = {m[0], m[4], m[8]}, u = {m[1], m[5], m[9]};
    frame.r = r;
    frame.e2 = {u.x - r.x, u.y - r.y, u.z - r.z};
    frame.e3 = {-u.x - r.x, -u.y - r.y, -u.z - r.z};
    // eye = -(M^T t) with t the translation column and M[r][c] = m[c * 4 + r].
    const float tx = m[12], ty = m[13], tz = m[14];
    frame.eye = {-(m[0] * tx + m[1] * ty + m[2] * tz), -(m[4] * tx + m[5] * ty + m[6] * tz),
                 -(m[8] * tx + m[9] * ty + m[10] * tz)};
    applySplatMaterial(hasColor);
    bindDiscTexture(&texture);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
}

void ellipseDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color) {
    // The size is not drawn with, but one OpenGL cannot use marks a node at
    // or behind the eye plane, which no method draws.
    if (!(size > 0.0f && size <= FLT_MAX)) return;
    if (color) glColor3fv(color);
    glNormal3fv(normal);
    const Vec3f n = {normal[0], normal[1], normal[2]};
    const Vec3f v = {frame.eye.x - x, frame.eye.y - y, frame.eye.z - z};
    const Vec3f w = cross(v, n);
    const float length = std::sqrt(dot(w, w));
    if (length != 0.0f) {
        const float s = radius * frame.scale / length;
        const float vv = dot(v, v);
        // Long axis: w across the line of sight; short axis: n x w
        // foreshortened, both moved into the plane perpendicular to V.
        const float ka = dot(w, v) / vv;
        const Vec3f a = {w.x - ka * v.x, w.y - ka * v.y, w.z - ka * v.z};
        const Vec3f b = cross(n, w);
        const float kb = dot(b, v) / vv;
        const Vec3f bp = {b.x - kb * v.x, b.y - kb * v.y, b.z - kb * v.z};
        glTexCoord2f(1, 0.5f);
        glVertex3f(x + s * a.x, y + s * a.y, z + s * a.z);
        glTexCoord2f(0, 1);
        glVertex3f(x + s * (bp.x - a.x), y + s * (bp.y - a.y), z + s * (bp.z - a.z));
        glTexCoord2f(0, 0);
        glVertex3f(x - s * (a.x + bp.x), y - s * (a.y + bp.y), z - s * (a.z + bp.z));
    } else {
        // Facing the eye (or away from it): the screen-aligned triangle.
        const float s = radius * frame.scale;
        glTexCoord2f(1, 0.5f);
        glVertex3f(x + s * frame.r.x, y + s * frame.r.y, z + s * frame.r.z);
        glTexCoord2f(0, 1);
        glVertex3f(x + s * frame.e2.x, y + s * frame.e2.y, z + s * frame.e2.z);
        glTexCoord2f(0, 0);
        glVertex3f(x + s * frame.e3.x, y + s * frame.e3.y, z + s * frame.e3.z);
    }
    theViewer->pointsDrawn++;
}

void ellipseEnd() {
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
}
