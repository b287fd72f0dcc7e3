// Output files on Windows: device names refused before any open, also for Save Frame's drafts; long names given
// to the file calls in the \\?\ form, which alone passes MAX_PATH (Wine takes long paths in any form, so only
// this shows what Windows itself needs); a recording held against other runs.
#include <windows.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "camera/Render.h"
#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/TiffRecording.h"
#include "files/win32/SystemNames.h"
#include "tests/files/recording_hold.h"

namespace {

std::wstring Name(const std::string& name) {
    std::wstring wide;
    std::string why;
    EXPECT_TRUE(SystemName(name, wide, why)) << name << ": " << why;
    return wide;
}

std::wstring WorkingFolder() {
    wchar_t here[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    std::wstring folder(here, n);
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

TEST(OutputFiles, LongPathsTakeTheFormThatPassesMaxPath) {
    const std::string part(60, 'p');
    const std::wstring wpart(60, L'p');
    const std::string deep = part + "\\" + part + "\\" + part + "\\" + part + "\\run.tif";  // 252 characters
    const std::wstring wdeep = wpart + L"\\" + wpart + L"\\" + wpart + L"\\" + wpart + L"\\run.tif";
    // Short names go as given, relative ones too.
    EXPECT_EQ(Name("frames"), L"frames");
    EXPECT_EQ(Name("C:\\data\\run.tif"), L"C:\\data\\run.tif");
    // Long ones made absolute, with backslashes only.
    EXPECT_EQ(Name("C:\\" + deep), L"\\\\?\\C:\\" + wdeep);
    EXPECT_EQ(Name("C:/" + part + "/" + part + "/" + part + "/" + part + "/run.tif"), L"\\\\?\\C:\\" + wdeep);
    EXPECT_EQ(Name(deep), L"\\\\?\\" + WorkingFolder() + wdeep);
    EXPECT_EQ(Name("\\\\server\\share\\" + deep), L"\\\\?\\UNC\\server\\share\\" + wdeep);
    // Already in a form of the system's own: kept.
    EXPECT_EQ(Name("\\\\?\\C:\\" + deep), L"\\\\?\\C:\\" + wdeep);
    // Not UTF-8: refused, saying why.
    std::wstring wide;
    std::string why;
    EXPECT_FALSE(SystemName("bad\xff", wide, why));
    EXPECT_FALSE(why.empty());
}

// Save Frame writes NAME.png.part and NAME.tif.part, then gives them their
// names: a device name is refused at the draft, and at the move.
TEST(OutputFiles, SaveFrameDraftsNeverOpenADevice) {
    RgbImage picture;
    for (const std::string name : {"CON.png", "nul.tif", "Aux .png", "COM1.tif", "lpt9.png", "COM\xC2\xB2.png"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(WritePng(name + ".part", picture, 1, error));
        EXPECT_EQ(error, name + ".part: is not a regular file; not writing to it");
        TiffRecording values;
        EXPECT_FALSE(values.Open(name + ".part", error));
        EXPECT_EQ(error, name + ".part: is not a regular file; not writing to it");
        EXPECT_TRUE(TakenByOtherThanAFile(name));
        EXPECT_FALSE(PutDraftsInPlace({{"never.part", name}}, error));
        EXPECT_EQ(error, name + ": is not a regular file; not replacing it");
    }
}

// Before its first page the draft is held, after it the file that took the
// name: a second recording into the name is refused either way, and leaves
// nothing of its own.
TEST(OutputFiles, ARecordingIsHeldBeforeAndAfterItsFirstPage) {
    const std::string path = "held.tif";
    DeleteFileA(path.c_str());
    std::string error;
    {
        TiffRecording first;
        ASSERT_TRUE(first.Begin(path, error)) << error;
        recordinghold::AddPagesRefusingASecond(first, path, FrameBuffer{}, 2);
        if (HasFatalFailure()) return;
    }
    {
        TiffRecording again;
        EXPECT_TRUE(again.Begin(path, error)) << error;
        EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "replaced only at the first page";
    }
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetFileAttributesA((path + ".part").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
