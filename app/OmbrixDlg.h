// The main dialog, which holds all state of a run, and its About box.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "camera/PreviewLoop.h"
#include "camera/SerialConnection.h"
#include "platform/ui/Ui.h"
#include "res/resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

    enum { IDD = IDD_ABOUT_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};

class COmbrixDlg : public CDialog {
public:
    explicit COmbrixDlg(CWnd* pParent = nullptr);
    ~COmbrixDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Cancel, Escape and the close box end a preview run before the dialog.
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedOpenPort();
    afx_msg void OnBnClickedClosePort();
    afx_msg void OnBnClickedStartPreview();
    afx_msg void OnBnClickedStopPreview();
    afx_msg void OnBnClickedOk();
    afx_msg void OnEndSession(BOOL bEnding);

    DECLARE_MESSAGE_MAP()

    HICON m_hIcon = nullptr;
    CEdit m_editStatus;
    CStatic m_picPortState;
    // The port members (m_bCommOk, m_hComm, m_dcb, m_dcbSaved, m_timeouts,
    // m_strBaudRate, m_strPortName) live in the connection.
    SerialConnection m_port;
    CComboBox m_comboPort;
    CString m_strPortNumber;
    CStatic m_picPreview;
    // Holds the stop request, m_bStopPreview.
    PreviewLoop m_preview;
    CString m_strMinMax;

private:
    void ShowPortMark(PortMark mark);
    // Save Frame...: the last frame shown as the picture and as its values.
    void SaveShownFrame();

    // The frame last drawn, with its read-out and when it came: what Save
    // Frame... writes, during a run and after it.
    std::optional<FrameBuffer> m_shownFrame;
    std::string m_shownReadout;
    std::chrono::system_clock::time_point m_shownAt;

    // OK or Cancel pressed while a run was going: carried out once the run
    // has unwound, not from inside it.
    int m_nEndAfterPreview = 0;
};
