/*
 * Writes the model files into testSetup.folder, which must be set before the first call. The
 * small, big and bad models are made on first use and their paths kept in function statics, so a
 * failure, reported as an empty path, is kept too and not tried again. Finished files are noted in
 * one shared list, from which removeTestModels deletes them. Since the statics outlive the files,
 * removal belongs after the last test.
 */
#include "test_models.h"

#include "lv_fixture.h"
#include "make/lumvek_make.h"
#include "tools/genmesh.h"
#include "viewer_session.h"

#include <cstdio>
#include <vector>

namespace {

// Paths of the files completed so far; a path is added only after its file was written
// successfully.
std::vector<std::string> made;

std::string makeSmall() {
    const std::string ply = testSetup.folder + "\\small.ply", lv = testSetup.folder + "\\small.lv";
    GenMeshOptions options;
    options.vertices = 40000;
    options.colors = true;
    if (writeGridMesh(ply.c_str(), options) < 0) return "";
    // The preprocessor is called like a main function, with writable, null-terminated arguments,
    // so the strings need local copies.
    std::string a0 = "LumvekMake", a1 = ply, a2 = lv;
    char* args[] = {&a0[0], &a1[0], &a2[0], nullptr};
    const int status = lumvekMake(3, args);
    // The mesh is only an intermediate step and goes whether or not the conversion worked.
    std::remove(ply.c_str());
    if (status != 0) return "";
    made.push_back(lv);
    return lv;
}

// Fragments of two leaves each, on a grid facing the viewer.
std::string makeBig() {
    const std::string lv = testSetup.folder + "\\big.lv";
    const int side = 1500;  // fragments a side: 4.5 million points
    FILE* f = std::fopen(lv.c_str(), "wb");
    if (!f) return "";
    bool ok = true;
    for (int i = 0; i < side && ok; i++)
        for (int j = 0; j < side && ok; j++) {
            // The centre of cell (i, j) in [-1, 1]^2: x runs from about -0.9993 to 0.9993, and h
            // is a quarter of the cell's width. The leaves sit h/2 to either side with radius h,
            // so they reach 1.5h from the centre, which is the root's radius.
            const float x = -1 + 2 * (i + 0.5f) / side, y = -1 + 2 * (j + 0.5f) / side, h = 0.5f / side;
            FixtureTree tree;
            tree.rootCenter = {x, y, 0};
            tree.rootRadius = 1.5f * h;
            FixtureNode a, b;
            a.c = {x - h * 0.5f, y, 0};
            b.c = {x + h * 0.5f, y, 0};
            a.r = b.r = h;
            tree.rootKids = {a, b};
            const std::vector<uint8_t> bytes = treeFragment(tree);
            ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        }
    // fclose comes first in the condition so that the file is closed even after a failed write. It
    // also reports errors in writing out buffered data.
    if (std::fclose(f) != 0 || !ok) return "";
    made.push_back(lv);
    return lv;
}

}  // namespace

const std::string& smallModel() {
    static const std::string path = makeSmall();
    return path;
}

const std::string& bigModel() {
    static const std::string path = makeBig();
    return path;
}

const std::string& badModel() {
    static const std::string path = scratchFile("bad.lv", std::string(100, 'x'));
    return path;
}

std::string scratchFile(const std::string& name, const std::string& bytes) {
    const std::string path = testSetup.folder + "\\" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) return "";
    made.push_back(path);
    return path;
}

void removeTestModels() {
    for (const std::string& path : made) std::remove(path.c_str());
    made.clear();
}
