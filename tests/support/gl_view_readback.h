// The view as the current OpenGL state holds it, for the tests and
// benchmarks that set their views straight on OpenGL's matrices.
#pragma once
#include "render/view.h"

#include <GL/gl.h>

inline View viewFromGL() {
    View v;
    glGetFloatv(GL_PROJECTION_MATRIX, v.projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, v.modelview);
    glGetFloatv(GL_VIEWPORT, v.viewport);
    glGetLightfv(GL_LIGHT0, GL_POSITION, v.light);
    v.backfaceCull = glIsEnabled(GL_CULL_FACE) != 0;
    return v;
}
