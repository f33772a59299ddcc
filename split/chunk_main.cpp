#include "platform/memory_room.h"
#include "platform/out_of_memory.h"
#include "split/chunk_build.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekChunk");
    // Under ulimit -v the room goes to the mesh, not to what threads reserve.
    fitThreadsToAddressSpaceLimit(2 << 20);
    return lumvekChunk(argc, argv);
}
