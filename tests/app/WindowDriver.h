// Driving the real window the same way on every system: the cases written once against the window interface
// reach the screen only through this, and each system has a driver of its own (wx/, win32/).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"

namespace drive {

using namespace std::chrono_literals;

// Steps taken one after another while the window runs its loops (the dialog's, a preview's, a box's, the file
// chooser's): each is tried again and again until it says it is done. Past a step's deadline the test fails and
// every dialog is asked to end, so a window that never reacts cannot hang the test. A step may run on a thread
// other than the window's: it reaches the window only through the calls below.
class Steps {
public:
    Steps();
    ~Steps();

    Steps& Then(std::string what, std::function<bool()> step, std::chrono::milliseconds limit = 20s);
    Steps& Do(std::string what, std::function<void()> action);
    // An action that must run on the window's own thread (drawing, the layer's own state).
    Steps& Inside(std::string what, std::function<void()> action);

    // Runs the dialog modally with the steps driving it; once they are done the dialog must have ended.
    INT_PTR RunModal(CDialog& dialog);

    struct System;

private:
    std::unique_ptr<System> m_system;
};

// A path as the window takes and shows it, and back: the window's names are UTF-8 on Linux whatever the
// locale, the system's own wide names on Windows.
std::filesystem::path PathOf(const std::wstring& text);
std::wstring Spelled(const std::filesystem::path& path);

// The simulated board on a port of the test's own, answering frame requests.
class BoardPort {
public:
    BoardPort();
    ~BoardPort();

    bool Ok() const;
    // Its number, as typed into the port box.
    std::wstring Number() const;

    struct System;

private:
    std::unique_ptr<System> m_system;
};

// The dialog is on the screen and takes a click now.
bool Shown(CDialog& dialog);
// A control's text, and its lines as the control breaks them.
std::wstring Text(CDialog& dialog, int id);
std::vector<std::wstring> Lines(CDialog& dialog, int id);
// Typed into a control, as if by hand.
void SetText(CDialog& dialog, int id, const std::wstring& text);
// A click on a control, as a person makes it.
void Click(CDialog& dialog, int id);

// What the screen shows from a control's top-left corner, row by row.
std::vector<COLORREF> ScreenPixels(CDialog& dialog, int id, int width, int height);
// The whole dialog painted afresh, its controls included.
void Repaint(Steps& steps, CDialog& dialog);

// The entries of the system menu as the system shows them, their mnemonics left out.
struct MenuEntry {
    std::wstring text;
    bool greyed = false;
};
void ReadSystemMenu(Steps& steps, CDialog& dialog, std::vector<MenuEntry>& entries);
// Chooses the system menu's entry for the command.
void SystemCommand(Steps& steps, CDialog& dialog, UINT command);

// Message boxes and file choosers, answered as they come while steps run: a question with No unless told
// otherwise, any other box with OK, a chooser with Cancel unless given a file. What each said is kept.
class Answers {
public:
    Answers();
    ~Answers();

    struct Box {
        std::wstring text;
        bool question = false;    // Yes and No
        bool noByDefault = false;
    };
    void AnswerQuestionsWith(int id);  // IDYES or IDNO
    void ChooseFile(const std::wstring& path);

    const std::vector<Box>& Boxes() const;
    // No box or chooser shows now.
    bool Idle() const;
    // The name each chooser offered.
    const std::vector<std::wstring>& Choosers() const;

    struct System;

private:
    std::unique_ptr<System> m_system;
};

}  // namespace drive
