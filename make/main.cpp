#include "make/lumvek_make.h"
#include "platform/memory_room.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekMake");
    // Under ulimit -v the threads' own heaps (64 MiB of address space each)
    // would take the room the mesh needs.
    if (memoryRoom().addressSpaceLimited) limitAllocatorArenas(1);
    return lumvekMake(argc, argv);
}
