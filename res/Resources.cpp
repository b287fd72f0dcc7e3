// The dialog templates, string table and the look-up of the built-in bitmaps and icon.

#include "res/Resources.h"

#include <array>
#include <cstddef>

#include "res/resource.h"

namespace res {

namespace embedded {
// Defined by the sources the build makes from the committed files (res/cmake/embed.cmake).
extern const std::uint8_t port_open_bmp[];
// The arrays are declared without a bound, so sizeof cannot be used on them and each needs its
// size as a separate symbol. FindBitmap and FindIcon join the two into a span.
extern const std::size_t port_open_bmp_size;
extern const std::uint8_t port_closed_bmp[];
extern const std::size_t port_closed_bmp_size;
extern const std::uint8_t preview_blank_bmp[];
extern const std::size_t preview_blank_bmp_size;
extern const std::uint8_t ombrix_ico[];
extern const std::size_t ombrix_ico_size;
}  // namespace embedded

namespace {

// Several controls can share this id, so it cannot be used to look one up.
constexpr int kNoId = -1;  // the unnamed statics
// These two are the standard Windows values of IDOK and IDCANCEL.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

constexpr const char* kDialogFont = "MS Shell Dlg";
constexpr int kDialogFontPoints = 8;

// The order of the entries matters: Tab goes from OK to Cancel and then to Open COM Port, although
// the first two have the largest y. Positions and sizes are dialog units, a quarter of the font's
// average letter width and an eighth of its height. With base units of 6 by 13, the 50 by 14 OK
// button is 75 by about 23 pixels. The array's length is deduced, so a new entry needs no count.
constexpr std::array kMainControls{
    ControlTemplate{kIdOk, ControlKind::DefPushButton, "OK", 0, 209, 343, 50, 14, kTabStop},
    ControlTemplate{kIdCancel, ControlKind::PushButton, "Cancel", 0, 528, 343, 50, 14, kTabStop},
    ControlTemplate{IDC_OPEN_PORT, ControlKind::PushButton, "Open COM Port", 0, 41, 41, 72, 30, kTabStop},
    ControlTemplate{kNoId, ControlKind::StaticText, "COM Port#", 0, 45, 23, 47, 15, 0},
    ControlTemplate{IDC_CLOSE_PORT, ControlKind::PushButton, "Close COM Port", 0, 42, 74, 70, 32, kTabStop},
    ControlTemplate{IDC_STATUS, ControlKind::Edit, "", 0, 176, 59, 100, 39,
                    kMultiLine | kAutoHScroll | kBorder | kTabStop},
    ControlTemplate{IDC_PORT_STATE, ControlKind::StaticBitmap, "", IDB_PORT_CLOSED, 121, 59, 32, 30, 0},
    ControlTemplate{IDC_PORT_NUMBER, ControlKind::ComboBox, "", 0, 107, 23, 45, 18, kSorted | kVScroll | kTabStop},
    ControlTemplate{IDC_START_PREVIEW, ControlKind::PushButton, "Start Preview", 0, 41, 137, 69, 33, kTabStop},
    ControlTemplate{IDC_STOP_PREVIEW, ControlKind::PushButton, "Stop Preview", 0, 42, 176, 69, 31, kTabStop},
    ControlTemplate{IDC_PREVIEW, ControlKind::StaticBitmap, "", IDB_PREVIEW_BLANK, 125, 121, 32, 30, 0},
    ControlTemplate{IDC_MINMAX, ControlKind::StaticText, "Static", 0, 206, 18, 217, 10, 0},
};

constexpr std::array kAboutControls{
    ControlTemplate{kNoId, ControlKind::StaticIcon, "", IDR_MAIN_ICON, 14, 14, 21, 20, 0},
    ControlTemplate{kNoId, ControlKind::StaticText, "Ombrix, Version 1.0", 0, 42, 14, 114, 8, kNoPrefix},
    ControlTemplate{kNoId, ControlKind::StaticText, "Copyright (C) 2026", 0, 42, 26, 114, 8, 0},
    ControlTemplate{kIdOk, ControlKind::DefPushButton, "OK", 0, 113, 41, 50, 14, kTabStop},
};

// The template only refers to its controls through a span, which stays valid because the array has
// static storage.
const DialogTemplate kMainDialog{
    IDD_MAIN_DIALOG, 0, 0, 585, 364, "Ombrix", kDialogFont, kDialogFontPoints,
    kCaption | kSysMenu | kSizingBorder | kVisible | kAppWindow, kMainControls,
};

const DialogTemplate kAboutDialog{
    IDD_ABOUT_DIALOG, 0, 0, 170, 62, "About Ombrix", kDialogFont, kDialogFontPoints,
    kCaption | kSysMenu | kModalFrame, kAboutControls,
};

}  // namespace

// The pointer leads to a static object: callers may keep it but must not delete it.
const DialogTemplate* FindDialog(int id) {
    switch (id) {
    case IDD_MAIN_DIALOG: return &kMainDialog;
    case IDD_ABOUT_DIALOG: return &kAboutDialog;
    default: return nullptr;
    }
}

// The span covers the built-in data without copying it. An unknown id gives an empty span, which
// LoadBitmapW turns into a null handle.
std::span<const std::uint8_t> FindBitmap(int id) {
    using namespace embedded;
    switch (id) {
    case IDB_PORT_OPEN: return {port_open_bmp, port_open_bmp_size};
    case IDB_PORT_CLOSED: return {port_closed_bmp, port_closed_bmp_size};
    case IDB_PREVIEW_BLANK: return {preview_blank_bmp, preview_blank_bmp_size};
    default: return {};
    }
}

std::span<const std::uint8_t> FindIcon(int id) {
    if (id == IDR_MAIN_ICON) return {embedded::ombrix_ico, embedded::ombrix_ico_size};
    return {};
}

// Callers have to be ready for null. In the menu texts the ampersand marks the access key, here A
// and F.
const char* FindString(int id) {
    // No application-title entry: message boxes take their caption from the executable's name.
    if (id == IDS_ABOUT_MENU) return "&About Ombrix...";
    if (id == IDS_SAVE_FRAME_MENU) return "Save &Frame...";
    return nullptr;
}

}  // namespace res
