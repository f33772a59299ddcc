#include "render/gl_splat_driver.h"

#include "render/frame_host.h"
#include "render/gl_view.h"

#include <cfloat>

namespace {

enum Primitive { PRIMITIVE_NONE, PRIMITIVE_POINTS, PRIMITIVE_QUADS, PRIMITIVE_TRIANGLES };

struct SplatFrame {
    int maxPointSize;
    bool roundSplats;
    Primitive primitive;
    int lastPointSize;
    Vec3f p, q;           // quad corners R + U and R - U
    DiscCorners corners;  // SQRT5 times those of the camera's R and U
};
SplatFrame frame;
GLuint texture = 0;

}  // namespace

void applySplatMaterial(bool hasColor) {
    if (hasColor) {
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        const float grey[4] = {0.9f, 0.9f, 0.9f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, grey);
    }
}

void fillDiscTexels(unsigned char texels[64 * 64 * 2]) {
    for (int i = 0; i < 64; i++)
        for (int k = 0; k < 64; k++) {
            const float di = i + 0.5f - 32, dk = k + 0.5f - 32;
            const unsigned char v = (di * di + dk * dk) / 1024 < 0.2f ? 255 : 0;
            texels[(i * 64 + k) * 2] = v;
            texels[(i * 64 + k) * 2 + 1] = v;
        }
}

void bindDiscTexture(GLuint* name) {
    // A new context does not know the old name, so the texture is made again.
    if (glIsTexture(*name)) {
        glBindTexture(GL_TEXTURE_2D, *name);
        return;
    }
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    static unsigned char texels[64 * 64 * 2];
    fillDiscTexels(texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, 64, 64, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, texels);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void splatBegin(bool hasColor, int maxPointSize, bool roundSplats) {
    frame.maxPointSize = maxPointSize;
    frame.roundSplats = roundSplats;
    frame.primitive = PRIMITIVE_NONE;
    frame.lastPointSize = -1;
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const Vec3f r = cameraRight(m), u = cameraUp(m);
    frame.p = add(r, u);
    frame.q = sub(r, u);
    const DiscCorners c = discCorners(r, u);
    frame.corners = {scaled(c.c1, SQRT5), scaled(c.c2, SQRT5), scaled(c.c3, SQRT5)};
    applySplatMaterial(hasColor);
    if (roundSplats) {
        bindDiscTexture(&texture);
        // Smoothed points get a coverage alpha that the test cuts to a disc.
        glEnable(GL_POINT_SMOOTH);
        glAlphaFunc(GL_GREATER, 0.5f);
        glEnable(GL_ALPHA_TEST);
    }
}

void splatDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color) {
    // Nodes at or behind the eye plane come with sizes OpenGL cannot draw.
    if (!(size > 0.0f && size <= FLT_MAX)) return;
    if ((float)frame.maxPointSize >= size) {
        const int pointSize = (int)(size + 0.99f);
        if (frame.primitive != PRIMITIVE_POINTS) {
            if (frame.primitive != PRIMITIVE_NONE) glEnd();
            glDisable(GL_TEXTURE_2D);
            if (pointSize != frame.lastPointSize) {
                glPointSize((float)pointSize);
                frame.lastPointSize = pointSize;
            }
            glBegin(GL_POINTS);
            frame.primitive = PRIMITIVE_POINTS;
        } else if (pointSize != frame.lastPointSize) {
            glEnd();
            glPointSize((float)pointSize);
            frame.lastPointSize = pointSize;
            glBegin(GL_POINTS);
        }
        if (color) glColor3fv(color);
        glNormal3fv(normal);
        glVertex3f(x, y, z);
    } else if (frame.roundSplats) {
        if (frame.primitive != PRIMITIVE_TRIANGLES) {
            if (frame.primitive != PRIMITIVE_NONE) glEnd();
            glEnable(GL_TEXTURE_2D);
            glBegin(GL_TRIANGLES);
            frame.primitive = PRIMITIVE_TRIANGLES;
        }
        if (color) glColor3fv(color);
        glNormal3fv(normal);
        discTriangle({x, y, z}, radius, frame.corners);
    } else {
        if (frame.primitive != PRIMITIVE_QUADS) {
            if (frame.primitive != PRIMITIVE_NONE) glEnd();
            glDisable(GL_TEXTURE_2D);
            glBegin(GL_QUADS);
            frame.primitive = PRIMITIVE_QUADS;
        }
        if (color) glColor3fv(color);
        glNormal3fv(normal);
        // Corners (1, 1), (-1, 1), (-1, -1), (1, -1) along R and U:
        // counter-clockwise from the eye.
        const float r = radius;
        const Vec3f p = frame.p, q = frame.q;
        glVertex3f(x + r * p.x, y + r * p.y, z + r * p.z);
        glVertex3f(x - r * q.x, y - r * q.y, z - r * q.z);
        glVertex3f(x - r * p.x, y - r * p.y, z - r * p.z);
        glVertex3f(x + r * q.x, y + r * q.y, z + r * q.z);
    }
    theViewer->pointsDrawn++;
}

void splatEnd() {
    if (frame.primitive != PRIMITIVE_NONE) glEnd();
    frame.primitive = PRIMITIVE_NONE;
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
}
