#include "platform/memory_room.h"
#include "platform/out_of_memory.h"
#include "split/mesh_split.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekSplit");
    // Under ulimit -v the room goes to the mesh, not to what threads reserve.
    fitThreadsToAddressSpaceLimit(2 << 20);
    return lumvekSplit(argc, argv);
}
