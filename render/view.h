// The view of one frame as a value: what the camera produces, the traversal,
// the depth probe and the software methods read, and only the OpenGL
// methods hand to OpenGL. With the helpers that derive from it; each fixes
// the order of its operations, so all readers round alike.
//
// Header only, part of lumvek_draw_interface.
#pragma once
#include "encoding/vec3.h"

struct View {
    // Column-major, as OpenGL holds them: element k is row k mod 4, column
    // k div 4.
    float projection[16];
    float modelview[16];
    float viewport[4];  // x, y, width, height in pixels
    // Towards the light in eye coordinates, w = 0: GL_LIGHT0's position.
    float light[4];
    // Nodes facing away from the eye are left out.
    bool backfaceCull;
};

// The light position OpenGL keeps for (x, y, z, 0) given under an identity
// modelview: the same products and sums, so a -0 comes out as +0.
inline void setViewLight(View* view, Vec3f towardsLight) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float p[4] = {towardsLight.x, towardsLight.y, towardsLight.z, 0.0f};
    for (int i = 0; i < 4; i++)
        view->light[i] = identity[i] * p[0] + identity[4 + i] * p[1] + identity[8 + i] * p[2] + identity[12 + i] * p[3];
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
