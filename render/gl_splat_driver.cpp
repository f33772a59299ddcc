#include "render/gl_splat_driver.h"

#include "render/frame_host.h"
#include "render/gl_view.h"

#include <cfloat>
#include <vector>

namespace {

// Splats wait in client-side vertex arrays, one per point size, one for quads
// and one for textured triangles, and each array is drawn with glDrawArrays
// when full and at the end of the frame. A frame whose point sizes alternate
// from splat to splat then changes OpenGL state once per array instead of once
// per splat. Only the order between arrays differs from the traversal's, which
// the depth test hides except where splats of exactly equal depth meet.
//
// An array starts small and doubles when full up to kMostVertices (2.3 MB),
// so rare point sizes keep little memory; arrays a frame leaves unused are
// released. Fewer, larger arrays cost less: each draw changes the point size.
// Both sizes, multiples of 12, hold whole quads and triangles.
const int kFirstVertices = 252;
const int kMostVertices = kFirstVertices << 8;
typedef SplatBatch Batch;

// (1, 0.5), (0, 1), (0, 0) for every triangle of a full array.
const float* triangleTexCoords() {
    static const std::vector<float> coords = [] {
        std::vector<float> t;
        for (int i = 0; i < kMostVertices / 3; i++) t.insert(t.end(), {1, 0.5f, 0, 1, 0, 0});
        return t;
    }();
    return coords.data();
}

// A first array, or one twice as large with the waiting vertices kept; false
// when b is already as large as arrays get.
bool grow(Batch& b) {
    if (b.capacity >= kMostVertices) return false;
    b.capacity = b.capacity == 0 ? kFirstVertices : 2 * b.capacity;
    b.vertices.resize((size_t)b.capacity * SPLAT_FLOATS_PER_VERTEX);
    return true;
}

void drawBatch(SplatFrame& frame, Batch& b, GLenum mode) {
    const GLsizei bytes = (GLsizei)(frame.stride * sizeof(float));
    const float* v = b.vertices.data();
    glVertexPointer(3, GL_FLOAT, bytes, v);
    glNormalPointer(GL_FLOAT, bytes, v + 3);
    if (frame.hasColor) glColorPointer(3, GL_FLOAT, bytes, v + 6);
    glDrawArrays(mode, 0, b.count);
    b.count = 0;
    b.drawn = true;
}

void keepIfDrawn(Batch& b) {
    if (!b.drawn && b.capacity) {
        b.vertices = std::vector<float>();
        b.capacity = 0;
    }
    b.drawn = false;
}

void drawPoints(SplatFrame& frame, int size) {
    Batch& b = frame.pointBatches[size];
    if (b.count == 0) return;
    glDisable(GL_TEXTURE_2D);
    if (size != frame.glPointSize) {
        glPointSize((float)size);
        frame.glPointSize = size;
    }
    drawBatch(frame, b, GL_POINTS);
}

void drawQuads(SplatFrame& frame) {
    if (frame.quadBatch.count == 0) return;
    glDisable(GL_TEXTURE_2D);
    drawBatch(frame, frame.quadBatch, GL_QUADS);
}

void drawTriangles(SplatFrame& frame) {
    if (frame.triangleBatch.count == 0) return;
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, triangleTexCoords());
    drawBatch(frame, frame.triangleBatch, GL_TRIANGLES);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

inline float* putVertex(const SplatFrame& frame, float* v, float x, float y, float z, const float* normal) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = normal[0];
    v[4] = normal[1];
    v[5] = normal[2];
    if (frame.hasColor) {
        v[6] = frame.color[0];
        v[7] = frame.color[1];
        v[8] = frame.color[2];
    }
    return v + frame.stride;
}

}  // namespace

void applySplatMaterial(bool hasColor) {
    if (hasColor) {
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        const float grey[4] = {0.9f, 0.9f, 0.9f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, grey);
    }
}

void fillDiscTexels(unsigned char texels[64 * 64 * 2]) {
    for (int i = 0; i < 64; i++)
        for (int k = 0; k < 64; k++) {
            const float di = i + 0.5f - 32, dk = k + 0.5f - 32;
            const unsigned char v = (di * di + dk * dk) / 1024 < 0.2f ? 255 : 0;
            texels[(i * 64 + k) * 2] = v;
            texels[(i * 64 + k) * 2 + 1] = v;
        }
}

