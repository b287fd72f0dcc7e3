// The window layer's message maps: per class a table of the messages it handles.
#pragma once

#include "platform/ui/Names.h"

// Message maps: per class a table of the messages it handles, searched from
// the class outwards to its bases when a message comes. A map's entries are
// built on first use inside a function, which is where the owning class gets
// its short name for the entries that do not spell it.

class CCmdTarget;

template <class F>
struct OmbrixMemberOf;
template <class C, class R, class... A>
struct OmbrixMemberOf<R (C::*)(A...)> {
    using type = C;
};

// Calls the member named by the entry with the message's parameters.
using OmbrixHandler = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct OmbrixMessageEntry {
    UINT message;
    UINT code;  // WM_COMMAND: the notification code; otherwise 0
    UINT id;    // WM_COMMAND: the control's or command's id; otherwise 0
    OmbrixHandler handler;  // null ends the table
};

struct OmbrixMessageMap {
    const OmbrixMessageMap* base;  // the base class's map, or null
    const OmbrixMessageEntry* entries;
};

template <auto F>
struct OmbrixCall {
    using Class = typename OmbrixMemberOf<decltype(F)>::type;
    static Class* Of(CCmdTarget* target) { return static_cast<Class*>(target); }
    static LRESULT Command(CCmdTarget* target, WPARAM, LPARAM) {
        (Of(target)->*F)();
        return 0;
    }
    static LRESULT SysCommand(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
        (Of(target)->*F)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
    static LRESULT EndSession(CCmdTarget* target, WPARAM wParam, LPARAM) {
        (Of(target)->*F)(static_cast<BOOL>(wParam));
        return 0;
    }
    static LRESULT QueryDragIcon(CCmdTarget* target, WPARAM, LPARAM) {
        return reinterpret_cast<LRESULT>((Of(target)->*F)());
    }
};

#define DECLARE_MESSAGE_MAP()                                     \
protected:                                                        \
    static const OmbrixMessageMap* OmbrixThisMessageMap();        \
    const OmbrixMessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                          \
    const OmbrixMessageMap* theClass::GetMessageMap() const { return theClass::OmbrixThisMessageMap(); } \
    const OmbrixMessageMap* theClass::OmbrixThisMessageMap() {                                          \
        using ThisClass [[maybe_unused]] = theClass;                                                    \
        using TheBaseClass = baseClass;                                                                 \
        static const OmbrixMessageEntry entries[] = {
#define END_MESSAGE_MAP()                                                                   \
            {0, 0, 0, nullptr}};                                                            \
        static const OmbrixMessageMap map{TheBaseClass::OmbrixThisMessageMap(), entries};   \
        return &map;                                                                        \
    }

#define ON_BN_CLICKED(id, memberFxn) {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), &OmbrixCall<memberFxn>::Command},
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, static_cast<UINT>(id), &OmbrixCall<memberFxn>::Command},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, &OmbrixCall<&ThisClass::OnPaint>::Command},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, &OmbrixCall<&ThisClass::OnSysCommand>::SysCommand},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, 0, &OmbrixCall<&ThisClass::OnQueryDragIcon>::QueryDragIcon},
// The session ends (bEnding) or goes on after all; only Windows sends it.
#define ON_WM_ENDSESSION() {WM_ENDSESSION, 0, 0, &OmbrixCall<&ThisClass::OnEndSession>::EndSession},
