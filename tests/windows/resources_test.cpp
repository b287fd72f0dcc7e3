// The Windows resources as the system reads them from the executable, against the tables and files of res/.
#define UNICODE
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "res/Resources.h"
#include "res/resource.h"

namespace {

// The null module handle means the running executable itself, so the test has to be linked with
// the resources it checks. The returned span looks straight into the loaded image: nothing is
// copied or freed, and it stays valid while the program runs. A resource that is not found or not
// loaded comes back as an empty span, which callers catch by a size check or by comparing it with
// bytes that are not empty.
std::span<const std::uint8_t> Resource(int id, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (loaded == nullptr) return {};
    return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

// Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a wrong
// wide character. Each byte becomes one character, so multi-byte UTF-8 would not survive; the
// tables' texts have to be ASCII.
std::wstring Widened(const char* ascii) {
    std::wstring out;
    for (const char* p = ascii; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

// Reads a dialog template in its extended binary form, as the dialog manager does.
class TemplateReader {
public:
    explicit TemplateReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Past the end this returns 0 and marks the reader as failed, so callers can read a whole
    // record and ask Failed() once.
    std::uint16_t Word() {
        std::uint16_t w = 0;
        Take(&w, sizeof w);
        return w;
    }
    std::uint32_t Dword() {
        std::uint32_t d = 0;
        Take(&d, sizeof d);
        return d;
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    // A name or an ordinal; an ordinal comes back as "#n".
    std::wstring NameOrOrdinal() {
        // A first word of 0xFFFF announces an ordinal in the next word: FFFF 0080 comes back as
        // "#128". Otherwise the words are a string up to a zero word, and a lone zero word is the
        // empty string.
        if (Peek() == 0xFFFF) {
            Word();
            return L"#" + std::to_wstring(Word());
        }
        std::wstring s;
        // The loop also ends on truncated data, since Word() gives 0 once nothing is left.
        for (std::uint16_t c = Word(); c != 0; c = Word()) s += static_cast<wchar_t>(c);
        return s;
    }
    // Rounds the offset from the template's start up to a multiple of four: 26 becomes 28, and 28
    // stays 28. The result may lie past the end; the next read then fails.
    void AlignToDword() { m_at = (m_at + 3) & ~std::size_t{3}; }
    bool Failed() const { return m_failed; }

private:
    // Looks ahead without moving or marking a failure; past the end it gives 0, and the Word()
    // that follows records the failure.
    std::uint16_t Peek() const {
        std::uint16_t w = 0;
        if (m_at + 2 <= m_bytes.size()) std::memcpy(&w, m_bytes.data() + m_at, 2);
        return w;
    }
    // A read that does not fit copies nothing and leaves the position alone, so the caller's zero
    // stands. The failure mark is never cleared, even if a shorter read fits afterwards.
    void Take(void* out, std::size_t n) {
        if (m_at + n > m_bytes.size()) {
            m_failed = true;
            return;
        }
        std::memcpy(out, m_bytes.data() + m_at, n);
        m_at += n;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    bool m_failed = false;
};

// What each kind of control is to the system: its class (a template names it or gives its ordinal) and base
// style.
struct KindMeaning {
    res::ControlKind kind;
    const wchar_t* windowClass;
    const wchar_t* ordinal;
    DWORD style;
};
// A control kind without a row here gets no base style in ControlStyle and no class in IsClassOf,
// so its dialog's test fails.
const KindMeaning kKinds[] = {
    {res::ControlKind::PushButton, L"Button", L"#128", BS_PUSHBUTTON},
    {res::ControlKind::DefPushButton, L"Button", L"#128", BS_DEFPUSHBUTTON},
    {res::ControlKind::StaticText, L"Static", L"#130", SS_LEFT},
    {res::ControlKind::StaticBitmap, L"Static", L"#130", SS_BITMAP},
    {res::ControlKind::StaticIcon, L"Static", L"#130", SS_ICON},
    {res::ControlKind::Edit, L"Edit", L"#129", ES_LEFT},
    {res::ControlKind::ComboBox, L"ComboBox", L"#133", CBS_DROPDOWN},
};

// Builds the style word a control should have in the template from the table's own flags. An Edit
// with kTabStop and kReadOnly gives WS_CHILD, WS_VISIBLE, WS_TABSTOP and ES_READONLY, together
// 0x50010800, as ES_LEFT is 0.
DWORD ControlStyle(const res::ControlTemplate& c) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    for (const KindMeaning& k : kKinds)
        if (k.kind == c.kind) style |= k.style;
    // The low 16 bits of a style mean something different for each window class: automatic
    // horizontal scrolling is 0x40 for a combo box but 0x80 for an edit.
    const bool combo = c.kind == res::ControlKind::ComboBox;
    const std::pair<std::uint32_t, DWORD> bits[] = {
        {res::kTabStop, WS_TABSTOP},
        {res::kMultiLine, ES_MULTILINE},
        {res::kAutoHScroll, combo ? DWORD{CBS_AUTOHSCROLL} : DWORD{ES_AUTOHSCROLL}},
        {res::kWantReturn, ES_WANTRETURN},
        {res::kReadOnly, ES_READONLY},
        {res::kBorder, WS_BORDER},
        {res::kSorted, CBS_SORT},
        {res::kVScroll, WS_VSCROLL},
        {res::kNoPrefix, SS_NOPREFIX},
        {res::kHScroll, WS_HSCROLL},
    };
    for (const auto& [ours, system] : bits)
        if (c.style & ours) style |= system;
    return style;
}

// Class names are compared without regard to case, as the system registers them.
bool IsClassOf(const std::wstring& windowClass, res::ControlKind kind) {
    for (const KindMeaning& k : kKinds)
        if (k.kind == kind) return windowClass == k.ordinal || _wcsicmp(windowClass.c_str(), k.windowClass) == 0;
    return false;
}

class Dialog : public ::testing::TestWithParam<int> {};

// Walks the template from front to back in step with the table. The fields have no fixed offsets
// after the first string, so every field must be read in order, even those whose value is not
// compared.
TEST_P(Dialog, TemplateIsTheTable) {
    const res::DialogTemplate* want = res::FindDialog(GetParam());
    ASSERT_NE(want, nullptr);
    const auto bytes = Resource(GetParam(), RT_DIALOG);
    ASSERT_FALSE(bytes.empty()) << "no dialog resource " << GetParam();

    TemplateReader r(bytes);
    EXPECT_EQ(r.Word(), 1) << "version";
    EXPECT_EQ(r.Word(), 0xFFFF) << "extended template";
    r.Dword();  // help id
    const DWORD exStyle = r.Dword();
    const DWORD style = r.Dword();
    const std::uint16_t count = r.Word();
    const int x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "class";
    EXPECT_EQ(r.NameOrOrdinal(), Widened(want->caption));
    // The font fields are in the template only with this style; without it the reads below would
    // take control data for a font, so the test stops here.
    ASSERT_TRUE(style & DS_SETFONT);
    const int points = r.Word();
    r.Word();  // weight
    r.Word();  // italic and character set
    EXPECT_EQ(r.NameOrOrdinal(), Widened(want->fontName));
    EXPECT_EQ(points, want->fontPoints);
    EXPECT_EQ(std::vector({x, y, cx, cy}), std::vector({want->x, want->y, want->cx, want->cy}));

    DWORD wantStyle = DS_SETFONT | DS_FIXEDSYS | WS_POPUP;
    const std::pair<std::uint32_t, DWORD> dialogBits[] = {
        {res::kCaption, WS_CAPTION},       {res::kSysMenu, WS_SYSMENU},         {res::kSizingBorder, WS_THICKFRAME},
        {res::kModalFrame, DS_MODALFRAME}, {res::kVisible, WS_VISIBLE},         {res::kMinimizeBox, WS_MINIMIZEBOX},
        {res::kMaximizeBox, WS_MAXIMIZEBOX},
    };
    for (const auto& [ours, system] : dialogBits)
        if (want->style & ours) wantStyle |= system;
    EXPECT_EQ(style, wantStyle);
    // kAppWindow is an extended style, which is why it is absent from the bits above.
    EXPECT_EQ(exStyle, want->style & res::kAppWindow ? DWORD{WS_EX_APPWINDOW} : DWORD{0});

    // The loop reads one record per control in the table, so a different count would put every
    // later comparison out of step.
    ASSERT_EQ(count, want->controls.size());
    for (const res::ControlTemplate& c : want->controls) {
        SCOPED_TRACE("control " + std::to_string(c.id) + " \"" + c.text + "\"");
        // Each control record starts on a four-byte boundary, while the strings before it can end
        // on any even offset.
        r.AlignToDword();
        r.Dword();  // help id
        EXPECT_EQ(r.Dword(), DWORD{0}) << "extended style";
        EXPECT_EQ(r.Dword(), ControlStyle(c));
        // Braces guarantee evaluation from left to right, which these reads depend on; function
        // arguments would not.
        const int cxy[] = {r.Short(), r.Short(), r.Short(), r.Short()};
        EXPECT_EQ(std::vector(std::begin(cxy), std::end(cxy)), std::vector({c.x, c.y, c.cx, c.cy}));
        EXPECT_EQ(static_cast<int>(r.Dword()), c.id);
        const std::wstring windowClass = r.NameOrOrdinal();
        EXPECT_TRUE(IsClassOf(windowClass, c.kind)) << windowClass;
        // An image control carries the ordinal of its picture in place of a text: a resourceId of
        // 101 is expected as "#101".
        const bool image = c.kind == res::ControlKind::StaticBitmap || c.kind == res::ControlKind::StaticIcon;
        EXPECT_EQ(r.NameOrOrdinal(), image ? L"#" + std::to_wstring(c.resourceId) : Widened(c.text));
        // A count other than zero would be followed by that many bytes, which this loop does not
        // skip.
        EXPECT_EQ(r.Word(), 0) << "creation data";
    }
    // Failed reads give 0, which equals some of the expected values, so a short template is only
    // certain to show here.
    EXPECT_FALSE(r.Failed()) << "the template ends early";
}

INSTANTIATE_TEST_SUITE_P(Templates, Dialog, ::testing::Values(IDD_MAIN_DIALOG, IDD_ABOUT_DIALOG),
                         [](const auto& info) { return info.param == IDD_MAIN_DIALOG ? "Main" : "About"; });

// A bitmap resource is the .bmp file less its leading BITMAPFILEHEADER, so the rest must match
// byte for byte. The size check comes first because subspan must not start past the end.
TEST(Bitmaps, AreTheCommittedFilesWithoutTheirFileHeader) {
    for (int id : {IDB_PORT_OPEN, IDB_PORT_CLOSED, IDB_PREVIEW_BLANK}) {
        const auto file = res::FindBitmap(id);
        ASSERT_GT(file.size(), sizeof(BITMAPFILEHEADER)) << id;
        const auto built = Resource(id, RT_BITMAP);
        EXPECT_TRUE(std::ranges::equal(built, file.subspan(sizeof(BITMAPFILEHEADER)))) << id;
    }
}

// Reads a little-endian number of up to four bytes, highest byte first: 0D 00 gives 13. It checks
// no bounds, so callers test the size beforehand.
std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Both forms begin with a 6-byte header holding the image count at offset 4. Entries then take 16
// bytes in the file and 14 in the group, so image 1 is at 22 in the file and at 20 in the group,
// and 13 images make a group of 188 bytes.
TEST(Icon, GroupHoldsEveryImageOfTheCommittedFile) {
    const auto ico = res::FindIcon(IDR_MAIN_ICON);
    ASSERT_GE(ico.size(), 6u);
    const auto group = Resource(IDR_MAIN_ICON, RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    const std::uint32_t images = Le(ico, 4, 2);
    EXPECT_EQ(images, 13u);
    ASSERT_EQ(Le(group, 4, 2), images);
    ASSERT_EQ(group.size(), 6 + 14 * images);
    for (std::uint32_t i = 0; i < images; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const std::size_t file = 6 + 16 * i, grp = 6 + 14 * i;
        // Width, height, colours, planes, bits and size read the same; the file's offset becomes an id.
        EXPECT_TRUE(std::ranges::equal(group.subspan(grp, 12), ico.subspan(file, 12)));
        // The group entry ends in the id of a separate RT_ICON resource, where the file's entry
        // has the image's offset at 12 and its size at 8.
        const auto image = Resource(static_cast<int>(Le(group, grp + 12, 2)), RT_ICON);
        EXPECT_TRUE(std::ranges::equal(image, ico.subspan(Le(ico, file + 12, 4), Le(ico, file + 8, 4))));
    }
}

TEST(Strings, AboutEntry) {
    wchar_t text[64] = {};
    ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUT_MENU, text, 64), 0);
    // Compared with the table and then with the literal text, so a change made to both the
    // resource and the table still shows.
    EXPECT_EQ(std::wstring(text), Widened(res::FindString(IDS_ABOUT_MENU)));
    EXPECT_EQ(std::wstring(text), L"&About Ombrix...");
}

class VersionInfo : public ::testing::Test {
protected:
    // Loads the version block of the running executable before each test; a failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        wchar_t path[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
        const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
        ASSERT_GT(size, 0u);
        m_block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, m_block.data()));
    }
    // The span points into m_block. Its length is in bytes for the fixed info and the translation,
    // but in characters for a text value; a missing entry gives an empty span.
    std::span<const std::uint8_t> Value(const wchar_t* query) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_block.data(), query, &value, &length) || value == nullptr) return {};
        return {static_cast<const std::uint8_t*>(value), length};
    }
    std::wstring Text(const std::wstring& name) {
        // The key is the language 0x0409 followed by the code page 0x04b0, which is 1200: the same
        // pair NumbersAndKind expects under Translation.
        const auto v = Value((L"\\StringFileInfo\\040904b0\\" + name).c_str());
        // The size is a character count here, despite the byte span, and c_str() cuts the text at
        // its terminating zero.
        return std::wstring(reinterpret_cast<const wchar_t*>(v.data()), v.size()).c_str();
    }
    std::vector<std::uint8_t> m_block;
};

