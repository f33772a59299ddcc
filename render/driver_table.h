// The thirteen drawing methods: what each method id means, in one table (its
// menu texts, the family that draws it and how, and how its picture reaches
// the window), the rule that picks a software rasterizer for the two optimal
// methods, and the dispatch that begins and ends a frame's method
// (render/driver_dispatch.cpp), which Viewer::beginDriverFrame and
// Viewer::endDriverFrame call.
#pragma once
#include <cstdint>

#include "render/splat_driver.h"
#include "render/view.h"

enum DriverFamily {
    FAMILY_SPLATS,     // OpenGL points, quads, round points, circles
    FAMILY_ELLIPSES,   // OpenGL view-dependent ellipses
    FAMILY_SPHERES,    // bounding-sphere visualization
    FAMILY_ZBUFFER,    // software z-buffer
    FAMILY_TILES,      // software tiles
};

// How a method's picture reaches the window.
enum DriverOutput {
    // OpenGL draws into the back buffer, which the viewer clears before the
    // frame and swaps after it.
    OUTPUT_OPENGL,
    // A software image, cleared by the method itself, put into the OpenGL
    // back buffer with glDrawPixels; the viewer swaps it.
    OUTPUT_GL_BLIT,
    // A software image, cleared by the method itself, that the method copies
    // to the window through the platform's image copy: the picture presents
    // itself and the viewer swaps nothing.
    OUTPUT_IMAGE_COPY,
};

struct DriverInfo {
    const char* text;     // the entry in the "&Driver" menu
    const char* submenu;  // "&OpenGL", "&Visualizations" or "&Software"
    DriverFamily family;  // for the optimal methods the family from OPTIMAL_ZBUFFER_BELOW on
    bool optimal;         // below OPTIMAL_ZBUFFER_BELOW the z-buffer draws instead
    DriverOutput output;
    bool points;  // splat family: splats up to the largest point size are OpenGL points
    bool round;   // splat family: round points and disc-textured triangles instead of square ones
    bool small;   // ellipse family: discs of 1/sqrt(5) of the radius, opening the gaps
};

// Entries 0..12 by id.
extern const DriverInfo driverTable[DRIVER_COUNT];

// The entry of `id`; ids outside 0..12 are quads in every respect.
const DriverInfo& driverInfo(DriverId id);

// Below this threshold (pixels) the optimal methods use the z-buffer, from it
// on the tiles, whose front-to-back masks pay off for larger splats.
const float OPTIMAL_ZBUFFER_BELOW = 7.0f;

// The family that draws `id` at the model's current threshold.
DriverFamily driverFamily(DriverId id, float threshold);

// The viewer clears OpenGL's colour and depth buffers before the frame.
inline bool driverClearsGLBuffers(DriverId id) { return driverInfo(id).output == OUTPUT_OPENGL; }
// The method puts its picture on the window itself; the viewer swaps nothing.
inline bool driverPresentsItself(DriverId id) { return driverInfo(id).output == OUTPUT_IMAGE_COPY; }
// A software method that hands its image to OpenGL with glDrawPixels.
inline bool driverUsesGLBlit(DriverId id) { return driverInfo(id).output == OUTPUT_GL_BLIT; }

struct DrawingContext;

// Begins the drawing method `id` of the context for a frame of `view` at
// `threshold` pixels and sets the host's drawSplat and drawContext to the
// method's, and its parallelDrawing to how the method takes splats from
// several threads, or null when it draws them on one (the OpenGL methods
// always).
void beginDrawingMethod(DrawingContext* c, DriverId id, const View& view, float threshold, bool hasColor);
// Ends the method the context's last beginDrawingMethod began.
void endDrawingMethod(DrawingContext* c, bool aborted);
// What a software method's first frames will need: `threshold` (pixels),
// the model's points and its mapped file (null for none), the viewport.
struct DrawingPreparation {
    DriverId driverId;
    float threshold;
    int64_t points;
    const void* file;
    int64_t fileBytes;
    int width, height;
};

// Readies, on `threads` threads of the context's record memory, the memory
// that those frames will write and the front of the model's file, so that
// they find their pages mapped; nothing for the OpenGL methods. The frame
// that comes next stops the threads before it paints, and so does the
// context when it goes.
void prepareDrawingMethod(DrawingContext* c, const DrawingPreparation& p, int threads);
// Stops the threads of prepareDrawingMethod; what they readied stays. Before
// the file they read goes.
void finishDrawingPreparation(DrawingContext* c);
