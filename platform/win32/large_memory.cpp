#include "platform/large_memory.h"

// The pages fault in as they are used.
void prefaultArray(void*, size_t) {}
