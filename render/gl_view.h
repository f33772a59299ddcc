// Handing the frame's view to OpenGL, for the OpenGL methods and the
// viewer's OpenGL set-up; nothing else reads or writes OpenGL's view.
//
// Header only, part of lumvek_draw_interface.
#pragma once
#include "render/gl_headers.h"
#include "render/view.h"

// Both matrices at the identity, the modelview current: what is drawn next
// is in the drawing area's normalized coordinates.
inline void loadIdentityMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The view's matrices, the modelview current; the light is set in between,
// under the identity, so OpenGL keeps exactly the view's light position.
inline void loadView(const View& view, bool withLight) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(view.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (withLight) glLightfv(GL_LIGHT0, GL_POSITION, view.light);
    glLoadMatrixf(view.modelview);
    if (view.backfaceCull) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
}
