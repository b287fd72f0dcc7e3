// Message maps: the handler a class's map, or a base's, names for a message.
#include "platform/ui/MessageMap.h"
#include "platform/ui/Window.h"

// The root of every chain: its table holds just the terminator and its base is null, which ends
// the walk in OnWndMsg.
const OmbrixMessageMap* CCmdTarget::OmbrixThisMessageMap() {
    static const OmbrixMessageEntry none[] = {{0, 0, 0, nullptr}};
    static const OmbrixMessageMap map{nullptr, none};
    return &map;
}

const OmbrixMessageMap* CCmdTarget::GetMessageMap() const { return OmbrixThisMessageMap(); }

BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const bool command = message == WM_COMMAND;
    // A command packs the id in the low word and the notification code in the high one: wParam
    // 0x00000001 is id 1 (IDOK), code 0 (BN_CLICKED). Other messages match on 0 and 0.
    const UINT id = command ? static_cast<UINT>(wParam & 0xFFFF) : 0;
    const UINT code = command ? static_cast<UINT>((wParam >> 16) & 0xFFFF) : 0;
    // The most derived class's map comes first and the first match ends the search, so its entry
    // hides a base's.
    for (const OmbrixMessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const OmbrixMessageEntry* entry = map->entries; entry->handler != nullptr; ++entry) {
            if (entry->message != message || entry->code != code || entry->id != id) continue;
            const LRESULT result = entry->handler(this, wParam, lParam);
            if (pResult != nullptr) *pResult = result;
            return TRUE;
        }
    }
    return FALSE;
}
