// The application object, message boxes and the one-step message dispatch.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
// After the header above, which it builds on.
#include <wx/generic/msgdlgg.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include "platform/ui/Shared.h"
#include "platform/ui/StartArguments.h"
#include "platform/ui/wx/Gtk.h"
#include "platform/ui/wx/UiInternal.h"

namespace {

HICON LoadIconResource(UINT id, std::map<UINT, std::unique_ptr<IconObject>>& cache) {
    if (auto it = cache.find(id); it != cache.end()) return it->second.get();
    const auto bytes = res::FindIcon(static_cast<int>(id));
    if (bytes.empty()) return nullptr;
    auto icon = std::make_unique<IconObject>();
    icon->file = bytes;
    // Only the sizes a window is drawn at are kept decoded and handed to the
    // window: a 256-pixel image would cost its pixels three times over (here,
    // in the toolkit's icon and in the pixmap GDK makes of the largest for
    // old window managers) for a view the installed icon serves.
    for (wxImage& image : IconImages(bytes))
        if (image.GetWidth() <= kLargestWindowIcon) icon->images.push_back(std::move(image));
    if (icon->images.empty()) return nullptr;
    for (const wxImage& image : icon->images) {
        wxIcon one;
        one.CopyFromBitmap(wxBitmap(image));
        icon->bundle.AddIcon(one);
    }
    HICON handle = icon.get();
    cache.emplace(id, std::move(icon));
    return handle;
}

enum : UINT { kToolkitEvent = 1, kQueuedEvent = 2 };

unsigned long g_inputHandled = 0;
unsigned long g_motionHandled = 0;
std::uint32_t g_motionTime = 0;  // the display server's, of the last motion handled

void CountEvent(gtk::Event event) {
    if (event.kind == gtk::EventKind::Motion) {
        ++g_motionHandled;
        g_motionTime = event.time;
    } else if (event.kind == gtk::EventKind::Input) {
        ++g_inputHandled;
    }
}

// The last time the preview loop looked and found no input waiting.
std::optional<std::chrono::steady_clock::time_point> g_lookedIdle;

void LookedIdle() { g_lookedIdle = std::chrono::steady_clock::now(); }

// GDK on Wayland holds a pointer motion back until the compositor ends the
// pointer's frame of events, which some compositors do only with the next
// press: a click with the pointer long at rest then comes in as motion and
// press at once, and would take a dispatch step more than on Windows, whose
// queue had the motion by its last look and handed it out then. The motion
// was due at that look when it is older than the input after it by more
// than the time since that look (the input was no later than now; the
// server's clock and ours need only run at the same rate).
bool MotionHeldBack(std::uint32_t inputTime) {
    if (!g_lookedIdle || inputTime == 0 || g_motionTime == 0) return false;
    const auto age = static_cast<std::int32_t>(inputTime - g_motionTime);
    const auto sinceLook =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *g_lookedIdle);
    return age > sinceLook.count();
}

// The loop whose events DispatchMessageW is handing out, or null. Events
// handed out so skip the dialogs' keyboard rules; a dialog or box run from
// one of them has a loop of its own, where the rules apply again.
wxEventLoopBase* g_dispatchingLoop = nullptr;

// Enough turns of the toolkit's loop for a repaint's phases and a burst of
// crossings, and a bound for a toolkit that keeps making work for itself.
constexpr int kMostTurnsPerMessage = 64;

// One message of the preview loop: turns of the toolkit's loop until one of
// them has handled what Windows would have queued as a message. All the
// pointer motion up to the next input event is one message, as Windows
// reports the motion since the last look in one. Crossing, focus and the
// like, the repaint (Windows gives it out only when no input waits) and the
// toolkit's own idle work are handled on the way and use up nothing. Never
// blocks: a turn runs only what is ready.
void DispatchOneMessage() {
    // Every event GTK handles is counted by its kind on the way.
    static bool watching = false;
    if (!watching) {
        gtk::WatchEvents(&CountEvent);
        watching = true;
    }
    bool moved = false;
    for (int turn = 0; turn < kMostTurnsPerMessage; ++turn) {
        if (moved) {
            const gtk::Event next = gtk::NextEvent();
            if (next.kind == gtk::EventKind::Nothing) {
                LookedIdle();
                return;
            }
            // A motion held back by the toolkit was the message of an earlier look.
            if (next.kind == gtk::EventKind::Input) {
                if (!MotionHeldBack(next.time)) return;
                moved = false;
            }
        }
        const unsigned long input = g_inputHandled;
        const unsigned long motion = g_motionHandled;
        if (!gtk::Turn()) {
            LookedIdle();
            return;
        }
        if (g_inputHandled != input) return;
        if (g_motionHandled != motion) moved = true;
    }
}
}  // namespace

