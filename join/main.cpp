/*
 * Calls exitWhenOutOfMemory before any joining starts; lumvekJoin's result becomes the exit
 * status.
 */
#include "join/join_files.h"
#include "platform/out_of_memory.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekJoin");
    return lumvekJoin(argc, argv);
}
