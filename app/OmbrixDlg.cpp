// The main dialog, which holds all state of a run, and its About box.
#include "app/OmbrixDlg.h"

#include "camera/Render.h"
#include "files/SaveFrameFiles.h"
#include "platform/comm/watched_port.h"

// ---------------------------------------------------------------------------
// CAboutDlg

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUT_DIALOG) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------
// COmbrixDlg

namespace {

// The colours the preview shows a frame in, and Save Frame's picture too.
const ColourMap& ShownColourMap() { return kFixedColourMap; }

// An edit control breaks its lines at CR LF; the connection's texts break at LF.
CString EditText(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return CString::FromUtf8(crlf);
}

}  // namespace

COmbrixDlg::COmbrixDlg(CWnd* pParent)
    : CDialog(IDD_MAIN_DIALOG, pParent),
      m_port([this](const std::string& text) { m_editStatus.SetWindowText(EditText(text)); },
             [this](PortMark mark) { ShowPortMark(mark); }, comm::WatchPort) {
    m_strPortNumber = _T("");
    m_strMinMax = _T("");
    if (CWinApp* app = AfxGetApp()) m_hIcon = app->LoadIcon(IDR_MAIN_ICON);
}

COmbrixDlg::~COmbrixDlg() = default;

void COmbrixDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATUS, m_editStatus);
    DDX_Control(pDX, IDC_PORT_STATE, m_picPortState);
    DDX_Control(pDX, IDC_PORT_NUMBER, m_comboPort);
    DDX_CBString(pDX, IDC_PORT_NUMBER, m_strPortNumber);
    DDX_Control(pDX, IDC_PREVIEW, m_picPreview);
    DDX_Text(pDX, IDC_MINMAX, m_strMinMax);
}

BEGIN_MESSAGE_MAP(COmbrixDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_OPEN_PORT, &COmbrixDlg::OnBnClickedOpenPort)
    ON_BN_CLICKED(IDC_CLOSE_PORT, &COmbrixDlg::OnBnClickedClosePort)
    ON_BN_CLICKED(IDC_START_PREVIEW, &COmbrixDlg::OnBnClickedStartPreview)
    ON_BN_CLICKED(IDC_STOP_PREVIEW, &COmbrixDlg::OnBnClickedStopPreview)
    ON_BN_CLICKED(IDOK, &COmbrixDlg::OnBnClickedOk)
    ON_WM_ENDSESSION()
END_MESSAGE_MAP()

BOOL COmbrixDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The About entry goes on the system menu; its command id must stay
    // within the range system commands use.
    ASSERT((IDM_ABOUT & 0xFFF0) == IDM_ABOUT);
    ASSERT(IDM_ABOUT < 0xF000);
    ASSERT((IDM_SAVE_FRAME & 0xFFF0) == IDM_SAVE_FRAME);
    ASSERT(IDM_SAVE_FRAME < 0xF000);

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        BOOL bNameValid;
        CString strAboutMenu;
        bNameValid = strAboutMenu.LoadString(IDS_ABOUT_MENU);
        ASSERT(bNameValid);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUT, strAboutMenu);
        }
        // Greyed until a frame has been shown.
        CString strSaveMenu;
        bNameValid = strSaveMenu.LoadString(IDS_SAVE_FRAME_MENU);
        ASSERT(bNameValid);
        if (!strSaveMenu.IsEmpty())
            pSysMenu->AppendMenu(MF_STRING | (m_shownFrame ? MF_ENABLED : MF_GRAYED), IDM_SAVE_FRAME, strSaveMenu);
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Inserted by position, so the list keeps numeric order whatever the
    // box's sorting style.
    m_comboPort.InsertString(0, _T("1"));
    m_comboPort.SelectString(0, _T("1"));
    for (int i = 2; i <= 16; ++i) {
        CString text;
        text.Format(L"%d", i);
        m_comboPort.InsertString(i - 1, text);
    }

    return TRUE;
}

void COmbrixDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUT) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == IDM_SAVE_FRAME) {
        SaveShownFrame();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void COmbrixDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);

        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        // The icon centred in the client area.
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

