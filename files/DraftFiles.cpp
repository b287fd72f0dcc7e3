// Drafts put in place together: a name that no move could take is found before any draft moves.
#include "files/DraftFiles.h"

bool PutDraftsInPlace(const std::vector<Draft>& drafts, std::string& error) {
    for (const Draft& d : drafts) {
        if (TakenByOtherThanAFile(d.name)) {
            error = d.name + ": is not a regular file; not replacing it";
            return false;
        }
    }
    for (const Draft& d : drafts)
        if (!PutDraftInPlace(d.draft, d.name, error)) return false;
    return true;
}
