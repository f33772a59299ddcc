/*
 * Opens a model by one pass over its chained fragments, which gathers the info text, leaf point
 * total, bounding sphere and the start of each tree. Both ways of opening meet in the overload
 * that takes bytes, and a failed scan releases and deletes the half-built model. The tree pointers
 * lead into the model's bytes, so they are usable only until release. The remaining methods move
 * the detail threshold, keeping one saved value to return to.
 */
#include "model/splat_model.h"

#include "encoding/format.h"
#include "model/fragment_check.h"
#include "model/model_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* const kCaption = "Lumvek";

void warn(const std::string& text) { showMessage(text.c_str(), kCaption, MESSAGE_WARNING); }

// One pass over the fragment headers; node data is not touched.
bool scanFragments(SplatModel* model, const std::string& path) {
    model->infoText = "File " + path + "\n";
    float lo[3] = {BEYOND_ANY_MODEL, BEYOND_ANY_MODEL, BEYOND_ANY_MODEL};
    float hi[3] = {-BEYOND_ANY_MODEL, -BEYOND_ANY_MODEL, -BEYOND_ANY_MODEL};

    const ModelBytes& bytes = *model->bytes;
    const uint8_t* p = bytes.data();
    uint64_t remaining = (uint64_t)model->fileSize;
    while (remaining > 0) {
        // Of a file still arriving, the headers (and the comments) must be
        // there.
        const uint64_t at = (uint64_t)(p - bytes.data());
        // A last piece shorter than a header asks only for the bytes the file has, leaving the
        // header check to judge it.
        const uint64_t headerBytes = std::min<uint64_t>(remaining, LV_TREE_HEADER_SIZE);
        if (!bytes.complete() && !bytes.holds(at, headerBytes)) {
            warn(path + " has not arrived far enough to be shown");
            return false;
        }
        FragmentHeader h;
        const FileCheck check = checkFragmentHeader(p, remaining, &h);
        if (check != CHECK_OK) {
            warn(viewerCheckMessage(check, path));
            return false;
        }
        // A comment's text is read below, so its whole fragment must be there; a tree needs only
        // its header.
        if (h.comment && !bytes.complete() && !bytes.holds(at, h.length)) {
            warn(path + " has not arrived far enough to be shown");
            return false;
        }
        if (h.comment) {
            const char* text = (const char*)p + LV_COMMENT_TEXT_OFFSET;
            const size_t room = h.length - LV_COMMENT_TEXT_OFFSET;
            // The search is bounded by the fragment, as the text may fill it without a closing
            // zero.
            const void* zero = std::memchr(text, 0, room);
            model->infoText.append(text, zero ? (const char*)zero - text : room);
        } else {
            model->leafPointCount += h.pointCount;
            const float r = readF32BE(p + LV_ROOT_RADIUS_OFFSET);
            for (int k = 0; k < 3; k++) {
                const double c = readF32BE(p + LV_ROOT_CENTER_OFFSET + 4 * k);
                const float a = (float)(c - r), b = (float)(c + r);
                if (a < lo[k]) lo[k] = a;
                if (b > hi[k]) hi[k] = b;
            }
            model->treeFragments.push_back(p);
        }
        p += h.length;
        remaining -= h.length;
    }

    // The sphere encloses the box around all root spheres: a box of 2 x 2 x 1 has diagonal 3, so
    // radius 1.5.
    double d2 = 0;
    float c[3];
    for (int k = 0; k < 3; k++) {
        c[k] = (float)(((double)hi[k] + lo[k]) * 0.5);
        const double d = (double)hi[k] - lo[k];
        d2 += d * d;
    }
    model->center = {c[0], c[1], c[2]};
    model->radius = (float)(0.5 * std::sqrt(d2));
    char line[48];
    std::snprintf(line, sizeof line, "%lld leaf points\n", (long long)model->leafPointCount);
    model->infoText += line;
    return true;
}

float clampThreshold(float t) {
    if (!(t > 1.0f)) return 1.0f;
    return t >= 50.0f ? 50.0f : t;
}

}  // namespace

SplatModel* SplatModel::open(const char* path) {
    buildTables();
    std::unique_ptr<MappedFile> file = MappedFile::open(path);
    if (!file) return nullptr;
    return open(std::move(file), path);
}

SplatModel* SplatModel::open(std::unique_ptr<ModelBytes> bytes, const char* name) {
    buildTables();
    SplatModel* model = new SplatModel;
    model->fileSize = bytes->size();
    // Must come before the move below, which empties the pointer.
    model->mappedData = bytes->complete() ? bytes->data() : nullptr;
    model->bytes = std::move(bytes);
    model->fileName = name;
    if (!scanFragments(model, name)) {
        model->release();
        delete model;
        return nullptr;
    }
    return model;
}

// Swapping with empty temporaries gives up the capacity too, which clear alone keeps.
void SplatModel::release() {
    treeFragments.clear();
    bytes.reset();
    mappedData = nullptr;
    std::string().swap(infoText);
    std::string().swap(fileName);
    std::vector<const uint8_t*>().swap(treeFragments);
}

void SplatModel::resetThreshold() { threshold = savedThreshold = 50.0f; }

// A factor of 4 doubles the threshold: 20 becomes 40, while 30 stops at 50.
void SplatModel::scaleThreshold(float factor) { threshold = clampThreshold(std::sqrt(factor) * threshold); }

bool SplatModel::canRefine() const { return threshold > 1.0f; }

bool SplatModel::isCoarsest() const { return threshold >= 49.9f; }

void SplatModel::saveThreshold() { savedThreshold = threshold; }

// In double, 50 x 0.7f stays just under 35 and floors to 34; single precision would round it to
// 35. At 1 the floor gives 0, which the clamp lifts back to 1.
void SplatModel::refineThreshold() {
    // The product in double precision makes the step from 50 land on 34.
    threshold = clampThreshold((float)std::floor((double)threshold * (double)0.7f));
}

void SplatModel::restoreThreshold() { threshold = savedThreshold; }
