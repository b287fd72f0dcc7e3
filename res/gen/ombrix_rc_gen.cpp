// Writes the Windows resource script res/ombrix.rc from the tables in res/, or checks the committed one.
//   ombrix-rc-gen FILE           write the script to FILE
//   ombrix-rc-gen --check FILE   exit 1, naming the first differing line, when FILE is not what it would write
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/Resources.h"
#include "res/resource.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION (the project's version, four numbers) must be defined"
#endif

namespace {

struct Named {
    int id;
    const char* name;
};

#define OMBRIX_NAMED(id) Named{id, #id}
// A new id needs a line here: the script names every id as resource.h does.
constexpr Named kNames[] = {
    OMBRIX_NAMED(IDD_ABOUT_DIALOG),  OMBRIX_NAMED(IDS_ABOUT_MENU),    OMBRIX_NAMED(IDD_MAIN_DIALOG),
    OMBRIX_NAMED(IDR_MAIN_ICON),     OMBRIX_NAMED(IDB_PORT_OPEN),     OMBRIX_NAMED(IDB_PORT_CLOSED),
    OMBRIX_NAMED(IDB_PREVIEW_BLANK), OMBRIX_NAMED(IDC_OPEN_PORT),     OMBRIX_NAMED(IDC_PORT_NUMBER),
    OMBRIX_NAMED(IDC_CLOSE_PORT),    OMBRIX_NAMED(IDC_STATUS),        OMBRIX_NAMED(IDC_PORT_STATE),
    OMBRIX_NAMED(IDC_START_PREVIEW), OMBRIX_NAMED(IDC_STOP_PREVIEW),  OMBRIX_NAMED(IDC_PREVIEW),
    OMBRIX_NAMED(IDC_MINMAX),        OMBRIX_NAMED(IDS_SAVE_FRAME_MENU), Named{1, "IDOK"},
    Named{2, "IDCANCEL"},
    Named{-1, "-1"},
};
#undef OMBRIX_NAMED

struct File {
    int id;
    const char* type;
    const char* file;
};
// The committed artwork, built in by windres as the Linux build embeds it.
constexpr File kBitmaps[] = {
    {IDB_PORT_OPEN, "BITMAP", "port_open.bmp"},
    {IDB_PORT_CLOSED, "BITMAP", "port_closed.bmp"},
    {IDB_PREVIEW_BLANK, "BITMAP", "preview_blank.bmp"},
};
constexpr File kIcon{IDR_MAIN_ICON, "ICON", "ombrix.ico"};

constexpr int kDialogs[] = {IDD_ABOUT_DIALOG, IDD_MAIN_DIALOG};
constexpr int kStrings[] = {IDS_ABOUT_MENU, IDS_SAVE_FRAME_MENU};

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

std::string Name(int id) {
    for (const Named& n : kNames)
        if (n.id == id) return n.name;
    Fail("id " + std::to_string(id) + " has no name in ombrix_rc_gen.cpp");
}

// A string literal of the script; the tables hold plain ASCII, and anything else would need a code page.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E) Fail(std::string("text \"") + text + "\" is not printable ASCII");
        out += c == '"' ? "\"\"" : std::string(1, static_cast<char>(c));
    }
    return out + "\"";
}

// Takes the named bits out of style, so whatever is left over is a bit this generator does not know.
void Take(std::uint32_t& style, std::uint32_t bit, const char* name, std::vector<std::string>& out) {
    if (style & bit) {
        out.emplace_back(name);
        style &= ~bit;
    }
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " | ") + p;
    return out.empty() ? "0" : out;
}

