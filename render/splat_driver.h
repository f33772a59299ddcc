// The contract between the hierarchy traversal and the drawing methods.
#pragma once
#include <cstdint>

// Draws one selected node into `context`, the drawing method's frame.
// `size` is its projected diameter in pixels exactly
// as the traversal computed it (it can be zero, negative or infinite for the
// leaf children of a node at or behind the eye plane). `normal` points into
// NormalTable and is never null; `color` points into ColorTable, or is null
// when the model has no colours. Both are read only during the call.
typedef void (*DrawSplatFn)(void* context, float x, float y, float z, float radius, float size, const float* normal,
                            const float* color);

// One walking thread's destination in a method that takes its splats from
// several threads at once; each method derives its own.
struct SplatSink {};
typedef void (*SinkDrawFn)(SplatSink* sink, float x, float y, float z, float radius, float size, const float* normal,
                           const float* color);

// What such a method offers the traversal for a frame. The walk cuts the
// frame into pieces numbered in drawing order; each piece is drawn whole by
// one thread through its sink and closed with endPiece, and the method
// rasterizes the pieces by their numbers, so the picture is the one the same
// splats drawn one after another through sequentialDraw give.
struct ParallelDrawing {
    DrawSplatFn sequentialDraw;  // the drawSplat this stands for
    int threads;                 // how many threads the method would have walk, 2 or more
    void* context;
    // On the frame's thread, before the walking threads start.
    SplatSink* (*sinkFor)(void* context, int worker);
    SinkDrawFn draw;
    // The sink's splats since its previous piece form piece `piece`.
    void (*endPiece)(SplatSink* sink, uint32_t piece);
    // On the frame's thread once the walking threads have ended: every
    // piece below `pieces` was drawn, and they are the frame. Counts the
    // splats drawn into the frame's host.
    void (*finish)(void* context, uint32_t pieces);
    // Forgets everything drawn so far; later splats come through
    // sequentialDraw.
    void (*discard)(void* context);
};

// Drawing method, 0..12; the menu command of method i is DRIVER_COMMAND_BASE + i.
typedef int DriverId;

enum {
    DRIVER_POINTS = 0,
    DRIVER_ROUND_POINTS = 1,
    DRIVER_QUADS = 2,
    DRIVER_POLY_CIRCLES = 3,
    DRIVER_POLY_ELLIPSES = 4,
    DRIVER_SMALL_ELLIPSES = 5,
    DRIVER_SPHERES = 6,
    DRIVER_ZBUFFER_GL_BLIT = 7,
    DRIVER_ZBUFFER = 8,
    DRIVER_TILES_GL_BLIT = 9,
    DRIVER_TILES = 10,
    DRIVER_OPTIMAL_GL_BLIT = 11,
    DRIVER_OPTIMAL = 12,
    DRIVER_COUNT = 13,
    DRIVER_COMMAND_BASE = 50000,
};
