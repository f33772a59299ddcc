#include "render/driver_table.h"

#include "render/drawing_context.h"
#include "render/frame_host.h"

namespace {
// A frame at full detail draws about this many splats a pixel at most, the
// points hidden behind the nearest ones included.
const int64_t PREPARED_SPLATS_PER_PIXEL = 6;
// The front of a model's file whose pages are mapped ahead: beyond it a
// file not yet read would be read from disk for frames that may not need it.
const int64_t PREPARED_FILE_BYTES = (int64_t)512 << 20;
}  // namespace

DrawingContext::DrawingContext(FrameHost* h, int n) : host(h), threads(n < 1 ? 1 : n) {
    splats.host = ellipses.host = spheres.host = zbuffer.host = tiles.host = h;
    zbuffer.memory = tiles.memory = &memory;
}

DrawingContext::~DrawingContext() { memory.stopReadying(); }

void beginDrawingMethod(DrawingContext* c, DriverId id, const View& view, float threshold, bool hasColor) {
    const DriverInfo& d = driverInfo(id);
    const bool glBlit = d.output == OUTPUT_GL_BLIT;
    FrameHost* host = c->host;
    host->parallelDrawing = nullptr;
    c->family = driverFamily(id, threshold);
    switch (c->family) {
    case FAMILY_SPLATS:
        splatBegin(&c->splats, view, hasColor, d.points ? largestPointSize() : 0, d.round);
        host->drawSplat = splatDraw;
        host->drawContext = &c->splats;
        return;
    case FAMILY_ELLIPSES:
        ellipseBegin(&c->ellipses, view, hasColor, d.small);
        host->drawSplat = ellipseDraw;
        host->drawContext = &c->ellipses;
        return;
    case FAMILY_SPHERES:
        sphereBegin(&c->spheres, hasColor);
        host->drawSplat = sphereDraw;
        host->drawContext = &c->spheres;
        return;
    case FAMILY_ZBUFFER:
        zbufferBegin(&c->zbuffer, view, glBlit, c->threads);
        host->drawSplat = zbufferDraw;
        host->drawContext = &c->zbuffer;
        host->parallelDrawing = zbufferParallelDrawing(&c->zbuffer);
        return;
    case FAMILY_TILES:
        tileBegin(&c->tiles, view, glBlit, c->threads);
        host->drawSplat = tileDraw;
        host->drawContext = &c->tiles;
        host->parallelDrawing = tileParallelDrawing(&c->tiles);
        return;
    }
}

void endDrawingMethod(DrawingContext* c, bool aborted) {
    switch (c->family) {
    case FAMILY_SPLATS:
        splatEnd(&c->splats);
        break;
    case FAMILY_ELLIPSES:
        ellipseEnd(&c->ellipses);
        break;
    case FAMILY_SPHERES:
        sphereEnd(&c->spheres);
        break;
    case FAMILY_ZBUFFER:
        zbufferEnd(&c->zbuffer, aborted);
        break;
    case FAMILY_TILES:
        tileEnd(&c->tiles, aborted);
        break;
    }
}

void prepareDrawingMethod(DrawingContext* c, const DrawingPreparation& p, int threads) {
    const int64_t pixels = (int64_t)(p.width > 0 ? p.width : 0) * (p.height > 0 ? p.height : 0);
    const int64_t splats = p.points < PREPARED_SPLATS_PER_PIXEL * pixels ? p.points : PREPARED_SPLATS_PER_PIXEL * pixels;
    if (splats <= 0 || threads <= 0) return;
    // Files keep the coarse levels first, which every frame reads; a frame
    // at full detail reads most of the rest.
    PreparedBlock front = {const_cast<void*>(p.file), 0, true};
    if (p.file && p.fileBytes > 0) front.bytes = (size_t)(p.fileBytes < PREPARED_FILE_BYTES ? p.fileBytes : PREPARED_FILE_BYTES);
    switch (driverFamily(p.driverId, p.threshold)) {
    case FAMILY_ZBUFFER:
        zbufferPrepare(&c->zbuffer, (size_t)splats, c->threads, p.width, p.height, front, threads);
        break;
    case FAMILY_TILES:
        tilePrepare(&c->tiles, (size_t)splats, c->threads, p.width, p.height, front, threads);
        break;
    default:
        break;
    }
}

void finishDrawingPreparation(DrawingContext* c) { c->memory.stopReadying(); }
