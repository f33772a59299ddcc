#include "render/gl_splat_driver.h"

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

}  // namespace

void ellipseBegin(bool hasColor, bool small) {
    frame.scale = small ? 1.0f : SQRT5;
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
    const Vec3f v = sub(frame.eye, {x, y, z});
    const Vec3f w = cross(v, n);
    const float length = length3(w);
    if (length != 0.0f) {
        const float s = radius * frame.scale / length;
        const float vv = dot(v, v);
        // Long axis: w across the line of sight; short axis: n x w
        // foreshortened, both moved into the plane perpendicular to V.
        const float ka = dot(w, v) / vv;
        const Vec3f a = sub(w, scaled(v, ka));
        const Vec3f b = cross(n, w);
        const float kb = dot(b, v) / vv;
        const Vec3f bp = sub(b, scaled(v, kb));
        discTriangle({x, y, z}, s, a, sub(bp, a), scaled(add(a, bp), -1.0f));
    } else {
        // Facing the eye (or away from it): the screen-aligned triangle.
        discTriangle({x, y, z}, radius * frame.scale, frame.r, frame.e2, frame.e3);
    }
    theViewer->pointsDrawn++;
}

void ellipseEnd() {
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
}
