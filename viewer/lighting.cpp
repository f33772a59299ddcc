// The per-frame camera and lighting set-up, and the two overlays drawn over
// the splats: a lit ball with an arrow showing where the light comes from,
// and a bar in the lower-left corner showing how far refinement has got.
#include "model/splat_model.h"
#include "platform/platform.h"
#include "render/gl_headers.h"
#include "render/gl_view.h"
#include "viewer/viewer.h"

#include <GL/glu.h>

#include <cmath>

namespace {

void setMaterial(GLenum what, float r, float g, float b, float a) {
    const GLfloat v[4] = {r, g, b, a};
    glMaterialfv(GL_FRONT_AND_BACK, what, v);
}

void setLight(GLenum what, float r, float g, float b, float a) {
    const GLfloat v[4] = {r, g, b, a};
    glLightfv(GL_LIGHT0, what, v);
}

void quad(float x0, float y0, float x1, float y1, GLenum mode) {
    glBegin(mode);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

}  // namespace

View Viewer::frameView() {
    // The depth range spans a factor of 900 around the surface in view.
    View view = camera.apply(focusDistance * 0.033333335f, focusDistance * 30.0f, viewportX(), viewportY(),
                             viewportWidth(), viewportHeight());
    // In eye coordinates: the light is fixed to the viewer, not the model.
    setViewLight(&view, lightDir);
    view.backfaceCull = backfaceCull;
    return view;
}

void Viewer::applyViewAndLighting(const View& view) {
    loadView(view, true);
    setMaterial(GL_SPECULAR, specular, specular, specular, 0);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 127.0f);
    setLight(GL_AMBIENT, 0, 0, 0, 1);
    setLight(GL_DIFFUSE, 0.85f, 0.85f, 0.85f, 1);
    setLight(GL_SPECULAR, 0.85f, 0.85f, 0.85f, 1);
    const GLfloat ambient[4] = {0.05f, 0.05f, 0.05f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
    // Each splat's colour is its ambient and diffuse reflectance.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
}

void Viewer::drawLightIndicator() {
    if (lightIndicator != OverlayState::Shown) return;
    if (clockFrequency() > 0 && elapsedSeconds(lightIndicatorTime, clockCount()) > lightIndicatorSeconds) {
        lightIndicator = OverlayState::Hidden;
        return;
    }
    glPushAttrib(GL_VIEWPORT_BIT);
    // A square of a quarter of the smaller side in the middle of the drawing
    // area; only its depth is cleared, so the indicator floats over the picture.
    const int w = viewportWidth(), h = viewportHeight();
    const int s = (int)((w < h ? w : h) * 0.25f);
    const int ox = (w - s) / 2, oy = (h - s) / 2;
    glViewport(viewportX() + ox, viewportY() + oy, s, s);
    glScissor(viewportX() + ox, viewportY() + oy, s, s);
    glEnable(GL_SCISSOR_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.03, 0.03, -0.03, 0.03, 0.08, 20.0);
    glTranslatef(0, 0, -10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    setMaterial(GL_AMBIENT_AND_DIFFUSE, 0.5f, 0.5f, 0.5f, 1);
    setMaterial(GL_SPECULAR, 0.5f, 0.5f, 0.5f, 1);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 16.0f);
    setLight(GL_AMBIENT, 0.2f, 0.2f, 0.2f, 1);
    setLight(GL_DIFFUSE, 0.5f, 0.5f, 0.5f, 1);
    setLight(GL_SPECULAR, 0.5f, 0.5f, 0.5f, 1);
    setLight(GL_POSITION, lightDir.x, lightDir.y, lightDir.z, 0);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);

    GLUquadric* quadric = gluNewQuadric();
    if (quadric) {
        gluQuadricDrawStyle(quadric, GLU_FILL);
        gluQuadricNormals(quadric, GLU_SMOOTH);
        gluSphere(quadric, 1.0, 16, 8);  // a grey ball lit from the light direction
        // Turn the z axis onto the light direction.
        if (lightDir.z != 1.0f)
            glRotatef((float)(std::acos(lightDir.z) * 57.29577951308232), -lightDir.y, lightDir.x, 0);
        glTranslatef(0, 0, 1.9f);
        setMaterial(GL_AMBIENT_AND_DIFFUSE, 0.5f, 1.0f, 0.5f, 1);
        setLight(GL_POSITION, 0, 0, 1, 0);
        // The arrow head: a cone from 1.9 to 1.1 units out, tip at the ball.
        glRotatef(180, 1, 0, 0);
        gluCylinder(quadric, 0.3, 0.0, 0.8, 8, 1);
        gluDisk(quadric, 0.0, 0.3, 8, 1);
        glRotatef(180, 1, 0, 0);
        glTranslatef(0, 0, 1.7f);
        setMaterial(GL_AMBIENT_AND_DIFFUSE, 0.5f, 0.5f, 1.0f, 1);
        // The shaft: a thin cone from 3.6 units out down to the same tip.
        glRotatef(180, 1, 0, 0);
        gluCylinder(quadric, 0.1, 0.0, 2.5, 8, 1);
        gluDeleteQuadric(quadric);
    }
    glPopAttrib();
}

void Viewer::drawRefinementBar() {
    if (refinementBar != OverlayState::Shown || !model) return;
    glPushAttrib(GL_TRANSFORM_BIT);
    // Normalized coordinates of the drawing area.
    loadIdentityMatrices();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glColor4f(0, 0, 0, 0.3f);
    quad(-1, -1, -0.695f, -0.965f, GL_QUADS);
    glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
    quad(-0.995f, -0.995f, -0.7f, -0.97f, GL_LINE_LOOP);
    // Full at threshold 1, a fiftieth of the frame at 50.
    const float x1 = 0.295f / model->threshold - 0.995f;
    quad(-0.995f, -0.995f, x1, -0.97f, GL_QUADS);
    glPopAttrib();
    refinementBarTime = clockCount();
}
