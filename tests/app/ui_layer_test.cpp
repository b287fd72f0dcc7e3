// The window layer on its own: combo-box search and exchange, image blits, modal results, dispatch.
#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/combobox.h>
#include <wx/statbmp.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/Ombrix.h"
#include "platform/ui/wx/Gtk.h"
#include "tests/app/SourcePicture.h"
#include "tests/app/UiTest.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace uitest;

namespace {

// A surface that keeps what is drawn on it.
struct KeepingSurface : DrawingSurface {
    void DrawBitmap(const wxBitmap& bitmap, int x, int y) override {
        image = bitmap.ConvertToImage();
        at = wxPoint(x, y);
    }
    void DrawPicture(const gtk::Picture& picture, int x, int y) override {
        // As the display shows it: each of its pixels a block of the picture's scale.
        image.Create(picture.Width(), picture.Height());
        const std::uint32_t* pixels = picture.Pixels();
        const wxSize scale = picture.Scale();
        for (int py = 0; py < picture.Height(); ++py)
            for (int px = 0; px < picture.Width(); ++px) {
                const std::uint32_t p =
                    pixels[static_cast<std::size_t>(py / scale.y) * picture.Stride() + px / scale.x];
                image.SetRGB(px, py, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
            }
        at = wxPoint(x, y);
    }
    void EraseBackground() override {}
    wxImage image;
    wxPoint at;
};

// Sizes a picture is stretched to: whole multiples (which the display server
// enlarges) and others (enlarged here); each screen pixel is the source pixel
// under it, rounded down.
const wxSize kStretches[] = {wxSize(480, 360), wxSize(80, 60), wxSize(100, 75), wxSize(161, 59)};

// The source pixel a stretched picture shows at `at`.
wxPoint SourceOf(wxPoint at, wxSize from, wxSize to) { return wxPoint(at.x * from.x / to.x, at.y * from.y / to.y); }

// What the 80 x 60 `pic` stretched to `to` must look like.
wxImage Stretched(const CImage& pic, wxSize to) {
    wxImage want(to.x, to.y, false);
    for (int y = 0; y < to.y; ++y)
        for (int x = 0; x < to.x; ++x) {
            const wxPoint from = SourceOf(wxPoint(x, y), wxSize(80, 60), to);
            const COLORREF c = pic.GetPixel(from.x, from.y);
            want.SetRGB(x, y, GetRValue(c), GetGValue(c), GetBValue(c));
        }
    return want;
}

TEST(CImageTest, StretchMakesExactBlocksOfEachPixel) {
    CImage pic;
    ASSERT_TRUE(testpicture::MakeSourcePicture(pic));
    for (const wxSize to : kStretches) {
        SCOPED_TRACE(testing::Message() << to.x << " x " << to.y);
        KeepingSurface surface;
        ASSERT_TRUE(pic.StretchBlt(&surface, 0, 0, to.x, to.y, SRCCOPY));
        ASSERT_EQ(surface.image.GetSize(), to);
        EXPECT_EQ(surface.at, wxPoint(0, 0));
        for (int y = 0; y < to.y; ++y)
            for (int x = 0; x < to.x; ++x) {
                const wxPoint from = SourceOf(wxPoint(x, y), wxSize(80, 60), to);
                ASSERT_EQ(RGB(surface.image.GetRed(x, y), surface.image.GetGreen(x, y), surface.image.GetBlue(x, y)),
                          pic.GetPixel(from.x, from.y))
                    << "at " << x << ", " << y;
            }
    }
    pic.Destroy();
    EXPECT_TRUE(pic.IsNull());
    KeepingSurface surface;
    EXPECT_FALSE(pic.StretchBlt(&surface, 0, 0, 480, 360, SRCCOPY));
}

// Waits until the X server has handled everything the toolkit sent it; no
// event is dispatched meanwhile.
void SyncWithServer() { gdk_display_sync(gdk_display_get_default()); }

// The X connection the toolkit talks through.
Display* ToolkitXDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

class ControlContext : public ::testing::TestWithParam<wxSize> {};

TEST_P(ControlContext, WhatItDrewIsOnScreenWhenItIsReleased) {
    const wxSize to = GetParam();
    CDialog dialog(IDD_MAIN_DIALOG);
    Script script;
    script.WaitFor("the dialog on the screen", [&] { return WindowOf(dialog.m_hWnd) != nullptr && Viewable(WindowOf(dialog.m_hWnd)); })
        .Do("draw through the preview's context and look at once",
            [&] {
                CImage pic;
                ASSERT_TRUE(testpicture::MakeSourcePicture(pic));
                const wxImage want = Stretched(pic, to);
                CWnd preview;
                preview.m_hWnd = dialog.GetDlgItem(IDC_PREVIEW);
                ASSERT_NE(WindowOf(preview.m_hWnd), nullptr);
                CDC* dc = preview.GetDC();
                ASSERT_NE(dc, nullptr);
                ASSERT_TRUE(pic.StretchBlt(dc->m_hDC, 0, 0, to.x, to.y, SRCCOPY));
                preview.ReleaseDC(dc);
                // No dispatch in between: on screen because the context was
                // given back, not because some paint came later.
                SyncWithServer();
                const wxImage shown = Grab(wxRect(WindowOf(preview.m_hWnd)->GetScreenPosition(), to));
                EXPECT_TRUE(SameImage(shown, want));
                preview.m_hWnd = nullptr;
            })
        .Do("end", [&] { dialog.EndDialog(IDOK); });
    EXPECT_EQ(script.RunModal(dialog), IDOK);
}

INSTANTIATE_TEST_SUITE_P(Stretches, ControlContext, ::testing::ValuesIn(kStretches),
                         [](const ::testing::TestParamInfo<wxSize>& info) {
                             return std::to_string(info.param.x) + "x" + std::to_string(info.param.y);
                         });

// One picture drawn at one size in two places, changed in between: each place keeps what was drawn
// there, also when the dialog is painted again from what it keeps.
TEST(ControlContextTest, TwoPlacesKeepTheirOwnPicturesThroughARepaint) {
    const wxSize to(100, 75);
    const int beside = 140;
    CDialog dialog(IDD_MAIN_DIALOG);
    Script script;
    CImage pic;
    wxImage before, after;
    CWnd preview;
    bool painted = false;
    auto wanted = [&] { return Stretched(pic, to); };
    auto draw = [&](int x) {
        CDC* dc = preview.GetDC();
        ASSERT_NE(dc, nullptr);
        EXPECT_TRUE(pic.StretchBlt(dc->m_hDC, x, 0, to.x, to.y, SRCCOPY));
        preview.ReleaseDC(dc);
    };
    auto shownAt = [&](int x) { return Grab(wxRect(WindowOf(preview.m_hWnd)->GetScreenPosition() + wxPoint(x, 0), to)); };
    script.WaitFor("the dialog on the screen", [&] { return WindowOf(dialog.m_hWnd) != nullptr && Viewable(WindowOf(dialog.m_hWnd)); })
        .Do("draw, change the picture, draw it beside, paint the dialog again",
            [&] {
                ASSERT_TRUE(testpicture::MakeSourcePicture(pic));
                preview.m_hWnd = dialog.GetDlgItem(IDC_PREVIEW);
                ASSERT_NE(WindowOf(preview.m_hWnd), nullptr);
                before = wanted();
                draw(0);
                for (int y = 0; y < pic.GetHeight(); ++y)
                    for (int x = 0; x < pic.GetWidth(); ++x) pic.SetPixel(x, y, ~pic.GetPixel(x, y) & 0xffffff);
                after = wanted();
                draw(beside);
                WindowOf(dialog.m_hWnd)->GetEventHandler()->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
                    painted = true;
                    e.Skip();
                });
                WindowOf(dialog.m_hWnd)->Refresh();
            })
        .WaitFor("both places as drawn, after the dialog's paint",
                 [&] { return painted && SameImage(shownAt(0), before) && SameImage(shownAt(beside), after); })
        .Do("end", [&] {
            preview.m_hWnd = nullptr;
            dialog.EndDialog(IDOK);
        });
    EXPECT_EQ(script.RunModal(dialog), IDOK);
}

