/*
 * Turns the steps of a build into callbacks and into words. Stages call reportStep, reportFailure
 * and reportWarning, which pass the shared report to its callback; a callback that prints asks
 * makeStepText for the words. With a null report these three do nothing, and without a callback
 * the messages still collect in the report.
 */
#include "make/make_report.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string vformatted(const char* format, va_list args) {
    char small[256];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string s;
    // n leaves out the terminator: 255 characters fit in small, while 256 do not and are formatted
    // again at full size. A negative n gives an empty string.
    if (n >= (int)sizeof small) {
        s.resize((size_t)n + 1);
        std::vsnprintf(&s[0], s.size(), format, again);
        s.resize((size_t)n);
    } else if (n > 0) {
        s.assign(small, (size_t)n);
    }
    va_end(again);
    return s;
}

std::string formatted(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformatted(format, args);
    va_end(args);
    return s;
}

}  // namespace

std::string makeStepText(MakeStage stage, MakeStep step, const MakeReport& report) {
    if (makeStepIsMessage(step)) return report.message + "\n";
    if (step == MAKE_ENDS) {
        // The start text of MAKE_READ already ends its own line, so there is no open line for a
        // "Done." to finish.
        if (stage == MAKE_READ) return "";
        if (stage == MAKE_INIT && report.removed > 0) return formatted("Removed %d vertices... Done.\n", report.removed);
        return "Done.\n";
    }
    switch (stage) {
        case MAKE_READ:
            return formatted("Reading %s...\n", report.path);
        case MAKE_READ_VERTICES:
            return formatted(" Reading %d vertices... ", report.vertexCount);
        case MAKE_READ_FACES:
            return formatted(" Reading %d faces... ", report.faceCount);
        case MAKE_READ_STRIPS:
            return " Reading triangle strips... ";
        case MAKE_UNPACK_STRIPS:
            return formatted("Unpacking triangle strips... %d triangles... ", report.stripTriangles);
        case MAKE_NO_FACES:
            return "";
        case MAKE_NORMALS:
            return "Computing normals... ";
        case MAKE_SIZES:
            return "Computing splat sizes... ";
        case MAKE_INIT:
            return "Initializing tree... ";
        case MAKE_BUILD:
            return "Building tree... ";
        case MAKE_WRITE:
            return "Writing... ";
    }
    return "";
}

void reportStep(MakeReport* report, MakeStage stage, MakeStep step) {
    if (report && report->progress) report->progress(report->progressContext, stage, step, *report);
}

// The result is false on both paths, so a stage can report and fail in one return statement.
bool reportFailure(MakeReport* report, MakeStage stage, const char* format, ...) {
    if (!report) return false;
    va_list args;
    va_start(args, format);
    report->message = vformatted(format, args);
    va_end(args);
    // message keeps only the latest line while error gathers them: after two failures it holds
    // both.
    report->error += report->message + "\n";
    reportStep(report, stage, MAKE_FAILS);
    return false;
}

void reportWarning(MakeReport* report, MakeStage stage, const char* text) {
    if (!report) return;
    // The text is not a format here, so a percent sign stays as written.
    report->message = text;
    report->warnings += report->message + "\n";
    reportStep(report, stage, MAKE_WARNS);
}
