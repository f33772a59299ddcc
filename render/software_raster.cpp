/*
 * Turns the frame's matrices into a SoftwareView, whose rows splatSquare uses to place splats and
 * whose light and shifts shadeSplat uses for pixels, then copies the finished image out. The view
 * must be filled before splats are projected, and the same glBlit choice fixes both the byte order
 * and the path presentImage takes.
 */
#include "render/software_raster.h"

#include "platform/platform.h"
#include "render/frame_host.h"
#include "render/gl_headers.h"
#include "render/gl_view.h"

#include <cmath>

void softwareViewFromMatrices(SoftwareView* view, const float projection[16], const float modelview[16],
                              const float viewport[4], const float lightEye[4], bool glBlit) {
    const int width = (int)viewport[2], height = (int)viewport[3];
    float c[4][4];
    projectionTimesModelview(projection, modelview, c);
    // Adding the w row moves clip range -w..w to 0..2w, so half the width scales it to pixels once
    // divided by w3: at width 800, x/w = 0.5 gives 1.5 * 400 = 600.
    for (int k = 0; k < 4; k++) {
        view->w0[k] = (c[0][k] + c[3][k]) * (float)width / 2;
        view->w1[k] = (c[1][k] + c[3][k]) * (float)height / 2;
        view->w2[k] = (c[2][k] + c[3][k]) / 2;
        view->w3[k] = c[3][k];
    }
    // Light in model coordinates lets shadeSplat use normals untransformed; lightEye[3] is
    // ignored.
    const Vec3f light = modelDirection(modelview, lightEye[0], lightEye[1], lightEye[2]);
    view->light[0] = light.x;
    view->light[1] = light.y;
    view->light[2] = light.z;
    view->width = width > 0 ? width : 0;
    view->height = height > 0 ? height : 0;
    view->glBlit = glBlit;
    // glDrawPixels with GL_RGBA reads bytes R, G, B, A; the window's image
    // copy expects B, G, R, X.
    view->redShift = glBlit ? 0 : 16;
    view->greenShift = 8;
    view->blueShift = glBlit ? 16 : 0;
}

void softwareViewFromView(SoftwareView* view, const View& frameView, bool glBlit) {
    softwareViewFromMatrices(view, frameView.projection, frameView.modelview, frameView.viewport, frameView.light,
                             glBlit);
}

void softwareViewRejectAll(SoftwareView* view) {
    // A window depth that is not a number fails the depth check.
    for (float& w : view->w2) w = std::nanf("");
}

void presentImage(const SoftwareView& view, const uint32_t* image, FrameHost* host) {
    if (view.width <= 0 || view.height <= 0) return;
    if (!view.glBlit) {
        copyImageToWindow(host, (const uint8_t*)image, view.width, view.height);
        return;
    }
    loadIdentityMatrices();
    // Under identity matrices this is the viewport's lower left corner, where image row 0 belongs.
    glRasterPos2f(-1, -1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // glDrawPixels makes fragments at the raster position's depth, which the depth test could
    // reject.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDrawPixels(view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, image);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}
