// Resource and command numbers of the viewer, shared by lumvek.rc, the
// window handler and the tests that drive the program.
#pragma once

#define IDR_MAIN_MENU 101
#define IDI_LUMVEK 104
#define IDD_FRAMERATE 107
#define IDD_ABOUT 124
#define IDS_OPEN_FILTER 57666

#define IDC_FRAMERATE_TEXT 1012
#define IDC_FRAMERATE_SLIDER 1015
#define IDC_ABOUT_CREDITS 1020
#define IDC_ABOUT_USAGE 1021

#define CMD_SHINY 40001
#define CMD_BACKFACE_CULL 40002
#define CMD_FULLSCREEN 40003
#define CMD_RESET 40004
#define CMD_EXIT 40006
#define CMD_OPEN 40007
#define CMD_WINDOW_MODE 40008
#define CMD_FRAMERATE 40009
#define CMD_ABOUT 40010
#define CMD_SHOW_LIGHT 40011
#define CMD_SHOW_REFINEMENT 40029
#define CMD_AUTO_SPIN 40030
#define CMD_ABOUT_MODEL 40034
#define CMD_DRIVER_BASE 50000
