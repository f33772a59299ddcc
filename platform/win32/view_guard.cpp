// Windows refuses to shrink a file while a view of it exists, so a walk
// over a view never faults for that reason and needs no guard.
#include "platform/platform.h"

bool runGuardingViews(void (*fn)(void* context), void* context) {
    fn(context);
    return true;
}
