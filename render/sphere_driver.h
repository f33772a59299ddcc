// The bounding-sphere visualization: every selected node as a lit sphere of
// its radius, so the tree at the current level of detail shows.
#pragma once

class FrameHost;
class GLUquadric;

struct SphereFrame {
    FrameHost* host = nullptr;  // counts the splats drawn
    GLUquadric* quadric = nullptr;
};

// The frame is sphereDraw's context.
void sphereBegin(SphereFrame* f, bool hasColor);
void sphereDraw(void* frame, float x, float y, float z, float radius, float size, const float* normal,
                const float* color);
void sphereEnd(SphereFrame* f);
