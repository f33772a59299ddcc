// The frame-rate dialog and the About box.
#include "win32/resource.h"
#include "win32/win32_viewer.h"

#include <commctrl.h>

#include <cstdio>

namespace {

// Slider position in half frames per second, 2 to 40.
int sliderPosition = 16;

// Two slider steps make one frame per second: position 16 shows as "8.0".
void showRate(HWND dialog) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", sliderPosition * 0.5);
    SetDlgItemTextA(dialog, IDC_FRAMERATE_TEXT, text);
}

}  // namespace

// Moving the slider changes only sliderPosition and the text; the viewer's own rate changes when
// OK is pressed.
INT_PTR CALLBACK frameRateDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    HWND slider = GetDlgItem(dialog, IDC_FRAMERATE_SLIDER);
    switch (message) {
    case WM_INITDIALOG:
        SendMessageA(slider, TBM_SETRANGEMIN, FALSE, 2);
        SendMessageA(slider, TBM_SETRANGEMAX, FALSE, 40);
        // The cast drops anything finer than half a frame: a rate of 7.3 becomes position 14,
        // shown as 7.0.
        sliderPosition = (int)(theWin32Viewer()->targetFrameRate * 2);
        SendMessageA(slider, TBM_SETPOS, TRUE, sliderPosition);
        showRate(dialog);
        return TRUE;
    case WM_HSCROLL:
        // Asks the control, because the message carries a position only for some kinds of
        // scrolling.
        sliderPosition = (int)SendMessageA(slider, TBM_GETPOS, 0, 0);
        showRate(dialog);
        return TRUE;
    case WM_COMMAND:
        // There is no cancel: the dialog ends only with OK.
        if (LOWORD(wParam) != IDOK) return FALSE;
        theWin32Viewer()->setTargetFrameRate(sliderPosition * 0.5f);
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

// IDCANCEL is accepted as well as IDOK, so Escape also closes this box.
INT_PTR CALLBACK aboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}