// The icons a window carries on the display server (_NET_WM_ICON): each
// size with its pixels as 0xAARRGGBB.
std::map<int, std::vector<std::uint32_t>> IconsOnServer(wxWindow* topLevel) {
    std::map<int, std::vector<std::uint32_t>> icons;
    Display* d = ToolkitXDisplay();
    XSync(d, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, XidOf(topLevel), XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success || data == nullptr)
        return icons;
    // Format 32 comes as an array of longs.
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; format == 32 && i + 2 <= count;) {
        const unsigned long w = v[i], h = v[i + 1];
        if (w != h || w * h > count - i - 2) break;
        auto& pixels = icons[static_cast<int>(w)];
        for (unsigned long k = 0; k < w * h; ++k) pixels.push_back(static_cast<std::uint32_t>(v[i + 2 + k]));
        i += 2 + w * h;
    }
    XFree(data);
    return icons;
}

TEST(CDialogTest, TheWindowCarriesTheIconAtTheSizesAWindowIsDrawnAt) {
    // Up to 48 pixels, as drawn in title bars, task bars and switchers, each
    // the icon's full-colour image; the 256-pixel one is left to the icon
    // installed with the program, so the window does not hold it.
    CDialog dialog(IDD_MAIN_DIALOG);
    Script script;
    script.WaitFor("the dialog on the screen", [&] { return WindowOf(dialog.m_hWnd) != nullptr && Viewable(WindowOf(dialog.m_hWnd)); })
        .Do("give it the program's icon and read the window's icons back",
            [&] {
                dialog.SetIcon(theApp.LoadIcon(IDR_MAIN_ICON), TRUE);
                const auto icons = IconsOnServer(WindowOf(dialog.m_hWnd));
                std::vector<int> sizes;
                for (const auto& [size, pixels] : icons) sizes.push_back(size);
                EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48}));
                for (const auto& [size, pixels] : icons) {
                    const std::string name = std::string(OMBRIX_RES_DIR) + "/icons/ombrix-" + std::to_string(size) + ".png";
                    wxImage png;
                    ASSERT_TRUE(png.LoadFile(name, wxBITMAP_TYPE_PNG)) << name;
                    ASSERT_TRUE(png.HasAlpha()) << name;
                    // Where the artwork is opaque: the 4- and 8-bit images of a
                    // size only come near its colours there.
                    int differing = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x) {
                            if (png.GetAlpha(x, y) != 255) continue;
                            const std::uint32_t want = 0xFF000000u | (std::uint32_t{png.GetRed(x, y)} << 16) |
                                                       (std::uint32_t{png.GetGreen(x, y)} << 8) | png.GetBlue(x, y);
                            if (pixels[static_cast<std::size_t>(y * size + x)] != want) ++differing;
                        }
                    EXPECT_EQ(differing, 0) << size << " pixels";
                }
            })
        .Do("end", [&] { dialog.EndDialog(IDOK); });
    EXPECT_EQ(script.RunModal(dialog), IDOK);
}

