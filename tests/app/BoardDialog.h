// A main dialog with the simulated board linked as COM1 in a private device directory.
#pragma once

#include <gtest/gtest.h>
#include <wx/combobox.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "app/OmbrixDlg.h"
#include "tests/TempDir.h"
#include "tests/app/UiTest.h"
#include "tools/board/SimBoard.h"

class BoardDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.Ok());
        setenv("OMBRIX_DOSDEVICES", m_dir.c_str(), 1);
        BoardOptions options;
        options.paced = false;
        StartBoard(options);
    }
    void TearDown() override {
        board.reset();
        unsetenv("OMBRIX_DOSDEVICES");
    }

    void StartBoard(const BoardOptions& options) {
        board.reset();
        board = std::make_unique<SimBoard>(options);
        std::string error;
        ASSERT_TRUE(board->Start(error)) << error;
        ASSERT_TRUE(board->Link(m_dir + "/com1", error)) << error;
    }

    bool Shown() { return uitest::ShownOnScreen(WindowOf(dlg.m_hWnd)); }
    wxWindow* Control(int id) { return uitest::Control(dlg, id); }
    wxString Text(int id) { return uitest::TextOf(dlg, id); }
    void Click(int id) { uitest::ClickWindow(Control(id)); }
    bool MarkShows(int bitmapId) {
        return uitest::SameImage(uitest::Grab(uitest::ScreenRect(Control(IDC_PORT_STATE))),
                                 uitest::ResourceImage(bitmapId));
    }
    wxRect PictureRect() { return wxRect(uitest::ScreenRect(Control(IDC_PREVIEW)).GetPosition(), wxSize(480, 360)); }
    // The index of the board's frame whose picture is on the screen now, or
    // -1. Only the latest frames can be there.
    int ShownFrame() {
        const std::vector<FrameBuffer> frames = board->SentFrames();
        const wxImage shown = uitest::Grab(PictureRect());
        for (std::size_t i = frames.size(), n = 0; i-- > 0 && n < 8; ++n)
            if (uitest::SameImage(shown, uitest::ExpectedPicture(frames[i]).picture)) return static_cast<int>(i);
        return -1;
    }
    // Counts the clicks a button has taken; the dialog's handler has run (or,
    // for Start Preview, has started) once the count has moved.
    void CountClicks(int id) {
        Control(id)->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent& e) {
            ++clicks[id];
            e.Skip();
        });
    }
    void SetPortText(const char* text) {
        dynamic_cast<wxComboBox*>(Control(IDC_PORT_NUMBER))->SetValue(wxString::FromUTF8(text));
    }
    // Open COM Port, and wait for it.
    void OpenPort() {
        script.Do("Open COM Port", [&] { Click(IDC_OPEN_PORT); })
            .WaitFor("the port open", [&] { return Text(IDC_STATUS) == "COM Port open successful."; });
    }

    testdir::TempDir m_tmp{"window"};  // first made, last gone
    const std::string m_dir = m_tmp.Path().string();
    std::unique_ptr<SimBoard> board;
    std::map<int, int> clicks;
    uitest::ModalRecorder modal;
    uitest::Script script;
    COmbrixDlg dlg;
};
