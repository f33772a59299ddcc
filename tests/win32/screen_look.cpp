/*
 * Judges the viewer's main window by pixels copied from the screen, so a window lying over it is
 * measured in its place. lookAt captures the status bar's inside and the client area above it,
 * then reduces each to shares and counts of pixels by colour. settledLook repeats this until both
 * parts show or its waiting time runs out.
 */
#include "screen_look.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// An empty rgb means nothing was captured, even when width and height are set.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, rows top-down
};

// The screen's pixels in `r` (screen coordinates), as the user sees them.
Pixels grabScreen(const RECT& r) {
    Pixels p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    if (p.width <= 0 || p.height <= 0) return p;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    // The negative height puts the top row first. At 32 bits a pixel rows have no padding, so the
    // copy below takes them as one block.
    info.bmiHeader.biHeight = -p.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY)) {
            const uint32_t* b = (const uint32_t*)bits;
            p.rgb.assign(b, b + (size_t)p.width * p.height);
            for (uint32_t& c : p.rgb) c &= 0xffffff;
        }
        // GDI does not delete a bitmap still selected into a device context, so the old one goes
        // back first.
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return p;
}

int brightest(uint32_t c) { return std::max({(int)(c >> 16) & 255, (int)(c >> 8) & 255, (int)c & 255}); }

// COLORREF keeps red in its low byte, unlike the pixels here, so channels are compared singly. A
// face channel of 240 accepts 232 to 248.
bool nearColour(uint32_t c, COLORREF face) {
    const int d[3] = {(int)((c >> 16) & 255) - GetRValue(face), (int)((c >> 8) & 255) - GetGValue(face),
                      (int)(c & 255) - GetBValue(face)};
    return std::abs(d[0]) <= 8 && std::abs(d[1]) <= 8 && std::abs(d[2]) <= 8;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ScreenLook& l) {
    return out << "status bar: " << l.faceShare * 100 << "% face colour, " << l.darkPixels
               << " dark pixels; picture: " << l.litShare * 100 << "% lit";
}

ScreenLook lookAt(HWND mainWindow) {
    ScreenLook look;
    HWND bar = FindWindowExA(mainWindow, nullptr, STATUSCLASSNAMEA, nullptr);
    RECT barRect = {}, client = {};
    if (!bar || !GetWindowRect(bar, &barRect) || !GetClientRect(mainWindow, &client)) return look;
    POINT origin = {0, 0};
    ClientToScreen(mainWindow, &origin);
    // The status bar's inside, without its top edge and its size grip.
    const RECT inside = {barRect.left + 2, barRect.top + 3, barRect.right - 24, barRect.bottom - 2};
    const Pixels status = grabScreen(inside);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    int faced = 0;
    for (uint32_t c : status.rgb) {
        faced += nearColour(c, face);
        look.darkPixels += brightest(c) < 96;
    }
    // A failed capture leaves the share at its default and avoids dividing by zero.
    if (!status.rgb.empty()) look.faceShare = (double)faced / status.rgb.size();
    // The client rectangle starts at 0, so client.right is its width; origin moves it to screen
    // coordinates, which barRect already uses.
    const RECT picture = {origin.x, origin.y, origin.x + client.right, barRect.top};
    const Pixels drawn = grabScreen(picture);
    int lit = 0;
    for (uint32_t c : drawn.rgb) lit += brightest(c) >= 48;
    if (!drawn.rgb.empty()) look.litShare = (double)lit / drawn.rgb.size();
    return look;
}

ScreenLook settledLook(HWND mainWindow) {
    ScreenLook look;
    // Up to 101 looks, 100 ms apart; the last is returned even if a part still does not show.
    for (int waited = 0; waited <= 10000; waited += 100) {
        look = lookAt(mainWindow);
        if (look.statusBarShows() && look.pictureShows()) break;
        Sleep(100);
    }
    return look;
}
