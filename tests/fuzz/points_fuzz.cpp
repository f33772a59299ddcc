/*
 * Runs LumvekPoints in process on the fuzzer's bytes, by way of a scratch input file and a command
 * line built as a shell would. A bad status or an unreadable result ends in abort(), which the
 * fuzzer counts as a finding.
 */
#include "tests/fuzz/points_fuzz.h"

#include <unistd.h>

#include <cstdlib>

#include "fuzz_target.h"
#include "model_opens.h"
#include "platform/platform.h"
#include "points/lumvek_points.h"

namespace {

void quiet(const char*, const char*, MessageStyle) {}

}  // namespace

void checkPointsRun(const uint8_t* data, size_t size, const char* inputName, const std::vector<std::string>& options) {
    setMessageHandler(quiet);
    const std::string& in = scratchFile(inputName);
    const std::string& out = scratchFile("points_out.lv");
    if (!writeScratch(in, data, size)) std::abort();
    // A file left by an earlier input would pass for this run's output.
    unlink(out.c_str());
    std::vector<std::string> args = {"LumvekPoints"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    const int status = lumvekPoints((int)argv.size(), argv.data());
    if (status != 0 && status != 1) std::abort();
    if (status == 0) abortUnlessModelOpens(out);
}
