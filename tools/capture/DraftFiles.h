// A file written under a draft name of its own and then put in place of the chosen one; one part per system (posix/, win32/Files.cpp).
#pragma once

#include <string>

// Names are UTF-8 on every system.

// Whether `name` is taken by something a draft must not replace: anything
// but a plain file or a symbolic link (a directory, a FIFO, a device).
// Nothing there is no refusal.
bool TakenByOtherThanAFile(const std::string& name);

// Gives `draft` the name `name`, replacing a plain file of that name. False
// with "NAME: reason" in `error`.
bool PutDraftInPlace(const std::string& draft, const std::string& name, std::string& error);

// Removes the draft, when there is one.
void RemoveDraft(const std::string& draft);
