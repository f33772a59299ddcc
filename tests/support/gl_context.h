// An off-screen OpenGL context for tests (Mesa's OSMesa, no display needed).
#pragma once
#include <GL/osmesa.h>

#include <cstddef>
#include <vector>

class OffscreenGL {
public:
    OffscreenGL(int width = 64, int height = 64) : pixels_((size_t)width * height * 4) {
        context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (context_) ok_ = OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width, height);
    }
    ~OffscreenGL() {
        // Mesa's software rasterizer crashes when a context is destroyed with
        // points still queued; finishing first drains them.
        if (ok_) glFinish();
        if (context_) OSMesaDestroyContext(context_);
    }
    bool ok() const { return ok_; }
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

private:
    std::vector<unsigned char> pixels_;
    OSMesaContext context_ = nullptr;
    bool ok_ = false;
};
