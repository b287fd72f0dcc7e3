// Save Frame's files: the names, the question about replacing, the drafts put in place.
#include "files/SaveFrameFiles.h"

#include <utility>

#include "camera/Render.h"
#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/TiffRecording.h"

FrameFileNames FrameFileNamesFor(std::string chosen) {
    const std::string png = ".png";
    // Strictly longer, so a bare ".png" is kept as the stem; "Shot.PNG" gives "Shot.png" and
    // "Shot.tif".
    if (chosen.size() > png.size()) {
        std::string tail = chosen.substr(chosen.size() - png.size());
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == png) chosen.resize(chosen.size() - png.size());
    }
    return FrameFileNames{chosen + ".png", chosen + ".tif"};
}

std::vector<std::string> NamesASaveWouldReplace(const FrameFileNames& names) {
    std::vector<std::string> taken;
    for (const std::string& name : {names.picture, names.values})
        if (TakenByAFile(name)) taken.push_back(name);
    return taken;
}

std::string ReplaceQuestion(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    // Words at most two names; a third would go unmentioned.
    if (names.size() == 1) return names[0] + " already exists.\nDo you want to replace it?";
    return names[0] + " and " + names[1] + " already exist.\nDo you want to replace them?";
}

bool SaveFrameFiles(const FrameFileNames& names, const FrameBuffer& wbuf, const ColourMap& map,
                    const std::string& readout, std::chrono::system_clock::time_point taken, std::string& error) {
    const std::string pictureDraft = names.picture + ".part";
    const std::string valuesDraft = names.values + ".part";
    RgbImage picture;
    RenderFrame(wbuf, picture, map);
    bool ok = WritePng(pictureDraft, picture, kPreviewScale, error);
    if (ok) {
        // Scoped so that the recording is destroyed before its draft is moved.
        TiffRecording values("Ombrix");
        ok = values.Open(valuesDraft, error) && values.Add(wbuf, readout, taken, error);
    }
    // A name held by a directory is found before either file takes its name.
    ok = ok && PutDraftsInPlace({{pictureDraft, names.picture}, {valuesDraft, names.values}}, error);
    if (ok) return true;

    // Either draft may already be gone here: a failed WritePng removes its own.
    RemoveDraft(pictureDraft);
    RemoveDraft(valuesDraft);
    // The reason names the file the user chose, not the draft.
    for (const auto& [draft, name] : {std::pair{pictureDraft, names.picture}, std::pair{valuesDraft, names.values}})
        for (std::size_t at = error.find(draft); at != std::string::npos; at = error.find(draft, at + name.size()))
            error.replace(at, draft.size(), name);
    error = "The frame was not saved: " + error;
    return false;
}