void WriteControl(std::ostream& os, const res::ControlTemplate& c) {
    using K = res::ControlKind;
    const char* windowClass = nullptr;
    std::vector<std::string> style;
    std::uint32_t bits = c.style;
    std::string text = Quoted(c.text);
    switch (c.kind) {
    case K::PushButton: windowClass = "Button"; style = {"BS_PUSHBUTTON"}; break;
    case K::DefPushButton: windowClass = "Button"; style = {"BS_DEFPUSHBUTTON"}; break;
    case K::StaticText:
        windowClass = "Static";
        style = {"SS_LEFT"};
        Take(bits, res::kNoPrefix, "SS_NOPREFIX", style);
        break;
    case K::StaticBitmap:
    case K::StaticIcon:
        windowClass = "Static";
        style = {c.kind == K::StaticBitmap ? "SS_BITMAP" : "SS_ICON"};
        text = Name(c.resourceId);  // the image by its resource id, as the dialog manager loads it
        break;
    case K::Edit:
        windowClass = "Edit";
        style = {"ES_LEFT"};
        Take(bits, res::kMultiLine, "ES_MULTILINE", style);
        Take(bits, res::kAutoHScroll, "ES_AUTOHSCROLL", style);
        Take(bits, res::kWantReturn, "ES_WANTRETURN", style);
        Take(bits, res::kReadOnly, "ES_READONLY", style);
        break;
    case K::ComboBox:
        windowClass = "ComboBox";
        style = {"CBS_DROPDOWN"};
        Take(bits, res::kSorted, "CBS_SORT", style);
        Take(bits, res::kAutoHScroll, "CBS_AUTOHSCROLL", style);
        break;
    }
    if (windowClass == nullptr) Fail("control " + std::to_string(c.id) + " is of a kind this generator does not know");
    Take(bits, res::kBorder, "WS_BORDER", style);
    Take(bits, res::kVScroll, "WS_VSCROLL", style);
    Take(bits, res::kHScroll, "WS_HSCROLL", style);
    Take(bits, res::kTabStop, "WS_TABSTOP", style);
    if (bits != 0) Fail("control " + std::to_string(c.id) + " has style bits its kind cannot carry");
    os << "    CONTROL " << text << ", " << Name(c.id) << ", \"" << windowClass << "\", " << Joined(style) << ", "
       << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << "\n";
}

void WriteDialog(std::ostream& os, const res::DialogTemplate& d) {
    // Every dialog is a pop-up in the system's shell font.
    std::vector<std::string> style = {"DS_SETFONT", "DS_FIXEDSYS", "WS_POPUP"};
    std::vector<std::string> exStyle;
    std::uint32_t bits = d.style;
    Take(bits, res::kModalFrame, "DS_MODALFRAME", style);
    Take(bits, res::kVisible, "WS_VISIBLE", style);
    Take(bits, res::kCaption, "WS_CAPTION", style);
    Take(bits, res::kSysMenu, "WS_SYSMENU", style);
    Take(bits, res::kSizingBorder, "WS_THICKFRAME", style);
    Take(bits, res::kMinimizeBox, "WS_MINIMIZEBOX", style);
    Take(bits, res::kMaximizeBox, "WS_MAXIMIZEBOX", style);
    Take(bits, res::kAppWindow, "WS_EX_APPWINDOW", exStyle);
    if (bits != 0) Fail("dialog " + std::to_string(d.id) + " has style bits this generator does not know");

    os << Name(d.id) << " DIALOGEX " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << "\n"
       << "STYLE " << Joined(style) << "\n";
    if (!exStyle.empty()) os << "EXSTYLE " << Joined(exStyle) << "\n";
    // Weight and italic as the font has them, the default character set.
    os << "CAPTION " << Quoted(d.caption) << "\n"
       << "FONT " << d.fontPoints << ", " << Quoted(d.fontName) << ", 0, 0, 0x1\n"
       << "BEGIN\n";
    for (const res::ControlTemplate& c : d.controls) WriteControl(os, c);
    os << "END\n\n";
}

std::vector<int> VersionNumbers() {
    std::vector<int> numbers;
    std::istringstream in(OMBRIX_VERSION);
    for (std::string part; std::getline(in, part, '.');) numbers.push_back(std::stoi(part));
    if (numbers.size() != 4) Fail("the version " OMBRIX_VERSION " does not have four numbers");
    return numbers;
}

