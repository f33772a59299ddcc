/*
 * Runs lumvekSplit as a program and returns its result as the exit status. The out-of-memory
 * handler goes in first, so it covers the whole run.
 */
#include "platform/out_of_memory.h"
#include "split/mesh_split.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekSplit");
    return lumvekSplit(argc, argv);
}
