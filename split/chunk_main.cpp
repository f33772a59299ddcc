/*
 * Sets up the out-of-memory exit before lumvekChunk starts its work.
 */
#include "platform/out_of_memory.h"
#include "split/chunk_build.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekChunk");
    return lumvekChunk(argc, argv);
}
