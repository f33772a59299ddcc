// The yardstick of the software drawing methods: every leaf of a model drawn
// as one pixel, with no hierarchy, no level of detail and no culling beyond
// the window, on all threads. It is written once and kept as it is: the
// software methods' speed targets are ratios to its time, so it is never
// tuned afterwards.
//
// A frame is three passes, each shared out over the threads in equal slices:
// clear a 64-bit word per pixel; for every point, its window position and
// depth (the z-buffer's window transform) and an atomic minimum of
// (depth bits << 32 | point index) into its pixel, which keeps the nearest
// point, the lower index among equal depths, whatever the threads' order;
// then the resolve, which shades each pixel's point with the software
// methods' diffuse light (its colour when the model has them).
#pragma once
#include "model/splat_model.h"
#include "render/software_raster.h"
#include "render/view.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A model's leaves, decoded once from its file: positions apart from the
// codes, so the splat pass reads 12 bytes a point and the resolve looks up
// only the points that won a pixel.
struct BrutePoints {
    std::vector<Vec3f> positions;
    std::vector<uint16_t> normalCodes;
    std::vector<uint16_t> colorCodes;  // empty without colours
};

// Every leaf of every tree fragment, in file order. False (with `points`
// emptied) for a model whose trees are mixed with and without colours,
// which the bench model never is.
bool readLeafPoints(const SplatModel& model, BrutePoints* points);

struct BruteTimes {
    double clear = 0, splat = 0, resolve = 0;  // seconds
    double total() const { return clear + splat + resolve; }
};

// A frame's buffers, kept from frame to frame of the same size.
class BruteSplatter {
public:
    // Draws `points` seen from `frameView` into image(), in the z-buffer's
    // pixel layout for glBlit (bytes R, G, B, A; row 0 at the bottom).
    // Returns the points that landed in the window (depth >= 0).
    int64_t draw(const BrutePoints& points, const View& frameView, int threads, BruteTimes* times);
    const std::vector<uint32_t>& image() const { return image_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::unique_ptr<std::atomic<uint64_t>[]> depth_;
    size_t depthSize_ = 0;
    std::vector<uint32_t> image_;
    int width_ = 0, height_ = 0;
};
