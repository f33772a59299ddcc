// POSIX form of the guard over mapped views. Reading a page that a file no
// longer reaches raises SIGBUS; the handler puts zero pages in place of the
// whole view and lets the read go on. The walk then meets records of zeros,
// which every walk treats as damage and stops at, and finishes through its
// own returns: nothing is cut short, so no state is left half-made.
#include "platform/platform.h"
#include "platform/posix/view_registry.h"

#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>

namespace {

const int kMaxViews = 64;

struct ViewRange {
    uintptr_t start, end;
};

// The views are written only between walks and read by the handler, on
// whichever thread of a walk faults; the count of zeroed views is bumped by
// those handlers and read by the walk's own thread, hence a lock-free atomic.
ViewRange views[kMaxViews];
volatile sig_atomic_t viewCount = 0;
std::atomic<int> viewsZeroed{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs a lock-free counter");
struct sigaction previousAction;
bool installed = false;

void onBusError(int signal, siginfo_t* info, void* context) {
    const uintptr_t address = (uintptr_t)info->si_addr;
    for (int i = 0; i < viewCount; i++) {
        if (address < views[i].start || address >= views[i].end) continue;
        void* at = (void*)views[i].start;
        const size_t size = views[i].end - views[i].start;
        if (mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == at) {
            viewsZeroed.fetch_add(1);
            return;
        }
        break;
    }
    // Not ours: whatever handled the signal before handles it now, and the
    // default ends the process.
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_IGN && previousAction.sa_handler != SIG_DFL) {
        previousAction.sa_handler(signal);
        return;
    }
    sigaction(SIGBUS, &previousAction, nullptr);
    raise(signal);
}

void installHandler() {
    if (installed) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previousAction) == 0;
}

}  // namespace

void registerView(const uint8_t* data, int64_t size) {
    installHandler();
    if (viewCount >= kMaxViews) return;
    views[viewCount].start = (uintptr_t)data;
    views[viewCount].end = (uintptr_t)data + (uintptr_t)size;
    viewCount = viewCount + 1;
}

void unregisterView(const uint8_t* data) {
    for (int i = 0; i < viewCount; i++) {
        if (views[i].start != (uintptr_t)data) continue;
        views[i] = views[viewCount - 1];
        viewCount = viewCount - 1;
        return;
    }
}

bool runGuardingViews(void (*fn)(void* context), void* context) {
    const int before = viewsZeroed.load();
    fn(context);
    return viewsZeroed.load() == before;
}
