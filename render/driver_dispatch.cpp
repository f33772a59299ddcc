#include "render/driver_table.h"

#include "model/splat_model.h"
#include "render/gl_headers.h"
#include "render/gl_splat_driver.h"
#include "render/sphere_driver.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"
#include "viewer/viewer.h"

const DriverMenuEntry driverMenu[DRIVER_COUNT] = {
    {"&Points", "&OpenGL"},
    {"&Round Points", "&OpenGL"},
    {"&Quads", "&OpenGL"},
    {"Poly &Circles", "&OpenGL"},
    {"Poly &Ellipses", "&OpenGL"},
    {"Small &Ellipses", "&Visualizations"},
    {"&Spheres", "&Visualizations"},
    {"Z-Buffer + GL Blit", "&Software"},
    {"&Z-Buffer", "&Software"},
    {"Tiles + GL Blit", "&Software"},
    {"&Tiles", "&Software"},
    {"Optimal + GL Blit", "&Software"},
    {"&Optimal", "&Software"},
};

namespace {
// The family begun by the last beginDriverFrame, which its end must close.
DriverFamily frameFamily = FAMILY_SPLATS;
}  // namespace

DriverFamily driverFamily(DriverId id, float threshold) {
    switch (id) {
    case DRIVER_POINTS:
    case DRIVER_ROUND_POINTS:
    case DRIVER_QUADS:
    case DRIVER_POLY_CIRCLES:
        return FAMILY_SPLATS;
    case DRIVER_POLY_ELLIPSES:
    case DRIVER_SMALL_ELLIPSES:
        return FAMILY_ELLIPSES;
    case DRIVER_SPHERES:
        return FAMILY_SPHERES;
    case DRIVER_ZBUFFER_GL_BLIT:
    case DRIVER_ZBUFFER:
        return FAMILY_ZBUFFER;
    case DRIVER_TILES_GL_BLIT:
    case DRIVER_TILES:
        return FAMILY_TILES;
    case DRIVER_OPTIMAL_GL_BLIT:
    case DRIVER_OPTIMAL:
        return threshold < OPTIMAL_ZBUFFER_BELOW ? FAMILY_ZBUFFER : FAMILY_TILES;
    default:
        return FAMILY_SPLATS;
    }
}

void Viewer::beginDriverFrame(bool hasColor) {
    float pointSizes[2] = {0, 0};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    const int largestPoint = (int)pointSizes[1];
    const DriverId id = driverId;
    // Without a model nothing is traversed; the coarsest level stands in.
    frameFamily = driverFamily(id, model ? model->threshold : 50.0f);
    // The odd ids of the software pairs blit with OpenGL.
    const bool glBlit = id == DRIVER_ZBUFFER_GL_BLIT || id == DRIVER_TILES_GL_BLIT || id == DRIVER_OPTIMAL_GL_BLIT;
    switch (frameFamily) {
    case FAMILY_SPLATS:
        drawSplat = splatDraw;
        if (id == DRIVER_POINTS || id == DRIVER_ROUND_POINTS)
            splatBegin(hasColor, largestPoint, id == DRIVER_ROUND_POINTS);
        else
            splatBegin(hasColor, 0, id == DRIVER_POLY_CIRCLES);
        break;
    case FAMILY_ELLIPSES:
        drawSplat = ellipseDraw;
        ellipseBegin(hasColor, id == DRIVER_SMALL_ELLIPSES);
        break;
    case FAMILY_SPHERES:
        drawSplat = sphereDraw;
        sphereBegin(hasColor);
        break;
    case FAMILY_ZBUFFER:
        drawSplat = zbufferDraw;
        zbufferBegin(glBlit);
        break;
    case FAMILY_TILES:
        drawSplat = tileDraw;
        tileBegin(glBlit);
        break;
    }
}

void Viewer::endDriverFrame(bool aborted) {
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
