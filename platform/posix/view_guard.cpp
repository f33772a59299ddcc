// POSIX form of the guard over mapped views: a SIGBUS handler that jumps
// back to the guarded call when the faulting address lies in a live view.
#include "platform/platform.h"
#include "platform/posix/view_registry.h"

#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

namespace {

const int kMaxViews = 64;

struct ViewRange {
    uintptr_t start, end;
};

// Written only outside guarded calls and read by the handler, on the one
// thread that walks models.
ViewRange views[kMaxViews];
volatile sig_atomic_t viewCount = 0;
sigjmp_buf* volatile activeGuard = nullptr;
struct sigaction previousAction;
bool installed = false;

bool inLiveView(uintptr_t address) {
    for (int i = 0; i < viewCount; i++)
        if (address >= views[i].start && address < views[i].end) return true;
    return false;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    if (activeGuard && inLiveView((uintptr_t)info->si_addr)) siglongjmp(*activeGuard, 1);
    // Not ours: whatever handled the signal before handles it now, and the
    // default ends the process when the instruction faults again.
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
    installHandler();
    sigjmp_buf guard;
    sigjmp_buf* outer = activeGuard;
    if (sigsetjmp(guard, 1) != 0) {
        activeGuard = outer;
        return false;
    }
    activeGuard = &guard;
    fn(context);
    activeGuard = outer;
    return true;
}
