// The window driver on wxWidgets (X11 or a Wayland compositor): steps from a timer of the window's loop, X input
// through xdotool, boxes and choosers answered by the modal hook.
#include "tests/app/WindowDriver.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>

#include <gdk/gdk.h>

#include <cstdlib>
#include <cstdio>
#include <cwctype>
#include <memory>

#include "tests/TempDir.h"
#include "tests/app/UiTest.h"
#include "tools/board/SimBoard.h"

namespace drive {

namespace {

// The letter after the entry's '&', as the menu takes it from the keyboard.
std::string MnemonicOf(const CString& text) {
    const std::wstring wide = text.ToWide();
    const auto at = wide.find(L'&');
    if (at == std::wstring::npos || at + 1 >= wide.size()) return {};
    return std::string(1, static_cast<char>(std::towlower(wide[at + 1])));
}

// Counts the system menu's openings and closings, and what the last one opened showed.
struct MenuWatch {
    int opened = 0;
    int closed = 0;
    std::vector<MenuEntry> shown;
};

std::shared_ptr<MenuWatch> WatchMenus(CDialog& dialog) {
    auto watch = std::make_shared<MenuWatch>();
    wxWindow* window = WindowOf(dialog.m_hWnd);
    window->Bind(wxEVT_MENU_OPEN, [watch](wxMenuEvent& e) {
        ++watch->opened;
        watch->shown.clear();
        if (wxMenu* menu = e.GetMenu())
            for (const wxMenuItem* item : menu->GetMenuItems())
                if (!item->IsSeparator())
                    watch->shown.push_back(MenuEntry{item->GetItemLabelText().ToStdWstring(), !item->IsEnabled()});
        e.Skip();
    });
    window->Bind(wxEVT_MENU_CLOSE, [watch](wxMenuEvent& e) {
        ++watch->closed;
        e.Skip();
    });
    return watch;
}

// A right click on the dialog's background, and the menu open.
void OpenSystemMenu(Steps& steps, CDialog& dialog, const std::shared_ptr<std::shared_ptr<MenuWatch>>& watch) {
    steps
        .Do("right click on the background",
            [&dialog, watch] {
                *watch = WatchMenus(dialog);
                // Never twice at the same point: after a menu's grab a compositor gives the dialog the pointer
                // back only once it moves, and a click before then goes nowhere.
                static int turn = 0;
                wxWindow* window = WindowOf(dialog.m_hWnd);
                uitest::ClickAt(window, window->ConvertDialogToPixels(wxPoint(540, 300 + 10 * (turn++ % 2))), 3);
            })
        .Then("the system menu open", [watch] { return (*watch)->opened > 0; });
}

}  // namespace

std::filesystem::path PathOf(const std::wstring& text) { return std::filesystem::path(wxString(text).utf8_string()); }
std::wstring Spelled(const std::filesystem::path& path) { return wxString::FromUTF8(path.string()).ToStdWstring(); }

// ---------------------------------------------------------------------------
// The board: linked as COM1 in a device directory of the test's own

struct BoardPort::System {
    testdir::TempDir dir{"board"};
    std::unique_ptr<SimBoard> board;
    bool ok = false;
};

BoardPort::BoardPort() : m_system(std::make_unique<System>()) {
    if (!m_system->dir.Ok()) return;
    setenv("OMBRIX_DOSDEVICES", m_system->dir.Path().c_str(), 1);
    BoardOptions options;
    options.paced = false;
    m_system->board = std::make_unique<SimBoard>(options);
    std::string error;
    m_system->ok = m_system->board->Start(error) && m_system->board->Link(m_system->dir.Path().string() + "/com1", error);
    if (!m_system->ok) std::fprintf(stderr, "the board: %s\n", error.c_str());
}

BoardPort::~BoardPort() {
    m_system->board.reset();
    unsetenv("OMBRIX_DOSDEVICES");
}

bool BoardPort::Ok() const { return m_system->ok; }
std::wstring BoardPort::Number() const { return L"1"; }

// ---------------------------------------------------------------------------
// Steps

struct Steps::System {
    uitest::Script script;
};

Steps::Steps() : m_system(std::make_unique<System>()) {}
Steps::~Steps() = default;

Steps& Steps::Then(std::string what, std::function<bool()> step, std::chrono::milliseconds limit) {
    m_system->script.WaitFor(std::move(what), std::move(step), limit);
    return *this;
}

Steps& Steps::Do(std::string what, std::function<void()> action) {
    m_system->script.Do(std::move(what), std::move(action));
    return *this;
}

// The steps run on the window's thread, from a timer of its loop.
Steps& Steps::Inside(std::string what, std::function<void()> action) { return Do(std::move(what), std::move(action)); }

INT_PTR Steps::RunModal(CDialog& dialog) { return m_system->script.RunModal(dialog); }

// ---------------------------------------------------------------------------
// The window

bool Shown(CDialog& dialog) { return uitest::ShownOnScreen(WindowOf(dialog.m_hWnd)); }

std::wstring Text(CDialog& dialog, int id) { return uitest::TextOf(dialog, id).ToStdWstring(); }

std::vector<std::wstring> Lines(CDialog& dialog, int id) {
    std::vector<std::wstring> lines;
    if (auto* text = dynamic_cast<wxTextCtrl*>(uitest::Control(dialog, id)))
        for (int i = 0; i < text->GetNumberOfLines(); ++i) lines.push_back(text->GetLineText(i).ToStdWstring());
    return lines;
}

void SetText(CDialog& dialog, int id, const std::wstring& text) {
    if (auto* entry = dynamic_cast<wxTextEntry*>(uitest::Control(dialog, id))) entry->SetValue(wxString(text));
}

void Click(CDialog& dialog, int id) { uitest::ClickWindow(uitest::Control(dialog, id)); }

std::vector<COLORREF> ScreenPixels(CDialog& dialog, int id, int width, int height) {
    // Everything the toolkit sent is on the server before the look.
    gdk_display_sync(gdk_display_get_default());
    const wxImage shown =
        uitest::Grab(wxRect(uitest::ScreenRect(uitest::Control(dialog, id)).GetPosition(), wxSize(width, height)));
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(RGB(shown.GetRed(x, y), shown.GetGreen(x, y), shown.GetBlue(x, y)));
    return pixels;
}

void Repaint(Steps& steps, CDialog& dialog) {
    auto paints = std::make_shared<int>(-1);
    steps
        .Do("paint it all afresh",
            [&dialog, paints] {
                *paints = 0;
                // The dialog's own paint goes to the layer's handler alone; the controls drawn by the layer (the
                // statics) tell theirs.
                for (wxWindow* control : WindowOf(dialog.m_hWnd)->GetChildren())
                    control->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
                        ++*paints;
                        e.Skip();
                    });
                dialog.Invalidate();
            })
        .Then("painted", [paints] { return *paints > 0; });
}

