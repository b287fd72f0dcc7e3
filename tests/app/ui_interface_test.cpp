// The window layer's interface where no window is needed: strings, the trace, message maps.
// Built with none of the toolkit's headers in reach, as app/ is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "res/resource.h"

namespace {

TEST(CStringTest, FormatsLoadsAndJoins) {
    CString s;
    s.Format(L"Max= %d, Min= %d", 16383, 0);
    EXPECT_EQ(s.ToUtf8(), "Max= 16383, Min= 0");
    CString about;
    EXPECT_TRUE(about.LoadString(IDS_ABOUT_MENU));
    EXPECT_EQ(about.ToUtf8(), "&About Ombrix...");
    CString missing(L"x");
    EXPECT_FALSE(missing.LoadString(57344));
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ((CString(L"\\") + CString(L"\\") + CString(L".\\COM")).ToUtf8(), "\\\\.\\COM");
}

TEST(CStringTest, Utf8BothWaysAndNothingForWhatIsNotUtf8) {
    const struct {
        const char* utf8;
        std::wstring wide;
    } valid[] = {
        {"", L""},
        {"COM1", L"COM1"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        {"\xEF\xBF\xBF", L"\uFFFF"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    };
    for (const auto& c : valid) {
        EXPECT_EQ(CString::FromUtf8(c.utf8).ToWide(), c.wide) << c.utf8;
        EXPECT_EQ(CString(c.wide).ToUtf8(), c.utf8) << c.utf8;
    }
    const char* invalid[] = {
        "\x80",              // a continuation byte with no lead
        "ab\xC3",            // cut short
        "\xE2\x82",         // cut short
        "\xC0\xAF",         // overlong
        "\xE0\x80\xAF",    // overlong
        "\xED\xA0\x80",    // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xFF",
        "\xC3(",             // a lead without its continuation
    };
    for (const char* text : invalid) EXPECT_TRUE(CString::FromUtf8(text).IsEmpty()) << text;
    EXPECT_EQ(CString(std::wstring(1, static_cast<wchar_t>(0xD800))).ToUtf8(), "");
}

// A map with its own entries over a base's: the most derived class's entry
// is the one that runs, a base's entries still reach what it does not name.
class MapBase : public CCmdTarget {
public:
    std::vector<std::string> ran;
    void OnOne() { ran.push_back("base one"); }
    void OnTwo() { ran.push_back("base two"); }
    DECLARE_MESSAGE_MAP()
};

class MapDerived : public MapBase {
public:
    void OnOne() { ran.push_back("derived one"); }
    void OnSysCommand(UINT nID, LPARAM lParam) { ran.push_back("sys " + std::to_string(nID) + " " + std::to_string(lParam)); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(this); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MapBase, CCmdTarget)
    ON_BN_CLICKED(7, &MapBase::OnOne)
    ON_BN_CLICKED(8, &MapBase::OnTwo)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(MapDerived, MapBase)
    ON_BN_CLICKED(7, &MapDerived::OnOne)
    ON_WM_SYSCOMMAND()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

TEST(MessageMapTest, TheMostDerivedEntryRunsAndTheRestFallThroughToTheBase) {
    MapDerived target;
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        BOOL handled;
        const char* ran;  // what ran, or null
    } cases[] = {
        {WM_COMMAND, 7, 0, TRUE, "derived one"},
        {WM_COMMAND, 8, 0, TRUE, "base two"},
        {WM_COMMAND, 9, 0, FALSE, nullptr},
        {WM_COMMAND, (WPARAM{1} << 16) | 7, 0, FALSE, nullptr},  // another notification than a click
        {WM_SYSCOMMAND, 0xF060, 5, TRUE, "sys 61536 5"},
        {WM_PAINT, 0, 0, FALSE, nullptr},
    };
    for (const auto& c : cases) {
        target.ran.clear();
        EXPECT_EQ(target.OnWndMsg(c.message, c.wParam, c.lParam, nullptr), c.handled) << c.message << " " << c.wParam;
        if (c.ran == nullptr)
            EXPECT_TRUE(target.ran.empty()) << c.message << " " << c.wParam;
        else
            EXPECT_EQ(target.ran, std::vector<std::string>{c.ran}) << c.message << " " << c.wParam;
    }
    LRESULT icon = 0;
    EXPECT_TRUE(target.OnWndMsg(WM_QUERYDRAGICON, 0, 0, &icon));
    EXPECT_EQ(icon, reinterpret_cast<LRESULT>(&target));
    MapBase base;
    EXPECT_FALSE(base.OnWndMsg(WM_SYSCOMMAND, 0xF060, 0, nullptr));
    EXPECT_TRUE(base.OnWndMsg(WM_COMMAND, 7, 0, nullptr));
    EXPECT_EQ(base.ran, std::vector<std::string>{"base one"});
}

TEST(TraceTest, GoesToStandardError) {
    testing::internal::CaptureStderr();
    TRACE(traceAppMsg, 0, L"Warning: %ls %d\n", L"trace", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: trace 7\n");
}

}  // namespace
