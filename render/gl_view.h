// The view as OpenGL holds it, read by the traversal, the depth probe and the
// software drawing methods: the column-major projection and modelview
// matrices and the viewport, with what they derive from them. Each helper
// fixes the order of its operations, so all readers round alike.
//
// Header only, part of lumvek_draw_interface.
#pragma once
#include "encoding/vec3.h"
#include "render/gl_headers.h"

struct GLView {
    float P[16], M[16], vp[4];  // column-major, as OpenGL returns them
};

inline void readGLView(GLView* view) {
    glGetFloatv(GL_PROJECTION_MATRIX, view->P);
    glGetFloatv(GL_MODELVIEW_MATRIX, view->M);
    glGetFloatv(GL_VIEWPORT, view->vp);
}

// rows[r][c] = row r, column c of P M.
inline void projectionTimesModelview(const float P[16], const float M[16], float rows[4][4]) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) sum += P[4 * k + r] * M[4 * c + k];
            rows[r][c] = sum;
        }
}

// An eye-coordinate direction (x, y, z) in model coordinates: the transpose
// of the modelview's rotation applied to it.
inline Vec3f modelDirection(const float M[16], float x, float y, float z) {
    return {M[0] * x + M[1] * y + M[2] * z, M[4] * x + M[5] * y + M[6] * z, M[8] * x + M[9] * y + M[10] * z};
}

// The eye in model coordinates.
inline Vec3f eyePosition(const float M[16]) {
    const Vec3f t = modelDirection(M, M[12], M[13], M[14]);
    return {-t.x, -t.y, -t.z};
}

// The camera's right and up axes in model coordinates: the first two rows of
// the modelview's rotation.
inline Vec3f cameraRight(const float M[16]) { return {M[0], M[4], M[8]}; }
inline Vec3f cameraUp(const float M[16]) { return {M[1], M[5], M[9]}; }

// Both matrices at the identity, the modelview current: what is drawn next
// is in the drawing area's normalized coordinates.
inline void loadIdentityMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