// The bare main template, no program logic: the layer's combo box and
// exchange on a real control.
class ComboDialog : public CDialog {
public:
    ComboDialog() : CDialog(IDD_MAIN_DIALOG) {}
    CComboBox combo;
    CString value;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_PORT_NUMBER, combo);
        DDX_CBString(pDX, IDC_PORT_NUMBER, value);
    }
};

struct SearchCase {
    int startAfter;
    const wchar_t* text;
    int found;
};

TEST(CComboBoxTest, PositionalInsertAndCaseBlindPrefixSearch) {
    ComboDialog dialog;
    Script script;
    script.WaitFor("the dialog", [&] { return WindowOf(dialog.m_hWnd) != nullptr && WindowOf(dialog.m_hWnd)->IsShown(); })
        .Do("search",
            [&] {
                // Inserted out of order by position; the sorted style must not reorder them.
                EXPECT_EQ(dialog.combo.InsertString(0, L"2"), 0);
                EXPECT_EQ(dialog.combo.InsertString(0, L"10"), 0);
                EXPECT_EQ(dialog.combo.InsertString(0, L"1"), 0);
                EXPECT_EQ(dialog.combo.InsertString(3, L"Abc"), 3);
                EXPECT_EQ(dialog.combo.InsertString(4, L"abd"), 4);
                EXPECT_EQ(dialog.combo.InsertString(9, L"x"), CB_ERR);
                const wchar_t* order[] = {L"1", L"10", L"2", L"Abc", L"abd"};
                ASSERT_EQ(dialog.combo.GetCount(), 5);
                for (int i = 0; i < 5; ++i) {
                    CString text;
                    dialog.combo.GetLBText(i, text);
                    EXPECT_EQ(text, CString(order[i]));
                }
                const SearchCase cases[] = {{-1, L"1", 0}, {0, L"1", 1}, {1, L"1", 0},  {-1, L"aB", 3},
                                            {3, L"AB", 4}, {4, L"ab", 3}, {-1, L"z", CB_ERR}, {-1, L"", 0},
                                            {2, L"", 3}};
                for (const SearchCase& c : cases)
                    EXPECT_EQ(dialog.combo.FindString(c.startAfter, c.text), c.found)
                        << "after " << c.startAfter << " '" << wxString(c.text) << "'";
                EXPECT_EQ(dialog.combo.SelectString(-1, L"ABD"), 4);
                EXPECT_EQ(dialog.combo.GetCurSel(), 4);
                EXPECT_EQ(dialog.combo.SelectString(-1, L"q"), CB_ERR);
                EXPECT_EQ(dialog.combo.GetCurSel(), 4);
            })
        .Do("exchange towards the control",
            [&] {
                auto* box = dynamic_cast<wxComboBox*>(WindowOf(dialog.GetDlgItem(IDC_PORT_NUMBER)));
                dialog.value = L"a";
                dialog.UpdateData(FALSE);
                EXPECT_EQ(box->GetValue(), "Abc");  // the first entry that begins with it
                EXPECT_EQ(box->GetSelection(), 3);
                dialog.value = L"7x";
                dialog.UpdateData(FALSE);
                EXPECT_EQ(box->GetValue(), "7x");  // no entry: the text itself
                box->SetValue("typed");
                dialog.UpdateData(TRUE);
                EXPECT_EQ(dialog.value, CString(L"typed"));
            })
        .Do("end", [&] { dialog.EndDialog(IDOK); });
    EXPECT_EQ(script.RunModal(dialog), IDOK);
}

