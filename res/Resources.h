// The program's resources, built into the executable: templates, bitmaps, icon, strings.
#pragma once

#include <cstdint>
#include <span>

namespace res {

enum class ControlKind {
    PushButton,     // BS_PUSHBUTTON
    DefPushButton,  // BS_DEFPUSHBUTTON
    StaticText,     // left-aligned static text
    StaticBitmap,   // SS_BITMAP, sized to its bitmap
    StaticIcon,     // SS_ICON, sized to its icon
    Edit,
    ComboBox,       // CBS_DROPDOWN
};

// Style bits of a control that the layer has to honour.
enum ControlStyle : std::uint32_t {
    kTabStop = 1u << 0,
    kMultiLine = 1u << 1,       // edit: ES_MULTILINE
    kAutoHScroll = 1u << 2,     // edit / combo edit field: ES_AUTOHSCROLL / CBS_AUTOHSCROLL
    kWantReturn = 1u << 3,      // edit: ES_WANTRETURN (Enter taken as text)
    kReadOnly = 1u << 4,        // edit: ES_READONLY
    kBorder = 1u << 5,          // WS_BORDER
    kSorted = 1u << 6,          // combo: CBS_SORT (affects appended strings only)
    kVScroll = 1u << 7,         // WS_VSCROLL
    kNoPrefix = 1u << 8,        // static: SS_NOPREFIX
    kHScroll = 1u << 9,         // WS_HSCROLL
};

struct ControlTemplate {
    int id;             // -1 for the unnamed statics (IDC_STATIC)
    ControlKind kind;
    const char* text;   // caption; empty for none
    int resourceId;     // bitmap or icon shown by a static, else 0
    int x, y, cx, cy;   // dialog units
    std::uint32_t style;
};

// Window style bits of a dialog that the layer has to honour.
enum DialogStyle : std::uint32_t {
    kCaption = 1u << 0,
    kSysMenu = 1u << 1,
    kSizingBorder = 1u << 2,   // WS_THICKFRAME
    kModalFrame = 1u << 3,     // DS_MODALFRAME
    kVisible = 1u << 4,        // WS_VISIBLE
    kAppWindow = 1u << 5,      // WS_EX_APPWINDOW: own task-bar button
    kMinimizeBox = 1u << 6,
    kMaximizeBox = 1u << 7,
};

struct DialogTemplate {
    int id;
    int x, y, cx, cy;          // dialog units
    const char* caption;
    const char* fontName;
    int fontPoints;
    std::uint32_t style;
    std::span<const ControlTemplate> controls;  // template order = tab order
};

// Null / empty when there is no such resource.
const DialogTemplate* FindDialog(int id);
std::span<const std::uint8_t> FindBitmap(int id);  // a whole .bmp file
std::span<const std::uint8_t> FindIcon(int id);    // a whole .ico file (all its images)
const char* FindString(int id);                    // UTF-8; null when absent

}  // namespace res