void WriteVersion(std::ostream& os) {
    const std::vector<int> v = VersionNumbers();
    const std::string commas = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) +
                               "," + std::to_string(v[3]);
    os << "VS_VERSION_INFO VERSIONINFO\n"
       << "FILEVERSION " << commas << "\n"
       << "PRODUCTVERSION " << commas << "\n"
       << "FILEFLAGSMASK VS_FFI_FILEFLAGSMASK\n"
       << "FILEFLAGS 0x0\n"
       << "FILEOS VOS_NT_WINDOWS32\n"
       << "FILETYPE VFT_APP\n"
       << "FILESUBTYPE VFT2_UNKNOWN\n"
       << "BEGIN\n"
       << "    BLOCK \"StringFileInfo\"\n"
       << "    BEGIN\n"
       << "        BLOCK \"040904b0\"\n"  // U.S. English, the Unicode code page
       << "        BEGIN\n";
    const std::pair<const char*, const char*> values[] = {
        {"CompanyName", "Ombrix developers"},
        {"FileDescription", "Ombrix"},
        {"FileVersion", OMBRIX_VERSION},
        {"InternalName", "Ombrix.exe"},
        {"LegalCopyright", "Copyright (C) 2026"},
        {"OriginalFilename", "Ombrix.exe"},
        {"ProductName", "Ombrix"},
        {"ProductVersion", OMBRIX_VERSION},
    };
    for (const auto& [key, value] : values)
        os << "            VALUE " << Quoted(key) << ", " << Quoted(value) << "\n";
    os << "        END\n"
       << "    END\n"
       << "    BLOCK \"VarFileInfo\"\n"
       << "    BEGIN\n"
       << "        VALUE \"Translation\", 0x409, 1200\n"
       << "    END\n"
       << "END\n";
}

std::string Script() {
    std::ostringstream os;
    os << "// Generated by res/gen/ombrix_rc_gen.cpp from the tables in res/; do not edit. After changing them run\n"
       << "//   cmake --build build --target ombrix-rc-generate\n"
       << "#include <windows.h>\n"
       << "#include \"resource.h\"\n\n"
       << "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n\n";
    for (int id : kDialogs) {
        const res::DialogTemplate* d = res::FindDialog(id);
        if (d == nullptr) Fail("no dialog " + std::to_string(id));
        WriteDialog(os, *d);
    }
    for (const File& b : kBitmaps) {
        if (res::FindBitmap(b.id).empty()) Fail("no bitmap " + std::to_string(b.id));
        os << Name(b.id) << " " << b.type << " " << Quoted(b.file) << "\n";
    }
    if (res::FindIcon(kIcon.id).empty()) Fail("no icon " + std::to_string(kIcon.id));
    os << Name(kIcon.id) << " " << kIcon.type << " " << Quoted(kIcon.file) << "\n\n";

    os << "STRINGTABLE\nBEGIN\n";
    for (int id : kStrings) {
        const char* s = res::FindString(id);
        if (s == nullptr) Fail("no string " + std::to_string(id));
        os << "    " << Name(id) << " " << Quoted(s) << "\n";
    }
    os << "END\n\n";

    WriteVersion(os);
    os << "\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"ombrix.manifest\"\n";
    return os.str();
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 1-based number of the first line where a and b differ.
int FirstDifferingLine(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool ga = static_cast<bool>(std::getline(ia, la)), gb = static_cast<bool>(std::getline(ib, lb));
        if (!ga && !gb) return n;
        if (ga != gb || la != lb) return n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const bool check = argc == 3 && std::string(argv[1]) == "--check";
        if (argc != 2 && !check) {
            std::fprintf(stderr, "usage: %s FILE | --check FILE\n", argv[0]);
            return 2;
        }
        const std::string script = Script();
        if (check) {
            const std::string committed = ReadFile(argv[2]);
            if (committed == script) return 0;
            std::fprintf(stderr,
                         "%s differs from the tables in res/ from line %d on; run\n"
                         "  cmake --build build --target ombrix-rc-generate\n",
                         argv[2], FirstDifferingLine(committed, script));
            return 1;
        }
        std::ofstream out(argv[1], std::ios::binary);
        out << script;
        if (!out.flush()) Fail(std::string("cannot write ") + argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-rc-gen: %s\n", e.what());
        return 1;
    }
}
