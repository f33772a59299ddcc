#include "render/sphere_driver.h"

#include "render/frame_host.h"
#include "render/gl_headers.h"
#include "render/gl_splat_driver.h"

#include <GL/glu.h>

#include <cfloat>

void sphereBegin(SphereFrame* f, bool hasColor) {
    GLUquadric*& quadric = f->quadric;
    quadric = gluNewQuadric();
    if (quadric) {
        gluQuadricDrawStyle(quadric, GLU_FILL);
        gluQuadricNormals(quadric, GLU_SMOOTH);
    }
    // Smooth stays set after the frame; the viewer selects flat shading again
    // at the start of the next.
    glShadeModel(GL_SMOOTH);
    applySplatMaterial(hasColor);
    glMatrixMode(GL_MODELVIEW);
}

void sphereDraw(void* context, float x, float y, float z, float radius, float size, const float*,
                const float* color) {
    const SphereFrame& frame = *(const SphereFrame*)context;
    GLUquadric* quadric = frame.quadric;
    // Without a quadric there is nothing to draw with.
    if (!quadric || !(size > 0.0f && size <= FLT_MAX)) return;
    if (color) glColor3fv(color);
    glPushMatrix();
    glTranslatef(x, y, z);
    gluSphere(quadric, radius, 8, 8);
    glPopMatrix();
    frame.host->pointsDrawn++;
}

void sphereEnd(SphereFrame* f) {
    if (f->quadric) gluDeleteQuadric(f->quadric);
    f->quadric = nullptr;
}