void COmbrixDlg::SaveShownFrame() {
    if (!m_shownFrame) return;
    // Kept aside: a run going on meanwhile draws new frames.
    const FrameBuffer wbuf = *m_shownFrame;
    const std::string readout = m_shownReadout;
    const auto taken = m_shownAt;

    // Without the chooser's own overwrite question: ours names both files.
    CFileDialog dlgFile(FALSE, L"png", L"frame.png", OFN_HIDEREADONLY, L"PNG pictures (*.png)|*.png||", this);
    if (dlgFile.DoModal() != IDOK) return;
    const FrameFileNames names = FrameFileNamesFor(dlgFile.GetPathName().ToUtf8());
    // One question covers both files; No leaves both as they are.
    const std::string question = ReplaceQuestion(NamesASaveWouldReplace(names));
    if (!question.empty() &&
        AfxMessageBox(CString::FromUtf8(question), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return;

    std::string error;
    if (!SaveFrameFiles(names, wbuf, ShownColourMap(), readout, taken, error))
        AfxMessageBox(CString::FromUtf8(error), MB_OK);
}

HCURSOR COmbrixDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void COmbrixDlg::ShowPortMark(PortMark mark) {
    const UINT id = mark == PortMark::Open ? IDB_PORT_OPEN : IDB_PORT_CLOSED;
    HBITMAP hBitmap = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(id));
    if (m_picPortState.GetSafeHwnd() == nullptr) {
        DeleteObject(hBitmap);
        return;
    }
    HBITMAP hOld = m_picPortState.SetBitmap(hBitmap);
    if (hOld != nullptr) DeleteObject(hOld);
}

void COmbrixDlg::OnBnClickedOpenPort() {
    UpdateData(TRUE);
    m_port.OpenFromText(m_strPortNumber.ToUtf8());
}

void COmbrixDlg::OnBnClickedClosePort() { m_port.ClosePort(); }

void COmbrixDlg::OnBnClickedStartPreview() {
    // Reached through the running loop's own dispatch: that run goes on.
    if (m_preview.IsRunning()) return;

    CImage pic;
    pic.Create(kFrameWidth, kFrameHeight, 24);

    PreviewLoop::Hooks hooks;
    hooks.dispatch = [] {
        MSG message;
        for (int i = 0; i < 2; ++i) {
            if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    };
    hooks.draw = [this, &pic](const FrameBuffer& wbuf) {
        const MinMax range = RenderFrame(wbuf, pic, ShownColourMap());
        m_shownReadout = FormatMinMax(range);
        m_strMinMax = CString::FromUtf8(m_shownReadout);
        m_shownAt = std::chrono::system_clock::now();
        if (!m_shownFrame) {
            if (CMenu* pSysMenu = GetSystemMenu(FALSE)) pSysMenu->EnableMenuItem(IDM_SAVE_FRAME, MF_BYCOMMAND | MF_ENABLED);
        }
        m_shownFrame = wbuf;

        CDC* pDC = m_picPreview.GetDC();
        if (pDC != nullptr) {
            pic.StretchBlt(pDC->m_hDC, 0, 0, kPreviewWidth, kPreviewHeight, SRCCOPY);
            m_picPreview.ReleaseDC(pDC);
        }
        Invalidate(FALSE);
        UpdateData(FALSE);
    };

    const PreviewEnd end = m_preview.Run(m_port, hooks);

    const int nEnd = std::exchange(m_nEndAfterPreview, 0);
    if (nEnd == 0) {
        const char* text = PreviewEndText(end);
        if (text != nullptr && text[0] != '\0') AfxMessageBox(CString::FromUtf8(text), MB_OK);
    }
    pic.Destroy();

    if (nEnd == IDOK)
        OnBnClickedOk();
    else if (nEnd == IDCANCEL)
        CDialog::OnCancel();
}

void COmbrixDlg::OnBnClickedStopPreview() { m_preview.RequestStop(); }

void COmbrixDlg::OnBnClickedOk() {
    if (m_preview.IsRunning()) {
        m_nEndAfterPreview = IDOK;
        m_preview.Abort();
        return;
    }
    m_port.CloseSilently();
    CDialog::OnOK();
}

// The session is ending: the system ends the program once this returns, so
// the port is put back and closed now, not once a preview has unwound; then
// the dialog ends as OK ends it.
void COmbrixDlg::OnEndSession(BOOL bEnding) {
    if (!bEnding) return;
    m_port.CloseSilently();
    OnBnClickedOk();
}

void COmbrixDlg::OnCancel() {
    if (m_preview.IsRunning()) {
        m_nEndAfterPreview = IDCANCEL;
        m_preview.Abort();
        return;
    }
    CDialog::OnCancel();
}
