// The platform-neutral half of the services: elapsed time and the handlers
// that a shell may install.
#include "platform/platform.h"

void defaultShowMessage(const char* text, const char* caption, MessageStyle style);

namespace {
MessageFn messageHandler = nullptr;
ImageCopyFn imageCopyHandler = nullptr;
// Read only while timeReplaced is true; after a reset to null it keeps the last source's values
// unused.
TimeSource installedTime;
bool timeReplaced = false;
}  // namespace

int64_t clockCount() { return timeReplaced ? installedTime.count() : systemClockCount(); }

int64_t clockFrequency() { return timeReplaced ? installedTime.frequency : systemClockFrequency(); }

void sleepMilliseconds(int milliseconds) {
    if (timeReplaced)
        installedTime.sleep(milliseconds);
    else
        systemSleepMilliseconds(milliseconds);
}

void setTimeSource(const TimeSource* source) {
    timeReplaced = source != nullptr;
    // The struct is copied, so the caller's source need not outlive this call.
    if (source) installedTime = *source;
}

float elapsedSeconds(int64_t earlier, int64_t later) {
    const int64_t frequency = clockFrequency();
    if (frequency <= 0) return 1.0f;
    // Counts are subtracted as integers first, so large readings lose no precision: 500 to 750 at
    // frequency 1000 gives 0.25.
    return (float)((double)(later - earlier) / (double)frequency);
}

void showMessage(const char* text, const char* caption, MessageStyle style) {
    if (messageHandler)
        messageHandler(text, caption, style);
    else
        defaultShowMessage(text, caption, style);
}

MessageFn setMessageHandler(MessageFn handler) {
    // With nothing installed this yields the default rather than null, so a caller can chain to
    // the result or pass it back later.
    MessageFn previous = messageHandler ? messageHandler : defaultShowMessage;
    messageHandler = handler;
    return previous;
}

void copyImageToWindow(void* window, const uint8_t* pixels, int width, int height) {
    if (imageCopyHandler) imageCopyHandler(window, pixels, width, height);
}

ImageCopyFn setImageCopyHandler(ImageCopyFn handler) {
    // Null when no copy was installed; passing that back makes copyImageToWindow drop images
    // again.
    ImageCopyFn previous = imageCopyHandler;
    imageCopyHandler = handler;
    return previous;
}
