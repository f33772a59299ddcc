// What the two software rasterizers share: the frame's window transform,
// light and pixel layout, the projection of a splat to a square of pixels,
// its flat shading, and the copy of the finished image to the window.
// Images are row-major with row 0 at the bottom, one 32-bit pixel each.
#pragma once
#include "encoding/vec3.h"
#include "render/view.h"

#include <cfloat>
#include <cstdint>

struct SoftwareView {
    // Rows of the window matrix: a model point p goes to xw = w0.p / w3.p in
    // 0..width, yw = w1.p / w3.p in 0..height, zw = w2.p / w3.p in 0..1.
    float w0[4], w1[4], w2[4], w3[4];
    float light[3];  // towards the light, model coordinates
    int width, height;
    int redShift, greenShift, blueShift;
    bool glBlit;  // present with glDrawPixels, else through the image-copy service
};

// The pixels a splat covers: columns x0..x1 and rows y0..y1 inclusive.
struct SplatSquare {
    int x0, x1, y0, y1;
    float depth;  // window depth of the centre, >= 0
};

// Depth of an empty pixel: the largest float.
const float FARTHEST_DEPTH = FLT_MAX;

// Fills `view` from OpenGL's column-major projection and modelview matrices,
// the viewport (x, y, width, height) and the light position in eye
// coordinates.
void softwareViewFromMatrices(SoftwareView* view, const float projection[16], const float modelview[16],
                              const float viewport[4], const float lightEye[4], bool glBlit);
// The same from the frame's view.
void softwareViewFromView(SoftwareView* view, const View& frameView, bool glBlit);
// Makes every later splatSquare fail; for a frame that has no buffers.
void softwareViewRejectAll(SoftwareView* view);

// False when the splat lies behind the eye, outside the drawing area, or has
// a size that is not a positive finite number (the traversal hands over such
// sizes for nodes at or behind the eye plane).
inline bool splatSquare(const SoftwareView& v, float x, float y, float z, float size, SplatSquare* s) {
    if (!(size > 0.0f && size <= FLT_MAX)) return false;
    const Vec3f p = {x, y, z};
    const float iw = 1.0f / planeValue(v.w3, p);
    const float zw = iw * planeValue(v.w2, p);
    if (!(zw >= 0.0f)) return false;
    const float yw = iw * planeValue(v.w1, p);
    const float xw = iw * planeValue(v.w0, p);
    const float half = size * 0.5f;
    // Bounds are tested in floats first, so no conversion can overflow:
    // trunc(lo) > width - 1 exactly when lo >= width, trunc(hi) < 0 exactly
    // when hi <= -1.
    const float xlo = xw - half + 0.5f, xhi = xw + half + 0.5f;
    if (!(xlo < (float)v.width && xhi > -1.0f)) return false;
    const float ylo = yw - half + 0.5f, yhi = yw + half + 0.5f;
    if (!(ylo < (float)v.height && yhi > -1.0f)) return false;
    s->x0 = xlo > 0.0f ? (int)xlo : 0;
    s->x1 = xhi < (float)v.width ? (int)xhi : v.width - 1;
    s->y0 = ylo > 0.0f ? (int)ylo : 0;
    s->y1 = yhi < (float)v.height ? (int)yhi : v.height - 1;
    s->depth = zw;
    return true;
}

// Diffuse light only; an uncoloured splat is the grey 0.9 in all four bytes.
inline uint32_t shadeSplat(const SoftwareView& v, const float* normal, const float* color) {
    // Summed from z to x, unlike dot(): the pictures depend on the order.
    float d = v.light[2] * normal[2] + v.light[1] * normal[1] + v.light[0] * normal[0];
    if (!(d > 0.0f)) d = 0.0f;
    const float intensity = d * 0.85f + 0.05f;
    if (!color) return (uint32_t)(intensity * 230.4f) * 0x01010101u;
    const float scale = 255.99f * intensity;
    return (uint32_t)(scale * color[2]) << v.blueShift | (uint32_t)(scale * color[1]) << v.greenShift |
           (uint32_t)(scale * color[0]) << v.redShift;
}

class FrameHost;
// Puts the image on the window: into the OpenGL back buffer with glBlit
// (leaving both matrices at the identity), else through copyImageToWindow
// to the frame's host, which is the window object the shell's image copy
// receives.
void presentImage(const SoftwareView& view, const uint32_t* image, FrameHost* host);
