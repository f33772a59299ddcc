// Splats drawn by OpenGL 1.1 immediate mode, lit and depth-tested by OpenGL:
// the splat family (points, quads, round points, textured circles) and the
// ellipse family (textured triangles that show each splat as the ellipse a
// disc in its tangent plane makes from the eye).
#pragma once
#include "render/gl_headers.h"

// Splats of size <= maxPointSize become points of that size rounded up;
// larger ones quads, or with roundSplats disc-textured triangles.
void splatBegin(bool hasColor, int maxPointSize, bool roundSplats);
void splatDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color);
void splatEnd();

// `small` draws the discs at 1/sqrt(5) of their radius, opening the gaps.
void ellipseBegin(bool hasColor, bool small);
void ellipseDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color);
void ellipseEnd();

// Shared with the sphere driver: colour material when the model has colours,
// else a fixed grey 0.9.
void applySplatMaterial(bool hasColor);
// Creates the 64 x 64 disc texture in *name unless it is already a texture
// of the current context, and leaves it bound.
void bindDiscTexture(GLuint* name);
// 64 x 64 luminance-alpha texels: an opaque white disc of radius
// sqrt(0.2) * 32 texels in the middle of a transparent square.
void fillDiscTexels(unsigned char texels[64 * 64 * 2]);
