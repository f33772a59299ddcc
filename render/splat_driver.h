// The contract between the hierarchy traversal and the drawing methods.
#pragma once

// Draws one selected node. `size` is its projected diameter in pixels exactly
// as the traversal computed it (it can be zero, negative or infinite for the
// leaf children of a node at or behind the eye plane). `normal` points into
// NormalTable and is never null; `color` points into ColorTable, or is null
// when the model has no colours. Both are read only during the call.
typedef void (*DrawSplatFn)(float x, float y, float z, float radius, float size, const float* normal,
                            const float* color);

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
