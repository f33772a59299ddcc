/*
 * Sets up the out-of-memory exit before lumvekMake allocates anything.
 */
#include "make/lumvek_make.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekMake");
    return lumvekMake(argc, argv);
}
