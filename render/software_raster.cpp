#include "render/software_raster.h"

#include "platform/platform.h"
#include "render/frame_host.h"
#include "render/gl_headers.h"

#include <cmath>

void softwareViewFromMatrices(SoftwareView* view, const float projection[16], const float modelview[16],
                              const float viewport[4], const float lightEye[4], bool glBlit) {
    const int width = (int)viewport[2], height = (int)viewport[3];
    // Row r of C = P * M, column c; OpenGL stores matrices column by column.
    float c[4][4];
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) {
            float sum = 0;
            for (int j = 0; j < 4; j++) sum += projection[j * 4 + r] * modelview[k * 4 + j];
            c[r][k] = sum;
        }
    for (int k = 0; k < 4; k++) {
        view->w0[k] = (c[0][k] + c[3][k]) * (float)width / 2;
        view->w1[k] = (c[1][k] + c[3][k]) * (float)height / 2;
        view->w2[k] = (c[2][k] + c[3][k]) / 2;
        view->w3[k] = c[3][k];
    }
    // The light goes back to model coordinates by the transpose of the
    // modelview's rotation; M[r][i] is modelview[i * 4 + r].
    for (int i = 0; i < 3; i++)
        view->light[i] =
            modelview[i * 4 + 0] * lightEye[0] + modelview[i * 4 + 1] * lightEye[1] + modelview[i * 4 + 2] * lightEye[2];
    view->width = width > 0 ? width : 0;
    view->height = height > 0 ? height : 0;
    view->glBlit = glBlit;
    // glDrawPixels with GL_RGBA reads bytes R, G, B, A; the window's image
    // copy expects B, G, R, X.
    view->redShift = glBlit ? 0 : 16;
    view->greenShift = 8;
    view->blueShift = glBlit ? 16 : 0;
}

void softwareViewFromGL(SoftwareView* view, bool glBlit) {
    float projection[16], modelview[16], viewport[4], lightEye[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_VIEWPORT, viewport);
    glGetLightfv(GL_LIGHT0, GL_POSITION, lightEye);
    softwareViewFromMatrices(view, projection, modelview, viewport, lightEye, glBlit);
}

void softwareViewRejectAll(SoftwareView* view) {
    // A window depth that is not a number fails the depth check.
    for (float& w : view->w2) w = std::nanf("");
}

void presentImage(const SoftwareView& view, const uint32_t* image) {
    if (view.width <= 0 || view.height <= 0) return;
    if (!view.glBlit) {
        // The viewer is the window object the shell's image copy receives.
        copyImageToWindow(theViewer, (const uint8_t*)image, view.width, view.height);
        return;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRasterPos2f(-1, -1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDrawPixels(view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, image);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}
