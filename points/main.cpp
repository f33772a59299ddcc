#include "platform/memory_room.h"
#include "platform/out_of_memory.h"
#include "points/lumvek_points.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekPoints");
    // Under ulimit -v the room goes to the points, not to what threads reserve.
    fitThreadsToAddressSpaceLimit(2 << 20);
    return lumvekPoints(argc, argv);
}
