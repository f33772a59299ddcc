// Splats drawn by OpenGL 1.1, lit and depth-tested by OpenGL: the splat
// family (points, quads, round points, textured circles), gathered into
// vertex arrays by point size and primitive, and the ellipse family
// (textured triangles in immediate mode that show each splat as the ellipse
// a disc in its tangent plane makes from the eye).
#pragma once
#include "encoding/vec3.h"
#include "render/gl_headers.h"
#include "render/view.h"

#include <vector>

class FrameHost;

// The disc-textured triangles reach SQRT5 radii out along the camera's R,
// U - R and -U - R: the texture's disc then has the splat's radius.
const float SQRT5 = 2.236068f;

// The corners of the disc-textured triangle whose disc has the axes a and
// b (SQRT5 times them reaches out to the disc's rim): a, b - a and -b - a,
// at texture coordinates (1, 0.5), (0, 1) and (0, 0).
struct DiscCorners {
    Vec3f c1, c2, c3;
};
inline DiscCorners discCorners(Vec3f a, Vec3f b) { return {a, sub(b, a), {-b.x - a.x, -b.y - a.y, -b.z - a.z}}; }

// Vertex arrays of the splat family, kept from frame to frame.
struct SplatBatch {
    std::vector<float> vertices;  // capacity vertices of SPLAT_FLOATS_PER_VERTEX
    int count = 0;                // vertices waiting
    int capacity = 0;
    bool drawn = false;           // in this frame
};
// A vertex is its position, normal and, when the model has colours, colour.
const int SPLAT_FLOATS_PER_VERTEX = 9;
// Points wider than this, wider than any window, draw as quads.
const int LARGEST_BATCHED_POINT = 4096;

struct SplatFrame {
    FrameHost* host = nullptr;  // counts the splats drawn
    int maxPointSize;
    bool roundSplats;
    bool hasColor;
    int stride;           // floats per vertex this frame
    float color[3];       // the latest colour, for splats that come without one
    Vec3f p, q;           // quad corners R + U and R - U
    DiscCorners corners;  // SQRT5 times those of the camera's R and U
    int glPointSize;      // the size last set, -1 unknown
    GLuint texture = 0;
    // Indexed by point size.
    SplatBatch pointBatches[LARGEST_BATCHED_POINT + 1];
    SplatBatch quadBatch, triangleBatch;
};

struct EllipseFrame {
    FrameHost* host = nullptr;  // counts the splats drawn
    float scale;                // SQRT5, or 1 for small ellipses
    DiscCorners facing;         // those of the camera's R and U
    Vec3f eye;                  // model coordinates
    GLuint texture = 0;
};

// Splats of size <= maxPointSize become points of that size rounded up;
// larger ones quads, or with roundSplats disc-textured triangles. They are
// drawn in the order given within a point size or primitive, not across
// them (which shows only where splats of exactly equal depth meet), at the
// latest by splatEnd.
// The largest point size OpenGL draws, in whole pixels.
int largestPointSize();
// The frame is splatDraw's context.
void splatBegin(SplatFrame* f, const View& view, bool hasColor, int maxPointSize, bool roundSplats);
void splatDraw(void* frame, float x, float y, float z, float radius, float size, const float* normal,
               const float* color);
void splatEnd(SplatFrame* f);

// `small` draws the discs at 1/sqrt(5) of their radius, opening the gaps.
// The frame is ellipseDraw's context.
void ellipseBegin(EllipseFrame* f, const View& view, bool hasColor, bool small);
void ellipseDraw(void* frame, float x, float y, float z, float radius, float size, const float* normal,
                 const float* color);
void ellipseEnd(EllipseFrame* f);

// One disc-textured triangle about p, inside glBegin(GL_TRIANGLES), with
// its corners at p + s c.
inline void discTriangle(Vec3f p, float s, const DiscCorners& c) {
    const Vec3f v1 = add(p, scaled(c.c1, s)), v2 = add(p, scaled(c.c2, s)), v3 = add(p, scaled(c.c3, s));
    glTexCoord2f(1, 0.5f);
    glVertex3f(v1.x, v1.y, v1.z);
    glTexCoord2f(0, 1);
    glVertex3f(v2.x, v2.y, v2.z);
    glTexCoord2f(0, 0);
    glVertex3f(v3.x, v3.y, v3.z);
}

// Shared with the sphere driver: colour material when the model has colours,
// else a fixed grey 0.9.
void applySplatMaterial(bool hasColor);
// Creates the 64 x 64 disc texture in *name unless it is already a texture
// of the current context, and leaves it bound.
void bindDiscTexture(GLuint* name);
// 64 x 64 luminance-alpha texels: an opaque white disc of radius
// sqrt(0.2) * 32 texels in the middle of a transparent square.
void fillDiscTexels(unsigned char texels[64 * 64 * 2]);
