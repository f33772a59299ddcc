// The only user of the image decoder: its implementation is compiled here,
// limited to the two formats textures come in.
#include "convert/texture_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 15)
// Every block zeroed: the JPEG decoder reads the Huffman tables a scan names
// whether or not the file defined them, and zero tables decode nothing.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// The decoder trusts a Huffman table's 16 code counts to add up to at most
// the 256 symbols it has room for: this walks the segments as it does
// (skipping padding between them, and a scan's data up to its next marker)
// and refuses a table that declares more.
bool jpegTablesFit(const uint8_t* data, size_t size) {
    size_t p = 2;
    while (p + 1 < size) {
        if (data[p] != 0xFF) {
            p++;
            continue;
        }
        const uint8_t m = data[p + 1];
        if (m == 0xFF) {
            p++;
            continue;
        }
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD8) || m == 0x01) {
            p += 2;  // stuffing, restarts and markers without a segment
            continue;
        }
        if (m == 0xD9 || p + 4 > size) return true;
        const size_t length = (size_t)data[p + 2] << 8 | data[p + 3];
        if (m == 0xC4) {
            // Tables of a class byte, 16 counts and their symbols, while the
            // segment's length lasts; bytes past the end read as zeros.
            int64_t left = (int64_t)length - 2;
            size_t q = p + 4;
            while (left > 0) {
                unsigned n = 0;
                for (size_t i = q + 1; i < q + 17 && i < size; i++) n += data[i];
                if (n > 256) return false;
                left -= 17 + (int64_t)n;
                q += 17 + n;
            }
        }
        p += 2 + length;
        // A scan's coded data follows its header; its bytes 0xFF come as
        // 0xFF 0x00, so the next marker ends it.
        while (m == 0xDA && p + 1 < size && !(data[p] == 0xFF && data[p + 1] != 0x00 &&
                                                 !(data[p + 1] >= 0xD0 && data[p + 1] <= 0xD7)))
            p += data[p] == 0xFF ? 2 : 1;
    }
    return true;
}

// The decoder makes room for a chunk's data at the length the chunk
// declares, before reading it: every chunk up to the last must be within
// the bytes there are.
bool pngChunksFit(const uint8_t* data, size_t size) {
    for (size_t p = 8; p < size;) {
        if (size - p < 12) return false;
        const uint64_t length = (uint64_t)data[p] << 24 | (uint64_t)data[p + 1] << 16 | (uint64_t)data[p + 2] << 8 |
                                data[p + 3];
        if (length > size - p - 12) return false;
        if (!std::memcmp(data + p + 4, "IEND", 4)) return true;
        p += 12 + (size_t)length;
    }
    return false;
}

}  // namespace

bool decodeTextureImage(const uint8_t* data, size_t size, uint64_t maxPixels, TextureImage* image,
                        std::string* error) {
    *image = TextureImage();
    if (size > (size_t)0x7FFFFFFF) {
        *error = "larger than 2 GB";
        return false;
    }
    const bool png = size >= 8 && !std::memcmp(data, "\x89PNG\r\n\x1a\n", 8);
    const bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (!png && !jpeg) {
        *error = "neither a PNG nor a JPEG image";
        return false;
    }
    if (png && !pngChunksFit(data, size)) {
        *error = "a bad PNG image (cut short, or a chunk longer than the file)";
        return false;
    }
    if (jpeg && !jpegTablesFit(data, size)) {
        *error = "a bad JPEG image (a Huffman table of more than 256 codes)";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The header's size is checked before the decoder allocates for it.
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &channels)) {
        *error = std::string("a bad ") + (png ? "PNG" : "JPEG") + " image (" + stbi_failure_reason() + ")";
        return false;
    }
    if (w <= 0 || h <= 0 || (uint64_t)w * (uint64_t)h > maxPixels) {
        *error = std::to_string(w) + " x " + std::to_string(h) + " texels, more than " + std::to_string(maxPixels);
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(data, (int)size, &w, &h, &channels, 3);
    if (!pixels) {
        *error = std::string("a bad ") + (png ? "PNG" : "JPEG") + " image (" + stbi_failure_reason() + ")";
        return false;
    }
    image->width = w;
    image->height = h;
    image->rgb.assign(pixels, pixels + (size_t)w * (size_t)h * 3);
    stbi_image_free(pixels);
    return true;
}

bool readTextureImage(const char* path, TextureImage* image, std::string* error) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = "read error";
        return false;
    }
    return decodeTextureImage(bytes.data(), bytes.size(), kMaxTexturePixels, image, error);
}
