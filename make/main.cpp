#include "make/lumvek_make.h"
#include "platform/memory_room.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekMake");
    // Under ulimit -v the room goes to the mesh, not to what threads reserve.
    fitThreadsToAddressSpaceLimit(2 << 20);
    return lumvekMake(argc, argv);
}
