// The frame-rate dialog and the About box.
#include "win32/resource.h"
#include "win32/win32_viewer.h"

#include <commctrl.h>

#include <cstdio>

namespace {

// Until the slider moves the dialog shows the rate that OK keeps.
void showRate(HWND dialog, float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate);
    SetDlgItemTextA(dialog, IDC_FRAMERATE_TEXT, text);
}

}  // namespace

// The slider runs in half frames per second, 2 to 40.
INT_PTR CALLBACK frameRateDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    Win32Viewer* v = theWin32Viewer();
    HWND slider = GetDlgItem(dialog, IDC_FRAMERATE_SLIDER);
    switch (message) {
    case WM_INITDIALOG:
        SendMessageA(slider, TBM_SETRANGEMIN, FALSE, 2);
        SendMessageA(slider, TBM_SETRANGEMAX, FALSE, 40);
        SendMessageA(slider, TBM_SETPOS, TRUE, (int)(v->targetFrameRate * 2));
        // A rate beyond the slider's range leaves it at an end.
        v->sliderPosition = (int)SendMessageA(slider, TBM_GETPOS, 0, 0);
        v->sliderMoved = false;
        showRate(dialog, v->targetFrameRate);
        return TRUE;
    case WM_HSCROLL: {
        // Notifications that leave the slider where it started (the end of
        // a track, a key at its end) set no rate.
        const int position = (int)SendMessageA(slider, TBM_GETPOS, 0, 0);
        if (position != v->sliderPosition) v->sliderMoved = true;
        v->sliderPosition = position;
        showRate(dialog, confirmedFrameRate(v->targetFrameRate, v->sliderMoved, position * 0.5f));
        return TRUE;
    }
    case WM_COMMAND: {
        // There is no cancel: the dialog ends only with OK.
        if (LOWORD(wParam) != IDOK) return FALSE;
        const float rate = confirmedFrameRate(v->targetFrameRate, v->sliderMoved, v->sliderPosition * 0.5f);
        // An unchanged rate leaves refinement where it is.
        if (rate != v->targetFrameRate) v->setTargetFrameRate(rate);
        EndDialog(dialog, 1);
        return TRUE;
    }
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
