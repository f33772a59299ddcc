// Everything one viewer's frames change in the drawing methods: each
// method's frame (buffers, vertex arrays, textures), the record memory the
// software methods share and its readying threads, the family the current
// frame began, and the software methods' thread count, read once when the
// context is made. The viewer owns it; nothing of it is shared between
// viewers, so several can draw in one process, frame after frame in turn.
#pragma once
#include "render/driver_table.h"
#include "render/gl_splat_driver.h"
#include "render/sphere_driver.h"
#include "render/square_bins.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"

class FrameHost;

struct DrawingContext {
    // `host` receives each frame's drawing and counts its splats; `threads`
    // is what the software methods walk and paint on (drawingThreadCount()).
    DrawingContext(FrameHost* host, int threads);
    // Stops the readying threads before the frames they write to go.
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    // The software methods' threads for the frames from now on.
    void setThreads(int n) { threads = n < 1 ? 1 : n; }

    FrameHost* host;
    int threads;
    // Before the frames: their bins give their slabs back to it.
    RecordMemory memory;
    // The family begun by the last beginDrawingMethod, which its end closes.
    DriverFamily family = FAMILY_SPLATS;
    SplatFrame splats;
    EllipseFrame ellipses;
    SphereFrame spheres;
    ZBufferFrame zbuffer;
    TileFrame tiles;
};