TEST(MessageBoxTest, CaptionIsTheExecutableNameAndAnswerIsOk) {
    ModalRecorder modal;
    EXPECT_EQ(AfxMessageBox(L"Frame Preview Stopped.", MB_OK), IDOK);
    ASSERT_EQ(modal.boxTexts.size(), 1u);
    EXPECT_EQ(modal.boxTexts[0], "Frame Preview Stopped.");
    EXPECT_EQ(modal.boxCaptions[0], "window_test");
}

// The icon as it should look on the ground it is drawn on.
wxImage OverGround(const wxImage& icon, const wxColour& ground) {
    wxImage out(icon.GetWidth(), icon.GetHeight(), false);
    for (int y = 0; y < icon.GetHeight(); ++y)
        for (int x = 0; x < icon.GetWidth(); ++x) {
            const int a = icon.HasAlpha() ? icon.GetAlpha(x, y) : 255;
            auto mix = [a](int fg, int bg) { return static_cast<unsigned char>((fg * a + bg * (255 - a) + 127) / 255); };
            out.SetRGB(x, y, mix(icon.GetRed(x, y), ground.Red()), mix(icon.GetGreen(x, y), ground.Green()),
                       mix(icon.GetBlue(x, y), ground.Blue()));
        }
    return out;
}

// Equal but for rounding in the blend.
bool NearlySame(const wxImage& a, const wxImage& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    const unsigned char* p = a.GetData();
    const unsigned char* q = b.GetData();
    for (int i = 0; i < 3 * a.GetWidth() * a.GetHeight(); ++i)
        if (std::abs(p[i] - q[i]) > 2) return false;
    return true;
}

