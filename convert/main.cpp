/*
 * Calls exitWhenOutOfMemory first, before the conversion makes its own allocations.
 */
#include "convert/lumvek_convert.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekConvert");
    return lumvekConvert(argc, argv);
}
