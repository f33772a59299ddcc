#include "render/driver_table.h"

#include "render/gl_splat_driver.h"
#include "render/sphere_driver.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"

namespace {
// A frame at full detail draws about this many splats a pixel at most, the
// points hidden behind the nearest ones included.
const int64_t PREPARED_SPLATS_PER_PIXEL = 6;
// The front of a model's file whose pages are mapped ahead: beyond it a
// file not yet read would be read from disk for frames that may not need it.
const int64_t PREPARED_FILE_BYTES = (int64_t)512 << 20;

// The family begun by the last beginDrawingMethod, which its end must close.
DriverFamily frameFamily = FAMILY_SPLATS;
}  // namespace

DrawSplatFn beginDrawingMethod(DriverId id, const View& view, float threshold, bool hasColor) {
    const DriverInfo& d = driverInfo(id);
    const bool glBlit = d.output == OUTPUT_GL_BLIT;
    frameFamily = driverFamily(id, threshold);
    switch (frameFamily) {
    case FAMILY_SPLATS:
        splatBegin(view, hasColor, d.points ? largestPointSize() : 0, d.round);
        return splatDraw;
    case FAMILY_ELLIPSES:
        ellipseBegin(view, hasColor, d.small);
        return ellipseDraw;
    case FAMILY_SPHERES:
        sphereBegin(hasColor);
        return sphereDraw;
    case FAMILY_ZBUFFER:
        zbufferBegin(view, glBlit);
        return zbufferDraw;
    case FAMILY_TILES:
        tileBegin(view, glBlit);
        return tileDraw;
    }
    return nullptr;
}

const ParallelDrawing* frameParallelDrawing() {
    switch (frameFamily) {
    case FAMILY_ZBUFFER:
        return zbufferParallelDrawing();
    case FAMILY_TILES:
        return tileParallelDrawing();
    default:
        return nullptr;
    }
}

void endDrawingMethod(bool aborted) {
    switch (frameFamily) {
    case FAMILY_SPLATS:
        splatEnd();
        break;
    case FAMILY_ELLIPSES:
        ellipseEnd();
        break;
    case FAMILY_SPHERES:
        sphereEnd();
        break;
    case FAMILY_ZBUFFER:
        zbufferEnd(aborted);
        break;
    case FAMILY_TILES:
        tileEnd(aborted);
        break;
    }
}

void prepareDrawingMethod(const DrawingPreparation& p, int threads) {
    const int64_t pixels = (int64_t)(p.width > 0 ? p.width : 0) * (p.height > 0 ? p.height : 0);
    const int64_t splats = p.points < PREPARED_SPLATS_PER_PIXEL * pixels ? p.points : PREPARED_SPLATS_PER_PIXEL * pixels;
    if (splats <= 0 || threads <= 0) return;
    // Files keep the coarse levels first, which every frame reads; a frame
    // at full detail reads most of the rest.
    PreparedBlock front = {const_cast<void*>(p.file), 0, true};
    if (p.file && p.fileBytes > 0) front.bytes = (size_t)(p.fileBytes < PREPARED_FILE_BYTES ? p.fileBytes : PREPARED_FILE_BYTES);
    switch (driverFamily(p.driverId, p.threshold)) {
    case FAMILY_ZBUFFER:
        zbufferPrepare((size_t)splats, p.width, p.height, front, threads);
        break;
    case FAMILY_TILES:
        tilePrepare((size_t)splats, p.width, p.height, front, threads);
        break;
    default:
        break;
    }
}

void finishDrawingPreparation() { finishFrameMemory(); }