bool DispatchedWithoutDialogKeys() {
    return g_dispatchingLoop != nullptr && wxEventLoopBase::GetActive() == g_dispatchingLoop;
}

CString ExecutableName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return CString(L"Ombrix");
    path[n] = '\0';
    return FromWx(wxFileName(wxString::FromUTF8(path)).GetName());
}

// A program started from a terminal has it as its standard output and error.
void TellUser(const std::string& text, TextStream stream) {
    std::fputs(text.c_str(), stream == TextStream::Output ? stdout : stderr);
}

struct CWinApp::Icons {
    std::map<UINT, std::unique_ptr<IconObject>> cache;
};

CWinApp::Icons* CWinApp::NewIcons() { return new Icons; }
void CWinApp::FreeIcons(Icons* icons) { delete icons; }

// Restart registration has no counterpart here: the flags stay values.
BOOL CWinApp::InitInstance() { return TRUE; }

HICON CWinApp::LoadIcon(UINT nIDResource) const { return LoadIconResource(nIDResource, m_icons->cache); }

// GTK's controls need no class registration: succeeds and does nothing.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* /*picce*/) { return TRUE; }

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    const wxString caption = WxText(ApplicationName());
    // Every box shows the exclamation mark. GTK's own message dialog draws no
    // icon at all, so the toolkit's generic one is used, which draws the theme's.
    const bool question = (nType & MB_YESNO) == MB_YESNO;
    long style = wxICON_WARNING | wxCENTRE;
    if (question)
        style |= wxYES_NO | ((nType & MB_DEFBUTTON2) != 0 ? wxNO_DEFAULT : wxYES_DEFAULT);
    else
        style |= wxOK;
    wxWindow* owner = ActiveModalWindow();
    wxGenericMessageDialog box(owner, wxString(lpszText ? lpszText : L""), caption, style);
    // In its dialog's font, as on Windows, not in the toolkit's larger one;
    // the box then takes its size from the font only as it shows, and is
    // centred over its dialog again at that size.
    if (owner != nullptr) {
        box.SetFont(owner->GetFont());
        box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& event) {
            box.CentreOnParent();
            event.Skip();
        });
    }
    const int answer = box.ShowModal();
    if (!question) return IDOK;
    return answer == wxID_YES ? IDYES : IDNO;
}

// A message waits when the toolkit's loop has an event ready or wxWidgets
// has events of its own queued.
BOOL PeekMessageW(LPMSG lpMsg, HWND /*hWnd*/, UINT /*wMsgFilterMin*/, UINT /*wMsgFilterMax*/, UINT /*wRemoveMsg*/) {
    // Dispatch() would block on an empty loop, so only a loop with something
    // pending counts.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    UINT kind = 0;
    if (loop != nullptr && loop->Pending())
        kind = kToolkitEvent;
    else if (wxTheApp != nullptr && wxTheApp->HasPendingEvents())
        kind = kQueuedEvent;
    if (kind == 0) {
        LookedIdle();
        return FALSE;
    }
    if (lpMsg != nullptr) *lpMsg = MSG{nullptr, kind, 0, 0, 0, POINT{0, 0}};
    return TRUE;
}

// Key presses are turned into characters by the toolkit itself: does nothing.
BOOL TranslateMessage(const MSG* /*lpMsg*/) { return FALSE; }

// One message's worth of what PeekMessageW saw waiting, with whatever the
// toolkit handles on the way that Windows would queue no message for
// (crossings, focus, repaints).
LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    wxEventLoopBase* const outer = std::exchange(g_dispatchingLoop, loop);
    if (lpMsg->message == kToolkitEvent && loop != nullptr) DispatchOneMessage();
    // The wxWidgets events queued by now go with the step: the toolkit has
    // something pending nearly always while a window is busy, and they would
    // otherwise wait for the whole run.
    if (wxTheApp != nullptr && wxTheApp->HasPendingEvents()) wxTheApp->ProcessPendingEvents();
    g_dispatchingLoop = outer;
    return 0;
}
