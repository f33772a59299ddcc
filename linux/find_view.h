// Finding the model on a desktop: the up axis a scan is seen with, the six
// standard views, the view that fits a box to the drawing area, the wheel's
// zoom step towards the surface under the pointer, and the status bar's
// text of what a frame costs. Numbers only; the shell applies them.
#pragma once
#include "model/model_box.h"
#include "render/camera.h"

#include <cstdint>
#include <string>

enum class UpAxis : int { Automatic = 0, Y = 1, Z = 2 };

enum class StandardView : int { Front = 0, Back, Left, Right, Top, Bottom };

// Survey data is seen with Z up, most meshes with Y up. Automatic takes Z
// when the model's comments hold a `lumvek_origin` line (only survey
// conversions write one) or when its height in Z is below a quarter of both
// its X and Y extents.
bool zUpFor(UpAxis chosen, const ModelBox& box, const std::string& infoText);

// The rotation of a standard view (world into camera coordinates, as
// CameraView holds it). With Y up the front view looks along -Z; with Z up
// along +Y, as in survey and drawing practice. Top looks down the up axis
// with the front's far side at the top of the picture.
Quat standardViewQuat(StandardView view, bool zUp);

// The view with rotation (angle, axis) that sees all of the spheres (those
// the box was made of; without any, the box's corners) inside a width x
// height drawing area, from as close as it can: their extremes touch a
// margin of 5 % on both sides of the limiting direction, and lie centred
// in the other.
CameraView fittedView(const ModelBox& box, const std::vector<Sphere>& spheres, float angle, Vec3f axis,
                      float fieldOfView, int width, int height);

// How far the camera moves along the ray towards a surface `distance` away
// for a wheel turn of `notches` (120ths of Qt's angleDelta; positive brings
// it closer, touchpads send fractions). A notch covers a fifth of the
// distance, so steps slow down as the surface comes near, and the camera
// stops `minDistance` short of it. Negative moves away.
float wheelZoomMove(float distance, float notches, float minDistance);

// "24 fps, 3.2 M of 10.0 M points, 412 MB".
std::string frameCostText(float framesPerSecond, int64_t pointsDrawn, int64_t modelPoints, int64_t bytes);
// 950, "35.9 k", "3.2 M", "1.5 G".
std::string pointCountText(int64_t count);