class MessageBoxOnScreen : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(MessageBoxOnScreen, ShowsTheWarningIconAndTheProgramName) {
    const wxImage warning = wxArtProvider::GetMessageBoxIcon(wxICON_WARNING).ConvertToImage();
    const wxImage information = wxArtProvider::GetMessageBoxIcon(wxICON_INFORMATION).ConvertToImage();
    ASSERT_TRUE(warning.IsOk());
    // Otherwise looking for the warning sign could not tell it from another.
    ASSERT_FALSE(SameImage(warning, information));
    ModalRecorder modal;
    modal.answerBoxes = false;
    Script script;
    script.WaitFor("the box on the screen", [&] { return modal.shownBox != nullptr && Viewable(modal.shownBox); })
        .Do("look at it",
            [&] {
                ASSERT_EQ(modal.boxIcons.size(), 1u);
                EXPECT_TRUE(SameImage(modal.boxIcons[0], warning)) << "not the warning sign beside the text";
                EXPECT_EQ(TitleOnServer(modal.shownBox), "window_test");
            })
        .WaitFor("the sign drawn on the screen",
                 [&] {
                     wxWindow* sign = nullptr;
                     for (wxWindow* w : modal.shownBox->GetChildren())
                         if (dynamic_cast<wxStaticBitmap*>(w)) sign = w;
                     if (sign == nullptr) return false;
                     const wxRect r = ScreenRect(sign);
                     const wxImage shown = Grab(wxRect(r.GetPosition() + (r.GetSize() - warning.GetSize()) / 2,
                                                       warning.GetSize()));
                     return NearlySame(shown, OverGround(warning, modal.shownBox->GetBackgroundColour()));
                 })
        .Do("OK from the keyboard",
            [&] {
                FocusTopLevel(modal.shownBox);
                Key("Return");
            });
    // Returns once the box has closed.
    EXPECT_EQ(script.Run([&] { return static_cast<INT_PTR>(AfxMessageBox(GetParam(), MB_OK)); }), IDOK);
    EXPECT_EQ(modal.shownBox, nullptr);
    ASSERT_EQ(modal.boxTexts.size(), 1u);
    EXPECT_EQ(modal.boxTexts[0], wxString(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(OurBoxes, MessageBoxOnScreen,
                         ::testing::Values(L"Frame Preview Stopped.", L"Data Acquisition Failure."),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return info.index == 0 ? std::string("Stopped") : std::string("Failure");
                         });

TEST(DispatchTest, OneStepDeliversTheQueuedCallsAlongWithTheToolkitsEvent) {
    CDialog dialog(IDD_ABOUT_DIALOG);
    Script script;
    script.WaitFor("the dialog", [&] { return WindowOf(dialog.m_hWnd) != nullptr && WindowOf(dialog.m_hWnd)->IsShown(); })
        .Do("queue calls and take one step",
            [&] {
                // A toolkit that always has work at a higher priority than
                // its idle time, as while pictures stream in: a step must not
                // leave the queued calls waiting behind that work.
                int busy = 0;
                const unsigned source = g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer n) -> gboolean {
                    ++*static_cast<int*>(n);
                    return G_SOURCE_CONTINUE;  // stays ready
                }, &busy, nullptr);
                int ran = 0;
                WindowOf(dialog.m_hWnd)->CallAfter([&] { ++ran; });
                WindowOf(dialog.m_hWnd)->CallAfter([&] { ++ran; });
                MSG message;
                for (int step = 0; step < 3; ++step) {
                    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                    EXPECT_EQ(ran, 2) << "after step " << step;
                }
                g_source_remove(source);
                // Such work of the toolkit's own is no message: a step does
                // not end with its first turn.
                EXPECT_GT(busy, 3);
            })
        .Do("end", [&] { dialog.EndDialog(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dialog), IDCANCEL);
}

TEST(DispatchTest, AMoveOntoAButtonAndItsClickAreThreeMessages) {
    // As on Windows: the motion (with the crossings it makes), the press and
    // the release, one message each.
    CDialog dialog(IDD_ABOUT_DIALOG);
    Script script;
    int turns = 0;
    int clicks = 0;
    int clickedAt = 0;
    script.WaitFor("the dialog on screen", [&] { return ShownOnScreen(WindowOf(dialog.m_hWnd)); })
        .Do("the pointer away from the dialog", [&] {
            Control(dialog, IDOK)->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
                ++clicks;
                e.Skip();
            });
            RunProgram({"xdotool", "mousemove", "--sync", "0", "0"});
        })
        .WaitFor("the dialog's loop has taken what that made", [&] { return ++turns > 3; })
        .Do("move onto OK, click, and take the messages one by one", [&] {
            ClickWindow(Control(dialog, IDOK));
            // Everything the display server made of it is with the toolkit
            // before the first look.
            XSync(ToolkitXDisplay(), False);
            MSG message;
            for (int step = 1; step <= 10 && clicks == 0; ++step) {
                if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                if (clicks != 0) clickedAt = step;
            }
        });
    // The dialog comes up centred under the pointer: GDK reports no motion
    // over a window that the pointer has not been in since it was mapped.
    const wxSize screen = wxGetDisplaySize();
    RunProgram({"xdotool", "mousemove", "0", "0", "mousemove", std::to_string(screen.x / 2), std::to_string(screen.y / 2)});
    EXPECT_EQ(script.RunModal(dialog), IDOK);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clickedAt, 3);
}

