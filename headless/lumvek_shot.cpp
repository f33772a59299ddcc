// LumvekShot: renders a hierarchy file to a PNG image through the headless
// viewer and the real event loop, either refined until done or as one frame
// at a given threshold. Both indicators are off, so the picture shows the
// model alone.
#include "headless/headless_viewer.h"
#include "headless/png_file.h"
#include "headless/shot_options.h"
#include "model/splat_model.h"

#include <cstdio>
#include <string>

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "LumvekShot: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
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

    HeadlessViewer viewer(options.width, options.height);
    if (!viewer.ok()) return fail("no off-screen OpenGL context could be made");
    viewer.driverId = options.driver;
    viewer.setShowLight(false);
    viewer.setShowRefinement(false);
    viewer.setTargetFrameRate(options.frameRate);
    if (options.stats) viewer.statusEcho = stdout;

    // The model's loader has already said why a file is refused.
    SplatModel* model = SplatModel::open(options.modelPath.c_str());
    if (!model) return fail("can't open model " + options.modelPath);
    viewer.setModel(model);
    if (!options.viewFile.empty() && !viewer.camera.loadHome(options.viewFile.c_str()))
        return fail("can't read view file " + options.viewFile);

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

    if (!writePng(options.outputPath.c_str(), viewer.window(), &error))
        return fail("can't write " + options.outputPath + ": " + error);
    return 0;
}
