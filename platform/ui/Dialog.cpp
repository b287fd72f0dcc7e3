// What every system's dialogs share: the dialog's own message map, its data exchange, the modal stack, and the file chooser's settings.
#include "platform/ui/Dialog.h"

#include <algorithm>
#include <vector>

#include "platform/ui/Shared.h"

namespace {

// Open dialogs, oldest first, as bare pointers the stack does not own: each dialog pushed has to
// be popped before it is destroyed, or ActiveModalHandle would read through a dead pointer.
std::vector<CDialog*>& ModalStack() {
    static std::vector<CDialog*> stack;
    return stack;
}

}  // namespace

void PushModal(CDialog* dialog) { ModalStack().push_back(dialog); }

// Takes the dialog out wherever it stands, so dialogs need not end in the reverse order of their
// start; one that is not on the stack changes nothing.
void PopModal(CDialog* dialog) {
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), dialog), stack.end());
}

// Searched from the newest down, passing over dialogs without a window: with A shown and B pushed
// but not yet built, the answer is A's handle. Null when no dialog on the stack has a window.
HWND ActiveModalHandle() {
    const auto& stack = ModalStack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if ((*it)->m_hWnd != nullptr) return (*it)->m_hWnd;
    return nullptr;
}

HWND ModalOwner(const CWnd* parent) { return parent && parent->m_hWnd ? parent->m_hWnd : ActiveModalHandle(); }

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_BN_CLICKED(IDOK, &CDialog::OnOK)
    ON_BN_CLICKED(IDCANCEL, &CDialog::OnCancel)
    ON_WM_PAINT()
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// TRUE means only that there was a window to exchange with: DoDataExchange returns nothing, so a
// control it could not find does not show here.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (m_hWnd == nullptr) return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialog::OnOK() {
    // Without a window UpdateData gives FALSE, and the dialog is not ended.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // An exchange runs many times and in both directions; a control that already has its handle is
    // left alone, so it is subclassed and listed in m_bound once.
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr || rControl.m_hWnd != nullptr) return;
    if (rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd)) pDX->m_pDlgWnd->m_bound.push_back(&rControl);
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr) return;
    CComboBox combo;
    // The local wrapper only borrows the control's handle, and gives it up again before it is
    // destroyed.
    combo.m_hWnd = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (combo.m_hWnd == nullptr) return;
    if (pDX->m_bSaveAndValidate) {
        combo.GetWindowText(value);
    } else {
        const std::wstring text = value.ToWide();
        // The search starts at the list's first entry (-1); when nothing matches, the value is set
        // as the combo's text instead.
        if (combo.SelectString(-1, text.c_str()) == CB_ERR) combo.SetWindowText(value);
    }
    combo.m_hWnd = nullptr;
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr) return;
    CWnd control;
    control.m_hWnd = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (control.m_hWnd == nullptr) return;
    if (pDX->m_bSaveAndValidate) {
        control.GetWindowText(value);
    } else {
        // Only a text that differs is set: a text set anew repaints its control
        // even when it reads the same, and the preview exchanges every frame
        // (under Wine each set is a round trip through the server).
        CString shown;
        control.GetWindowText(shown);
        if (!(shown == value)) control.SetWindowText(value);
    }
    control.m_hWnd = nullptr;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt),
      m_strFileName(lpszFileName),
      m_dwFlags(dwFlags),
      m_strFilter(lpszFilter),
      m_pParentWnd(pParentWnd) {}

CFileDialog::~CFileDialog() = default;
