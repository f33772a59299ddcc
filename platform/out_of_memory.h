// What a program does when an allocation it cannot do without fails: it says
// so on standard error and ends with status 1, instead of dying of an
// uncaught exception. Installed first thing in main.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <new>

inline const char*& outOfMemoryProgramName() {
    static const char* name = "";
    return name;
}

inline void reportOutOfMemoryAndExit() {
    std::fprintf(stderr, "%s: out of memory\n", outOfMemoryProgramName());
    std::fflush(stderr);
    std::_Exit(1);
}

inline void exitWhenOutOfMemory(const char* programName) {
    outOfMemoryProgramName() = programName;
    std::set_new_handler(reportOutOfMemoryAndExit);
}
