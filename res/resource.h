// Resource and control ids of the dialogs, bitmaps, icon and strings.
#pragma once

#define IDD_ABOUT_DIALOG 100
#define IDS_ABOUT_MENU 101
#define IDD_MAIN_DIALOG 102
#define IDS_SAVE_FRAME_MENU 103
#define IDR_MAIN_ICON 128
#define IDB_PORT_OPEN 130
#define IDB_PORT_CLOSED 131
#define IDB_PREVIEW_BLANK 132

#define IDC_OPEN_PORT 1000
#define IDC_PORT_NUMBER 1001
#define IDC_CLOSE_PORT 1002
#define IDC_STATUS 1003
#define IDC_PORT_STATE 1004
#define IDC_START_PREVIEW 1007
#define IDC_STOP_PREVIEW 1008
#define IDC_PREVIEW 1009
#define IDC_MINMAX 1010

#define IDM_ABOUT 0x0010
#define IDM_SAVE_FRAME 0x0020
