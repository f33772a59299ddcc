/*
 * Grows a mesh's arrays as a reader appends to them, and collects the messages of a read.
 * positions, colors and texcoords share one vertexCapacity, so they grow together; triangles have
 * their own. A growth may move an array, so pointers into it must be taken again afterwards.
 * failRead returns false so that a caller can set the reason and fail in one statement.
 */
#include "convert/mesh.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/large_memory.h"

namespace {

// Grows *array to at least need elements: by half again, so that a stream
// of unknown length is copied a bounded number of times.
bool grow(void** array, size_t* capacity, size_t need, size_t elementSize) {
    if (need <= *capacity) return true;
    // From 0 the capacity goes to 4096, then to 4096 + 2048 + 4096 = 10240, unless need is larger
    // still.
    size_t grown = *capacity + *capacity / 2 + 4096;
    if (grown < need) grown = need;
    if (grown > SIZE_MAX / elementSize) return false;
    void* p = std::realloc(*array, grown * elementSize);
    // The old block and capacity still stand, so freeMesh can release them.
    if (!p) return false;
    prefaultArray((char*)p + *capacity * elementSize, (grown - *capacity) * elementSize);
    *array = p;
    *capacity = grown;
    return true;
}

std::string formatted(const char* format, va_list args) {
    char buffer[1024];
    // Longer text is cut to 1023 characters.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

}  // namespace

void freeMesh(Mesh* mesh) {
    std::free(mesh->positions);
    std::free(mesh->colors);
    std::free(mesh->triangles);
    std::free(mesh->texcoords);
    *mesh = Mesh();
}

bool reserveVertices(Mesh* mesh, size_t n) {
    if (n <= mesh->vertexCapacity) return true;
    size_t capacity = mesh->vertexCapacity;
    if (!grow((void**)&mesh->positions, &capacity, n, 3 * sizeof(float))) return false;
    if (mesh->colors) {
        size_t colorCapacity = mesh->vertexCapacity;
        if (!grow((void**)&mesh->colors, &colorCapacity, capacity, 3)) return false;
    }
    if (mesh->texcoords) {
        size_t uvCapacity = mesh->vertexCapacity;
        if (!grow((void**)&mesh->texcoords, &uvCapacity, capacity, 2 * sizeof(float))) return false;
    }
    // Set last: if colours or texture coordinates fail to grow, the old capacity still holds for
    // all three arrays.
    mesh->vertexCapacity = capacity;
    return true;
}

bool reserveTriangles(Mesh* mesh, size_t n) {
    return grow((void**)&mesh->triangles, &mesh->triangleCapacity, n, 3 * sizeof(int32_t));
}

bool addColors(Mesh* mesh, uint8_t r, uint8_t g, uint8_t b) {
    if (mesh->colors) return true;
    // malloc(0) may return null, which would pass for a lack of memory.
    mesh->colors = (uint8_t*)std::malloc(3 * (mesh->vertexCapacity ? mesh->vertexCapacity : 1));
    if (!mesh->colors) return false;
    for (size_t i = 0; i < mesh->vertexCount; i++) {
        mesh->colors[3 * i] = r;
        mesh->colors[3 * i + 1] = g;
        mesh->colors[3 * i + 2] = b;
    }
    return true;
}

bool addTexcoords(Mesh* mesh) {
    if (mesh->texcoords) return true;
    mesh->texcoords = (float*)std::calloc(mesh->vertexCapacity ? mesh->vertexCapacity : 1, 2 * sizeof(float));
    return mesh->texcoords != nullptr;
}

bool failRead(ReadReport* report, const char* format, ...) {
    if (!report->error.empty()) return false;
    va_list args;
    va_start(args, format);
    report->error = formatted(format, args);
    va_end(args);
    return false;
}

void warnRead(ReadReport* report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report->warnings += formatted(format, args) + "\n";
    va_end(args);
}

void progressLine(ReadReport* report, const char* format, ...) {
    if (!report->progress) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(report->progress, format, args);
    va_end(args);
    std::fflush(report->progress);
    // Judged by the format, not by the text printed: a line end that comes from an argument is not
    // seen.
    size_t n = std::strlen(format);
    report->lineOpen = n > 0 && format[n - 1] != '\n';
}

void endProgressLine(ReadReport* report) {
    if (report->lineOpen) progressLine(report, "\n");
}
