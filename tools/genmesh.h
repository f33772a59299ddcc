// Generator of test surfaces that look like scans, written as the PLY subset
// the preprocessor reads: demo data, benchmark and test inputs. Three shapes:
// - grid: a displaced height field over the unit square (open, evenly sampled);
// - torus: a lumpy ring, closed, sampled densely on one side and sparsely on
//   the other: about 6 times the points per area between the densest and the
//   sparsest 2 per cent of the vertices, 8 times at the extremes;
// - ball: a lumpy potato, closed, sampled most densely towards one corner
//   and most sparsely towards the opposite one: about 6 times, 12 at the
//   extremes.
// The closed shapes' triangles and strips all wind counter-clockwise seen from
// outside, and their coordinates come from + - * /, floor and square root of
// doubles only, so a file is the same bytes on every IEEE platform built
// without fused multiply-add.
#pragma once
#include <cstdint>

enum class GenShape { Grid, Torus, Ball };

struct GenMeshOptions {
    int64_t vertices = 250000;  // rounded up to what the shape's sampling needs
    bool colors = false;
    bool strips = false;        // one strip per row of the sampling instead of faces
    uint32_t seed = 1;
    GenShape shape = GenShape::Grid;
};

// Writes the shape the options name. Returns the number of vertices written,
// or -1 when the file cannot be written.
int64_t writeGenMesh(const char* path, const GenMeshOptions& options);

// The grid whatever options.shape says.
int64_t writeGridMesh(const char* path, const GenMeshOptions& options);

// "grid", "torus", "ball"; false for another name.
bool genShapeFromName(const char* name, GenShape* shape);
const char* genShapeName(GenShape shape);
