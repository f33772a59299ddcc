// Test views set straight on the OpenGL matrices.
#pragma once
#include <GL/gl.h>
#include <GL/glu.h>

// Supplies named camera set-ups to tests: surfaceViews hands out a fixed table, and applyView
// loads one entry into the current OpenGL context as viewport, projection, modelview and culling
// state. A context must be current before applyView runs.
struct TestView {
    const char* name;
    double eye[3], at[3];
    int width, height;
    bool cull;
};

inline void applyView(const TestView& v) {
    glViewport(0, 0, v.width, v.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The cast keeps the ratio from being cut to an integer: the 1 by 480 view gives about 0.002
    // instead of 0.
    gluPerspective(40, (double)v.width / v.height, 0.01, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Up is fixed at +y, so a view must not look straight along y.
    gluLookAt(v.eye[0], v.eye[1], v.eye[2], v.at[0], v.at[1], v.at[2], 0, 1, 0);
    if (v.cull)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
}

// Views of a surface spanning [-1, 1]^2 near z = 0.
inline const TestView* surfaceViews(int* count) {
    static const TestView views[] = {
        {"whole", {0.2, -0.3, 3.5}, {0, 0, 0}, 640, 480, true},
        {"whole-noculling", {0.2, -0.3, 3.5}, {0, 0, 0}, 640, 480, false},
        {"half-outside", {1.1, 0.2, 1.6}, {1.1, 0.2, 0}, 320, 240, true},
        {"among-the-nodes", {0.1, 0.05, 0.12}, {0.6, 0.3, -0.4}, 400, 400, true},
        {"among-noculling", {0.1, 0.05, 0.12}, {0.6, 0.3, -0.4}, 400, 400, false},
        {"from-below", {0.3, 0.1, -2.5}, {0, 0, 0}, 500, 300, true},
        {"grazing", {3, 0.4, 0.3}, {0, 0, 0}, 640, 200, true},
        {"facing-away", {0, 0, 1.0}, {0, 0, 5}, 300, 300, false},
        {"narrow", {0.2, 0.2, 4}, {0, 0, 0}, 1, 480, true},
    };
    *count = (int)(sizeof views / sizeof views[0]);
    return views;
}
