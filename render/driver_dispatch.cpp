#include "render/driver_table.h"

#include "render/gl_headers.h"
#include "render/gl_splat_driver.h"
#include "render/sphere_driver.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"

namespace {
// The family begun by the last beginDrawingMethod, which its end must close.
DriverFamily frameFamily = FAMILY_SPLATS;
}  // namespace

DrawSplatFn beginDrawingMethod(DriverId id, float threshold, bool hasColor) {
    float pointSizes[2] = {0, 0};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    const int largestPoint = (int)pointSizes[1];
    const DriverInfo& d = driverInfo(id);
    const bool glBlit = d.output == OUTPUT_GL_BLIT;
    frameFamily = driverFamily(id, threshold);
    switch (frameFamily) {
    case FAMILY_SPLATS:
        splatBegin(hasColor, d.points ? largestPoint : 0, d.round);
        return splatDraw;
    case FAMILY_ELLIPSES:
        ellipseBegin(hasColor, d.small);
        return ellipseDraw;
    case FAMILY_SPHERES:
        sphereBegin(hasColor);
        return sphereDraw;
    case FAMILY_ZBUFFER:
        zbufferBegin(glBlit);
        return zbufferDraw;
    case FAMILY_TILES:
        tileBegin(glBlit);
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
