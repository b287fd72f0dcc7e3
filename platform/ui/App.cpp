// The application object, message boxes and the one-step message dispatch.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>

#include <algorithm>
#include <map>
#include <utility>

#include <unistd.h>

#include "platform/ui/UiInternal.h"

namespace {

CWinApp* g_app = nullptr;

// The executable's own file name without its extension, found at run time so
// that a renamed program is named by its new name.
wxString ExecutableName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "Ombrix";
    path[n] = '\0';
    return wxFileName(wxString::FromUTF8(path)).GetName();
}

HICON LoadIconResource(UINT id, std::map<UINT, std::unique_ptr<IconObject>>& cache) {
    if (auto it = cache.find(id); it != cache.end()) return it->second.get();
    const auto bytes = res::FindIcon(static_cast<int>(id));
    if (bytes.empty()) return nullptr;
    EnsureImageHandlers();
    auto icon = std::make_unique<IconObject>();
    wxMemoryInputStream counter(bytes.data(), bytes.size());
    const int count = wxImage::GetImageCount(counter, wxBITMAP_TYPE_ICO);
    for (int i = 0; i < count; ++i) {
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        wxImage image;
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ICO, i)) continue;
        // Of the images of one size, the one with an alpha channel (the
        // deepest) is drawn.
        auto same = std::find_if(icon->images.begin(), icon->images.end(),
                                 [&](const wxImage& im) { return im.GetWidth() == image.GetWidth(); });
        if (same == icon->images.end())
            icon->images.push_back(image);
        else if (image.HasAlpha() || !same->HasAlpha())
            *same = image;
    }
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

// The loop whose events DispatchMessageW is handing out, or null. Events
// handed out so skip the dialogs' keyboard rules; a dialog or box run from
// one of them has a loop of its own, where the rules apply again.
wxEventLoopBase* g_dispatchingLoop = nullptr;

}  // namespace

bool DispatchedWithoutDialogKeys() {
    return g_dispatchingLoop != nullptr && wxEventLoopBase::GetActive() == g_dispatchingLoop;
}

struct CWinApp::Icons {
    std::map<UINT, std::unique_ptr<IconObject>> cache;
};

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_icons(std::make_unique<Icons>()) {
    m_strAppName = lpszAppName ? CString(lpszAppName) : CString(ExecutableName());
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

// Restart registration has no counterpart here: the flags stay values.
BOOL CWinApp::InitInstance() { return TRUE; }

HICON CWinApp::LoadIcon(UINT nIDResource) const { return LoadIconResource(nIDResource, m_icons->cache); }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) { m_strRegistryKey = CString(lpszRegistryKey); }

// There is no help file to open.
void CWinApp::OnHelp() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* /*picce*/) { return TRUE; }

void AfxEnableControlContainer() {}

int AfxMessageBox(LPCTSTR lpszText, UINT /*nType*/, UINT /*nIDHelp*/) {
    const wxString caption = g_app ? g_app->m_strAppName.Wx() : ExecutableName();
    wxMessageDialog box(ActiveModalWindow(), wxString(lpszText ? lpszText : L""), caption, wxOK | wxICON_NONE | wxCENTRE);
    box.ShowModal();
    return IDOK;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND /*hWnd*/, UINT /*wMsgFilterMin*/, UINT /*wMsgFilterMax*/, UINT /*wRemoveMsg*/) {
    // Dispatch() would block on an empty loop, so only a loop with something
    // pending counts.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    UINT kind = 0;
    if (loop != nullptr && loop->Pending())
        kind = kToolkitEvent;
    else if (wxTheApp != nullptr && wxTheApp->HasPendingEvents())
        kind = kQueuedEvent;
    if (kind == 0) return FALSE;
    if (lpMsg != nullptr) *lpMsg = MSG{nullptr, kind, 0, 0, 0, POINT{0, 0}};
    return TRUE;
}

BOOL TranslateMessage(const MSG* /*lpMsg*/) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    wxEventLoopBase* const outer = std::exchange(g_dispatchingLoop, loop);
    if (lpMsg->message == kToolkitEvent && loop != nullptr && loop->Pending()) loop->Dispatch();
    // The wxWidgets events queued by now go with the step: the toolkit has
    // something pending nearly always while a window is busy, and they would
    // otherwise wait for the whole run.
    if (wxTheApp != nullptr && wxTheApp->HasPendingEvents()) wxTheApp->ProcessPendingEvents();
    g_dispatchingLoop = outer;
    return 0;
}
