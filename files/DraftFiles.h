// Files written under draft names of their own and then put in place of the chosen ones. The calls on
// single names are one part per system (posix/, win32/Files.cpp); PutDraftsInPlace is the same for all.
#pragma once

#include <string>
#include <vector>

// Names are UTF-8 on every system.

struct Draft {
    std::string draft;  // written, whole
    std::string name;   // the name it is to take
};

// Every draft given its name, replacing a plain file there, or none when a
// name is taken by anything but a plain file: all are looked at before any
// draft moves. A move that fails after others stops there. False with
// "NAME: reason" in `error`; drafts not moved are left for the caller.
bool PutDraftsInPlace(const std::vector<Draft>& drafts, std::string& error);

// Whether `name` is taken by something a draft must not replace: a
// directory, a FIFO, a device, anything but a plain file. A link is replaced
// itself (on Windows, a link to a file); nothing there is no refusal.
bool TakenByOtherThanAFile(const std::string& name);

// Whether a draft given `name` would replace something there: a plain file,
// or a link (replaced itself). What TakenByOtherThanAFile refuses is not.
bool TakenByAFile(const std::string& name);

// Gives `draft` the name `name`, replacing a plain file of that name. False
// with "NAME: reason" in `error`.
bool PutDraftInPlace(const std::string& draft, const std::string& name, std::string& error);

// Removes the draft, when there is one.
void RemoveDraft(const std::string& draft);
