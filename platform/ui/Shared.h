// What the window layer's shared files hand to each system's side, and the little each side supplies them.
#pragma once

#include "platform/ui/Dialog.h"
#include "platform/ui/Strings.h"

// The dialogs running DoModal, innermost last. A new dialog or message box
// given no owner belongs to the innermost one that has its window.
void PushModal(CDialog* dialog);
void PopModal(CDialog* dialog);
HWND ActiveModalHandle();
// The owner of a new dialog: the parent it was given, when that has its
// window, else the innermost running dialog.
HWND ModalOwner(const CWnd* parent);

// The caption of a message box: the application object's name, else the
// executable's.
CString ApplicationName();

// Each side's: the executable's own file name without its extension, found at
// run time so that a renamed program is named by its new name.
CString ExecutableName();
