// The preprocessor on hostile input: a PLY file goes through every stage of
// LumvekMake. The first byte of an input picks the run: 0 converts as is,
// k > 0 merges edges shorter than k / 2048 first (the generated meshes span
// one unit); the rest is the PLY file. A run must end with status 0 or 1,
// and status 0 must leave a hierarchy file that opens.
#include "fuzz_target.h"

#include "make/lumvek_make.h"
#include "model_opens.h"
#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void quiet(const char*, const char*, MessageStyle) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    setMessageHandler(quiet);
    const std::string& in = scratchFile("in.ply");
    const std::string& out = scratchFile("out.lv");
    if (!writeScratch(in, data + 1, size - 1)) std::abort();
    unlink(out.c_str());

    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%.9g", data[0] / 2048.0);
    const char* args[] = {"LumvekMake", "-m", threshold, in.c_str(), out.c_str()};
    const char* plain[] = {"LumvekMake", in.c_str(), out.c_str()};
    const int status = data[0] ? lumvekMake(5, (char**)args) : lumvekMake(3, (char**)plain);
    if (status != 0 && status != 1) std::abort();
    if (status == 0) abortUnlessModelOpens(out);
    return 0;
}
