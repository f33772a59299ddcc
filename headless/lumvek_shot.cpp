// LumvekShot: renders a hierarchy file to a PNG image through the headless
// viewer and the real event loop, either refined until done or as one frame
// at a given threshold. Both indicators are off, so the picture shows the
// model alone.
#include "headless/headless_viewer.h"
#include "headless/png_file.h"
#include "headless/shot_options.h"
#include "model/splat_model.h"
#include "platform/out_of_memory.h"
#include "platform/output_file.h"
#include "render/camera.h"
#include "viewer/frame_context.h"
#include "render/driver_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "LumvekShot: %s\n", text.c_str());
    return 1;
}

// A picture needs a whole view: a file that is short, unreadable or not
// numbers would silently give some other view.
bool viewFileComplete(const char* path, std::string* error) {
    float m[16];
    const int count = readViewFile(path, m);
    if (count < 0) {
        *error = "can't read view file " + std::string(path);
        return false;
    }
    bool finite = true;
    for (int k = 0; k < count; k++) finite = finite && std::isfinite(m[k]);
    if (count < 16 || !finite) {
        *error = "view file " + std::string(path) + " does not hold 16 numbers";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekShot");
    ShotOptions options;
    std::string error;
    switch (parseShotOptions(argc, argv, &options, &error)) {
    case ShotParse::Help:
        std::fputs(SHOT_USAGE, stdout);
        return 0;
    case ShotParse::Error:
        fail(error);
        std::fputs("Try LumvekShot -help.\n", stderr);
        return 1;
    case ShotParse::Run:
        break;
    }

    // Everything that can be checked is checked before rendering, which can
    // take long.
    const char* outPath = options.outputPath.c_str();
    if (sameFile(options.modelPath.c_str(), outPath))
        return fail("the output " + options.outputPath + " is the model file");
    if (!options.viewFile.empty() && sameFile(options.viewFile.c_str(), outPath))
        return fail("the output " + options.outputPath + " is the view file");
    if (!options.viewFile.empty() && !viewFileComplete(options.viewFile.c_str(), &error)) return fail(error);
    errno = 0;
    OutputFile* out = openOutputFile(outPath);
    if (!out) return fail("can't write " + options.outputPath + ": " + (errno ? std::strerror(errno) : "not a file"));

    // The model's loader has already said why a file is refused.
    SplatModel* model = SplatModel::open(options.modelPath.c_str());
    if (!model) {
        discardOutputFile(out);
        return fail("can't open model " + options.modelPath);
    }
    HeadlessViewer viewer(options.width, options.height);
    if (!viewer.ok()) {
        model->release();
        delete model;
        discardOutputFile(out);
        return fail("no off-screen OpenGL context of " + std::to_string(options.width) + " x " +
                    std::to_string(options.height) + " pixels could be made (not enough memory?)");
    }
    viewer.driverId = options.driver;
    // A software method's memory is readied on every thread, for the first
    // frame that follows at once; refinement ends near one pixel.
    prepareDrawingMethod(&viewer.context->drawing,
                         {options.driver, options.threshold > 0 ? options.threshold : 1.0f, model->leafPointCount,
                          model->mappedData, model->fileSize, options.width, options.height},
                         viewer.context->drawing.threads);
    viewer.setShowLight(false);
    viewer.setShowRefinement(false);
    viewer.setTargetFrameRate(options.frameRate);
    if (options.stats) viewer.statusEcho = stdout;
    viewer.setModel(model);
    if (!options.viewFile.empty() && !viewer.camera.loadHome(options.viewFile.c_str())) {
        discardOutputFile(out);
        return fail("can't read view file " + options.viewFile);
    }

    // What the first frame would do; done here so that a given threshold
    // survives it.
    viewer.reset(false);
    viewer.firstFrame = false;
    if (options.threshold > 0) {
        model->threshold = model->savedThreshold = options.threshold;
        viewer.stopRefinement();
        HeadlessEvent quit = quitEvent();
        quit.arrivesInFrame = 1;
        viewer.post(quit);
    }
    // Refinement ends when the loop would wait for input that never comes.
    viewer.run();
    if (options.stats) std::fflush(stdout);
    // The viewer let the model go: its file changed while it was drawn, and
    // the viewer has said so.
    if (viewer.droppedChangedModel) {
        discardOutputFile(out);
        return 1;
    }

    if (!writePng(out, viewer.window(), &error))
        return fail("can't write " + options.outputPath + ": " + error);
    return 0;
}
