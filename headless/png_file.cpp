/*
 * Turns the bottom-up RGBA picture into top-down RGB rows and has libpng encode them straight into
 * an OutputFile. writePng lays out the rows and writeRows drives libpng, which hands encoded bytes
 * to pngWrite and errors to pngError, which jumps back into writeRows. The output is committed
 * only once encoding has finished; a failure before that discards it.
 */
#include "headless/png_file.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {

// libpng reports errors by a long jump back into writeRows; the text is kept
// for the caller.
void pngError(png_structp png, png_const_charp message) {
    std::string* error = (std::string*)png_get_error_ptr(png);
    if (error) *error = message;
    // libpng requires that an error handler not return, so control must leave by this jump.
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    // png_error doesn't return: it goes through pngError, so a failed write ends the encoding at
    // once.
    if (!writeOutputFile((OutputFile*)png_get_io_ptr(png), data, length)) png_error(png, "write failed");
}

// Does nothing, but must be passed: given a null flush function, libpng falls back on its own,
// which takes the I/O pointer for a FILE.
void pngFlush(png_structp) {}

// Only plain data lives in this frame, so the long jump skips no destructor.
bool writeRows(OutputFile* out, const HeadlessImage& image, png_bytep* rows, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
    if (!png) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    // Must be set before the calls below, whose errors land here as a nonzero return. `png` and
    // `info` aren't changed after this point, so both still hold good values for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(OutputFile* out, const HeadlessImage& image, std::string* error) {
    if (image.width <= 0 || image.height <= 0) {
        *error = "empty image";
        discardOutputFile(out);
        return false;
    }
    // The image's first row is its bottom row; PNG starts at the top.
    std::vector<png_byte> rgb((size_t)image.width * image.height * 3);
    std::vector<png_bytep> rows((size_t)image.height);
    for (int y = 0; y < image.height; y++) {
        // With a height of 480, image row 0 goes to PNG row 479 and image row 479 to PNG row 0.
        // Each pixel gives its first three bytes; the fourth, alpha, is dropped.
        png_bytep row = &rgb[(size_t)(image.height - 1 - y) * image.width * 3];
        rows[(size_t)(image.height - 1 - y)] = row;
        for (int x = 0; x < image.width; x++) std::memcpy(row + x * 3, image.pixel(x, y), 3);
    }
    if (!writeRows(out, image, rows.data(), error)) {
        discardOutputFile(out);
        return false;
    }
    if (!commitOutputFile(out)) {
        *error = "write failed";
        return false;
    }
    return true;
}