void bindDiscTexture(GLuint* name) {
    // A new context does not know the old name, so the texture is made again.
    if (glIsTexture(*name)) {
        glBindTexture(GL_TEXTURE_2D, *name);
        return;
    }
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    unsigned char texels[64 * 64 * 2];
    fillDiscTexels(texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, 64, 64, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, texels);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

int largestPointSize() {
    float pointSizes[2] = {0, 0};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    return (int)pointSizes[1];
}

void splatBegin(SplatFrame* f, const View& view, bool hasColor, int maxPointSize, bool roundSplats) {
    SplatFrame& frame = *f;
    frame.maxPointSize = maxPointSize < LARGEST_BATCHED_POINT ? maxPointSize : LARGEST_BATCHED_POINT;
    frame.roundSplats = roundSplats;
    frame.hasColor = hasColor;
    frame.stride = hasColor ? 9 : 6;
    frame.glPointSize = -1;
    const Vec3f r = cameraRight(view.modelview), u = cameraUp(view.modelview);
    frame.p = add(r, u);
    frame.q = sub(r, u);
    const DiscCorners c = discCorners(r, u);
    frame.corners = {scaled(c.c1, SQRT5), scaled(c.c2, SQRT5), scaled(c.c3, SQRT5)};
    applySplatMaterial(hasColor);
    if (hasColor) {
        float current[4];
        glGetFloatv(GL_CURRENT_COLOR, current);
        frame.color[0] = current[0], frame.color[1] = current[1], frame.color[2] = current[2];
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    if (hasColor) glEnableClientState(GL_COLOR_ARRAY);
    if (roundSplats) {
        bindDiscTexture(&frame.texture);
        // Smoothed points get a coverage alpha that the test cuts to a disc.
        glEnable(GL_POINT_SMOOTH);
        glAlphaFunc(GL_GREATER, 0.5f);
        glEnable(GL_ALPHA_TEST);
    }
}

void splatDraw(void* context, float x, float y, float z, float radius, float size, const float* normal,
               const float* color) {
    SplatFrame& frame = *(SplatFrame*)context;
    // Nodes at or behind the eye plane come with sizes OpenGL cannot draw.
    if (!(size > 0.0f && size <= FLT_MAX)) return;
    if (color && frame.hasColor) frame.color[0] = color[0], frame.color[1] = color[1], frame.color[2] = color[2];
    if ((float)frame.maxPointSize >= size) {
        // glPointSize refuses 0, so sizes below 0.01 pixels draw as 1.
        const int pointSize = size > 1.0f ? (int)(size + 0.99f) : 1;
        Batch& b = frame.pointBatches[pointSize];
        if (b.count == b.capacity && !grow(b)) drawPoints(frame, pointSize);
        putVertex(frame, b.vertices.data() + (size_t)b.count * frame.stride, x, y, z, normal);
        b.count++;
    } else if (frame.roundSplats) {
        Batch& b = frame.triangleBatch;
        if (b.count == b.capacity && !grow(b)) drawTriangles(frame);
        const Vec3f p = {x, y, z};
        const DiscCorners& c = frame.corners;
        const Vec3f v1 = add(p, scaled(c.c1, radius)), v2 = add(p, scaled(c.c2, radius)),
                    v3 = add(p, scaled(c.c3, radius));
        float* v = b.vertices.data() + (size_t)b.count * frame.stride;
        v = putVertex(frame, v, v1.x, v1.y, v1.z, normal);
        v = putVertex(frame, v, v2.x, v2.y, v2.z, normal);
        putVertex(frame, v, v3.x, v3.y, v3.z, normal);
        b.count += 3;
    } else {
        Batch& b = frame.quadBatch;
        if (b.count == b.capacity && !grow(b)) drawQuads(frame);
        // Corners (1, 1), (-1, 1), (-1, -1), (1, -1) along R and U:
        // counter-clockwise from the eye.
        const float r = radius;
        const Vec3f p = frame.p, q = frame.q;
        float* v = b.vertices.data() + (size_t)b.count * frame.stride;
        v = putVertex(frame, v, x + r * p.x, y + r * p.y, z + r * p.z, normal);
        v = putVertex(frame, v, x - r * q.x, y - r * q.y, z - r * q.z, normal);
        v = putVertex(frame, v, x - r * p.x, y - r * p.y, z - r * p.z, normal);
        putVertex(frame, v, x + r * q.x, y + r * q.y, z + r * q.z, normal);
        b.count += 4;
    }
    frame.host->pointsDrawn++;
}

void splatEnd(SplatFrame* f) {
    SplatFrame& frame = *f;
    for (int size = 1; size <= frame.maxPointSize; size++) drawPoints(frame, size);
    drawQuads(frame);
    drawTriangles(frame);
    for (Batch& b : frame.pointBatches) keepIfDrawn(b);
    keepIfDrawn(frame.quadBatch);
    keepIfDrawn(frame.triangleBatch);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
}