TEST(DispatchTest, AClickWithThePointerAtRestIsTwoMessages) {
    // The press and the release of a click, both queued before a step of
    // two messages, are both taken in it: the click's handler runs in that
    // step, as on Windows, not one step later.
    CDialog dialog(IDD_ABOUT_DIALOG);
    Script script;
    int turns = 0;
    int clicks = 0;
    bool moved = false;
    std::vector<int> clicksAfterMessage;
    script.WaitFor("the dialog on screen", [&] { return ShownOnScreen(WindowOf(dialog.m_hWnd)); })
        .Do("the pointer away from the dialog", [&] {
            Control(dialog, IDOK)->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
                ++clicks;
                e.Skip();
            });
            Control(dialog, IDOK)->Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
                moved = true;
                e.Skip();
            });
            RunProgram({"xdotool", "mousemove", "--sync", "0", "0"});
        })
        .WaitFor("the dialog's loop has taken what that made", [&] { return ++turns > 3; })
        .Do("the pointer onto OK", [&] {
            const wxRect r = ScreenRect(Control(dialog, IDOK));
            RunProgram({"xdotool", "mousemove", "--sync", std::to_string(r.x + r.width / 2),
                        std::to_string(r.y + r.height / 2)});
        })
        .WaitFor("the dialog's loop has taken the motion over OK", [&] { return moved; })
        .WaitFor("and what came with it", [&] { return ++turns > 6; })
        .Do("click where it rests, and take one step of two messages", [&] {
            RunProgram({"xdotool", "click", "1"});
            XSync(ToolkitXDisplay(), False);
            MSG message;
            for (int i = 0; i < 2; ++i) {
                if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                clicksAfterMessage.push_back(clicks);
            }
        });
    // The dialog comes up centred under the pointer: GDK reports no motion
    // over a window that the pointer has not been in since it was mapped.
    const wxSize screen = wxGetDisplaySize();
    RunProgram({"xdotool", "mousemove", "0", "0", "mousemove", std::to_string(screen.x / 2), std::to_string(screen.y / 2)});
    EXPECT_EQ(script.RunModal(dialog), IDOK);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clicksAfterMessage, (std::vector<int>{0, 1})) << "the press, then the release with the click";
}

TEST(AppTest, InitInstanceRunsTheMainDialogAndEnds) {
    Script script;
    ModalRecorder modal;
    script.WaitFor("the main dialog",
                   [&] { return theApp.m_pMainWnd != nullptr && WindowOf(theApp.m_pMainWnd->m_hWnd) != nullptr &&
                                WindowOf(theApp.m_pMainWnd->m_hWnd)->IsShownOnScreen(); })
        .Do("its caption", [&] {
            CString caption;
            theApp.m_pMainWnd->GetWindowText(caption);
            EXPECT_EQ(WxText(caption), "Ombrix");
            SendDialogCommand(theApp.m_pMainWnd->m_hWnd, IDOK);
        });
    BOOL result = TRUE;
    script.Run([&] {
        result = theApp.InitInstance();
        return INT_PTR{0};
    });
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(theApp.m_strRegistryKey, CString(L"Local AppWizard-Generated Applications"));
    EXPECT_EQ(theApp.m_dwRestartManagerSupportFlags, AFX_RESTART_MANAGER_SUPPORT_RESTART);
}

}  // namespace
