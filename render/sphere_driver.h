// The bounding-sphere visualization: every selected node as a lit sphere of
// its radius, so the tree at the current level of detail shows.
#pragma once

void sphereBegin(bool hasColor);
void sphereDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color);
void sphereEnd();