void ReadSystemMenu(Steps& steps, CDialog& dialog, std::vector<MenuEntry>& entries) {
    auto watch = std::make_shared<std::shared_ptr<MenuWatch>>();
    OpenSystemMenu(steps, dialog, watch);
    steps
        .Do("read it and close it",
            [watch, &entries] {
                entries = (*watch)->shown;
                uitest::Key("Escape");
            })
        // A click while the menu still holds the pointer would only close it (so a compositor does).
        .Then("the menu closed", [watch] { return (*watch)->closed >= (*watch)->opened; });
}

void SystemCommand(Steps& steps, CDialog& dialog, UINT command) {
    auto watch = std::make_shared<std::shared_ptr<MenuWatch>>();
    OpenSystemMenu(steps, dialog, watch);
    steps.Do("choose the entry", [&dialog, command] {
        CString text;
        for (const CMenu::Item& item : static_cast<CWnd&>(dialog).GetSystemMenu(FALSE)->Items())
            if (item.id == command) text = item.text;
        uitest::Key(MnemonicOf(text));
    })
        // The next click or menu would only close it (so a compositor does).
        .Then("the menu closed", [watch] { return (*watch)->closed >= (*watch)->opened; });
}

// ---------------------------------------------------------------------------
// Boxes and choosers

struct Answers::System {
    uitest::ModalRecorder recorder;
    std::vector<Box> boxes;
    std::vector<std::wstring> choosers;
};

Answers::Answers() : m_system(std::make_unique<System>()) {}
Answers::~Answers() = default;

void Answers::AnswerQuestionsWith(int id) { m_system->recorder.questionAnswer = id == IDYES ? wxID_YES : wxID_NO; }

void Answers::ChooseFile(const std::wstring& path) { m_system->recorder.fileAnswer = wxString(path); }

const std::vector<Answers::Box>& Answers::Boxes() const {
    const uitest::ModalRecorder& r = m_system->recorder;
    std::vector<Box>& boxes = m_system->boxes;
    for (std::size_t i = boxes.size(); i < r.boxTexts.size(); ++i)
        boxes.push_back(Box{r.boxTexts[i].ToStdWstring(), (r.boxStyles[i] & wxYES_NO) == wxYES_NO,
                            (r.boxStyles[i] & wxNO_DEFAULT) != 0});
    return boxes;
}

// The hook answers every box and chooser as it comes, before it shows.
bool Answers::Idle() const { return m_system->recorder.shownBox == nullptr; }

const std::vector<std::wstring>& Answers::Choosers() const {
    std::vector<std::wstring>& choosers = m_system->choosers;
    for (std::size_t i = choosers.size(); i < m_system->recorder.fileChoosers.size(); ++i)
        choosers.push_back(m_system->recorder.fileChoosers[i].name.ToStdWstring());
    return choosers;
}

}  // namespace drive
