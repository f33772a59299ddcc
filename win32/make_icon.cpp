// Draws the program's icon at build time: three lit spheres of a sphere
// hierarchy, at 16 and 32 pixels, written as one .ico file with 32-bit
// images and their transparency masks. A host program: it runs where the
// build runs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Ball {
    float x, y, r;  // in units of the icon's side, y down
    float red, green, blue;
};

const Ball kBalls[] = {
    {0.62f, 0.62f, 0.34f, 0.95f, 0.55f, 0.15f},
    {0.30f, 0.66f, 0.24f, 0.25f, 0.60f, 0.95f},
    {0.40f, 0.30f, 0.26f, 0.40f, 0.85f, 0.35f},
};

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back((uint8_t)(v & 255));
    out.push_back((uint8_t)(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// The frontmost ball under a point wins; each is lit from the upper left.
bool shade(float x, float y, float rgb[3]) {
    for (int i = (int)(sizeof kBalls / sizeof kBalls[0]) - 1; i >= 0; i--) {
        const Ball& b = kBalls[i];
        const float dx = (x - b.x) / b.r, dy = (y - b.y) / b.r, d2 = dx * dx + dy * dy;
        if (d2 > 1) continue;
        const float nz = std::sqrt(1 - d2);
        float light = -0.45f * dx - 0.5f * dy + 0.74f * nz;
        if (light < 0) light = 0;
        const float highlight = std::pow(light, 24.0f) * 0.6f;
        const float c[3] = {b.red, b.green, b.blue};
        for (int k = 0; k < 3; k++) {
            const float v = c[k] * (0.2f + 0.8f * light) + highlight;
            rgb[k] = v > 1 ? 1 : v;
        }
        return true;
    }
    return false;
}

// One image: header, colour pixels bottom row first, then the mask.
std::vector<uint8_t> drawImage(int side) {
    const int samples = 4;
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, (uint32_t)side);
    put32(out, (uint32_t)side * 2);  // colour and mask
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; i++) put32(out, 0);
    std::vector<bool> opaque((size_t)side * side);
    for (int row = side - 1; row >= 0; row--) {
        for (int col = 0; col < side; col++) {
            float sum[3] = {0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < samples; sy++)
                for (int sx = 0; sx < samples; sx++) {
                    float rgb[3];
                    const float x = (col + (sx + 0.5f) / samples) / side;
                    const float y = (row + (sy + 0.5f) / samples) / side;
                    if (!shade(x, y, rgb)) continue;
                    for (int k = 0; k < 3; k++) sum[k] += rgb[k];
                    covered++;
                }
            const float alpha = (float)covered / (samples * samples);
            for (int k = 2; k >= 0; k--)
                out.push_back(covered ? (uint8_t)std::lround(255 * sum[k] / covered) : 0);
            out.push_back((uint8_t)std::lround(255 * alpha));
            opaque[(size_t)row * side + col] = covered > 0;
        }
    }
    // Mask rows are padded to 32 bits; a set bit is transparent.
    const int rowBytes = ((side + 31) / 32) * 4;
    for (int row = side - 1; row >= 0; row--) {
        std::vector<uint8_t> bits((size_t)rowBytes, 0);
        for (int col = 0; col < side; col++)
            if (!opaque[(size_t)row * side + col]) bits[(size_t)col / 8] |= (uint8_t)(0x80 >> (col % 8));
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon out.ico\n");
        return 1;
    }
    const int sides[] = {16, 32};
    std::vector<std::vector<uint8_t>> images;
    for (int side : sides) images.push_back(drawImage(side));
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // an icon
    put16(out, (unsigned)images.size());
    uint32_t offset = 6 + 16 * (uint32_t)images.size();
    for (size_t i = 0; i < images.size(); i++) {
        out.push_back((uint8_t)sides[i]);
        out.push_back((uint8_t)sides[i]);
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, (uint32_t)images[i].size());
        put32(out, offset);
        offset += (uint32_t)images[i].size();
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "make_icon: can't write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