TEST_F(VersionInfo, NumbersAndKind) {
    const auto fixed = Value(L"\\");
    ASSERT_EQ(fixed.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, fixed.data(), sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // Each half holds two 16-bit parts: 0x00010000 is 1.0 and 0x00000001 is 0.1, together 1.0.0.1.
    EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(info.dwFileType, DWORD{VFT_APP});
    EXPECT_EQ(info.dwFileOS, DWORD{VOS_NT_WINDOWS32});

    const auto translation = Value(L"\\VarFileInfo\\Translation");
    ASSERT_EQ(translation.size(), 4u);
    EXPECT_EQ(Le(translation, 0, 2), 0x0409u);
    EXPECT_EQ(Le(translation, 2, 2), 1200u);
}

TEST_F(VersionInfo, Texts) {
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"FileVersion", L"1.0.0.1"},     {L"ProductVersion", L"1.0.0.1"},    {L"FileDescription", L"Ombrix"},
        {L"InternalName", L"Ombrix.exe"}, {L"OriginalFilename", L"Ombrix.exe"}, {L"ProductName", L"Ombrix"},
    };
    for (const auto& [name, want] : texts) EXPECT_EQ(Text(name), want) << name;
    // Only their presence is checked, as a missing entry reads as empty text.
    EXPECT_NE(Text(L"CompanyName"), L"");
    EXPECT_NE(Text(L"LegalCopyright"), L"");
}

TEST(Manifest, CommonControlsSixAsInvokerDpiAware) {
    // Resource 1 is the manifest the system applies when it starts an executable.
    const auto bytes = Resource(1, RT_MANIFEST);
    ASSERT_FALSE(bytes.empty());
    const std::string xml(bytes.begin(), bytes.end());
    // These are plain text searches, so attribute order, spacing and quotes in the manifest count
    // too.
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "level=\"asInvoker\" uiAccess=\"false\"", ">true</dpiAware>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
}

// A 32-bit program asks for the x86 common controls; the 64-bit one for any processor's.
TEST(Manifest, NamesTheProgramsProcessor) {
    const auto bytes = Resource(1, RT_MANIFEST);
    ASSERT_FALSE(bytes.empty());
    const std::string xml(bytes.begin(), bytes.end());
    // The pointer size tells which build this test is itself, and so which manifest it should
    // carry.
    const std::string want = sizeof(void*) == 4 ? "processorArchitecture=\"x86\"" : "processorArchitecture=\"*\"";
    EXPECT_NE(xml.find(want), std::string::npos) << xml;
}

}  // namespace
