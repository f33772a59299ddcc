#include "render/gl_splat_driver.h"

#include "render/frame_host.h"
#include "render/gl_view.h"

#include <cfloat>

void ellipseBegin(EllipseFrame* f, const View& view, bool hasColor, bool small) {
    EllipseFrame& frame = *f;
    frame.scale = small ? 1.0f : SQRT5;
    frame.facing = discCorners(cameraRight(view.modelview), cameraUp(view.modelview));
    frame.eye = eyePosition(view.modelview);
    applySplatMaterial(hasColor);
    bindDiscTexture(&frame.texture);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
}

void ellipseDraw(void* context, float x, float y, float z, float radius, float size, const float* normal,
                 const float* color) {
    const EllipseFrame& frame = *(const EllipseFrame*)context;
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
        discTriangle({x, y, z}, s, discCorners(a, bp));
    } else {
        // Facing the eye (or away from it): the screen-aligned triangle.
        discTriangle({x, y, z}, radius * frame.scale, frame.facing);
    }
    frame.host->pointsDrawn++;
}

void ellipseEnd(EllipseFrame*) {
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
}
