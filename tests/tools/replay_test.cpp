// Recording a run as a TIFF and serving recordings again: bit for bit through both programs, and what is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/TempDir.h"
#include "tests/TextFile.h"
#include "tests/tools/ChildProcess.h"
#include "tools/board/ReplayFrames.h"
#include "tools/board/SimBoard.h"
#include "tools/capture/TiffRecording.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using text_test::Lines;
using text_test::ReadAll;
using tool_test::ChildProcess;

const std::string kBoard = OMBRIX_BOARD_PROGRAM;
const std::string kCapture = OMBRIX_CAPTURE_PROGRAM;
const std::string kPython = OMBRIX_PYTHON;
const std::string kStackTool = std::string(OMBRIX_SOURCE_DIR) + "/tests/tools/tiff_stack.py";
constexpr auto kDeadline = 20s;

using Pixels = std::vector<std::uint16_t>;  // 80 x 60, row by row

Pixels PixelsOf(const FrameBuffer& wbuf) {
    Pixels p;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) p.push_back(FramePixel(wbuf, x, y));
    return p;
}

// The pattern tiff_stack.py writes on page `page`.
Pixels Pattern(int page) {
    Pixels p;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) p.push_back(static_cast<std::uint16_t>((page * 7919 + y * 1031 + x * 977) % 65536));
    return p;
}

Pixels ReadPgm(const fs::path& path) {
    const std::string pgm = ReadAll(path);
    const std::string head = "P5\n80 60\n65535\n";
    if (pgm.size() != head.size() + 80 * 60 * 2 || pgm.compare(0, head.size(), head) != 0) return {};
    Pixels p;
    for (std::size_t at = head.size(); at < pgm.size(); at += 2)
        p.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(pgm[at]) << 8 | static_cast<unsigned char>(pgm[at + 1])));
    return p;
}

std::string PgmName(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05zu.pgm", n);
    return name;
}

class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        fs::create_directories(devices);
    }
    void TearDown() override {
        if (board) board->Stop();
    }

    void StartSimBoard(BoardOptions options, const std::string& entry) {
        board = std::make_unique<SimBoard>(options);
        ASSERT_TRUE(board->Start());
        ASSERT_TRUE(board->Link((devices / entry).string()));
    }

    // ombrix-board --replay PATH as COM `entry`; waits for its first line.
    std::unique_ptr<ChildProcess> StartReplay(const fs::path& path, const std::string& entry) {
        auto child = std::make_unique<ChildProcess>(
            kBoard, std::vector<std::string>{"--replay", path.string(), "--unpaced", "--link", (devices / entry).string()});
        std::string first;
        EXPECT_TRUE(child->ReadLine(&first, kDeadline)) << child->Err();
        EXPECT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;
        return child;
    }

    int Run(const std::string& program, const std::vector<std::string>& args) {
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        ChildProcess child(program, args, options);
        EXPECT_TRUE(child.Started());
        const int status = child.Wait(kDeadline);
        out = child.Out();
        err = child.Err();
        return status;
    }

    // Pillow and tifffile open `path` as a stack of exactly `want`, with our
    // tags on every page; the pages' descriptions.
    std::vector<std::string> CheckWithPython(const fs::path& path, const std::vector<Pixels>& want) {
        const fs::path raw = dir / "want.raw";
        {
            std::ofstream f(raw, std::ios::binary);
            for (const auto& page : want)
                for (std::uint16_t v : page) {
                    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
                    f.write(bytes, 2);
                }
        }
        EXPECT_EQ(Run(kPython, {kStackTool, "check", path.string(), raw.string(), std::to_string(want.size())}), 0) << err;
        return Lines(out);
    }

    testdir::TempDir tmp{"replay-test"};
    const fs::path dir = tmp.Path();
    const fs::path devices = dir / "dosdevices";
    std::unique_ptr<SimBoard> board;
    std::string out;
    std::string err;
};

BoardOptions Unpaced() {
    BoardOptions o;
    o.paced = false;
    o.seed = 7;
    o.fault = BoardFault::HighValues;  // values above the sensor's 14 bits: all 16 must come through
    return o;
}

// Board -> TIFF -> board -> PGM files -> board -> TIFF, every value kept.
TEST_F(Replay, RecordingAndReplayKeepEveryValue) {
    StartSimBoard(Unpaced(), "com1");
    const fs::path recording = dir / "run.tif";
    ASSERT_EQ(Run(kCapture, {"--port", "1", "--frames", "5", "--format", "tiff16", "--out", recording.string()}), 0)
        << err;
    const std::vector<std::string> readouts = Lines(out);
    const auto sentFrames = board->SentFrames();
    ASSERT_EQ(sentFrames.size(), 5u);
    std::vector<Pixels> sent;
    for (const auto& f : sentFrames) sent.push_back(PixelsOf(f));

    // Other readers see the same stack, each page tagged with the line printed for it.
    const std::vector<std::string> descriptions = CheckWithPython(recording, sent);
    ASSERT_EQ(descriptions.size(), readouts.size());
    for (std::size_t i = 0; i < readouts.size(); ++i)
        EXPECT_NE(descriptions[i].find("readout=\"" + readouts[i] + "\""), std::string::npos) << descriptions[i];

    // Served again (in a loop: 7 frames of 5 pages) and taken as raw values.
    {
        auto replay = StartReplay(recording, "com2");
        ASSERT_EQ(Run(kCapture, {"--port", "2", "--frames", "7", "--format", "pgm16", "--out", (dir / "pgm").string()}), 0)
            << err;
    }
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(ReadPgm(dir / "pgm" / PgmName(i + 1)), sent[i % 5]) << i;

    // The PGM directory served again, in name order, into a TIFF once more.
    {
        auto replay = StartReplay(dir / "pgm", "com3");
        ASSERT_EQ(Run(kCapture, {"--port", "3", "--frames", "9", "--format", "tiff16", "--out", (dir / "again.tif").string()}),
                  0)
            << err;
    }
    std::vector<FrameBuffer> again;
    std::string error;
    ASSERT_TRUE(LoadReplayFrames((dir / "again.tif").string(), again, error)) << error;
    ASSERT_EQ(again.size(), 9u);
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(PixelsOf(again[i]), sent[(i % 7) % 5]) << i;
}

// A compressed stack written by Pillow, served through the board and taken as PGM.
TEST_F(Replay, ServesAnotherWritersStack) {
    const fs::path stack = dir / "pillow.tif";
    ASSERT_EQ(Run(kPython, {kStackTool, "write", stack.string(), "stack"}), 0) << err;
    {
        auto replay = StartReplay(stack, "com4");
        ASSERT_EQ(Run(kCapture, {"--port", "4", "--frames", "4", "--format", "pgm16", "--out", (dir / "pgm").string()}), 0)
            << err;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadPgm(dir / "pgm" / PgmName(static_cast<std::size_t>(i + 1))), Pattern(i % 3)) << i;
}

// However abruptly the run ends, the file holds every page written, readable by
// us and by the others.
TEST_F(Replay, KilledRecordingKeepsEveryPageWritten) {
    for (std::size_t linesBeforeKill : {2u, 15u, 40u}) {
        SCOPED_TRACE(linesBeforeKill);
        StartSimBoard(Unpaced(), "com5");
        const fs::path recording = dir / ("killed-" + std::to_string(linesBeforeKill) + ".tif");
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        ChildProcess capture(kCapture, {"--port", "5", "--format", "tiff16", "--out", recording.string()}, options);
        std::size_t lines = 0;
        for (std::string line; lines < linesBeforeKill && capture.ReadLine(&line, kDeadline);) ++lines;
        ASSERT_EQ(lines, linesBeforeKill) << capture.Err();
        ASSERT_TRUE(capture.Signal(SIGKILL));
        ASSERT_EQ(capture.Wait(kDeadline), 128 + SIGKILL);
        lines += Lines(capture.Out()).size();

        std::vector<FrameBuffer> pages;
        std::string error;
        ASSERT_TRUE(LoadReplayFrames(recording.string(), pages, error)) << error;
        // A line is printed just before its page is written.
        EXPECT_GE(pages.size() + 1, lines);
        EXPECT_LE(pages.size(), lines);
        const auto sentFrames = board->SentFrames();
        ASSERT_GE(sentFrames.size(), pages.size());
        std::vector<Pixels> sent;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            sent.push_back(PixelsOf(sentFrames[i]));
            EXPECT_EQ(PixelsOf(pages[i]), sent.back()) << i;
        }
        CheckWithPython(recording, sent);
        board.reset();
    }
}

// A full disk ends the run with the reason, and the pages before it stay readable.
TEST_F(Replay, WriteFailureEndsTheRunKeepingThePagesBefore) {
    StartSimBoard(Unpaced(), "com6");
    const fs::path recording = dir / "full.tif";
    ChildProcess::Options options;
    options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
    options.fileSizeLimit = 25'000;  // two pages of some 9.9 kB fit, the third does not
    ChildProcess capture(kCapture, {"--port", "6", "--frames", "10", "--format", "tiff16", "--out", recording.string()},
                         options);
    ASSERT_EQ(capture.Wait(kDeadline), 1) << capture.Err();
    EXPECT_EQ(capture.Err().rfind("ombrix-capture: " + recording.string() + ": cannot write a page: File too large\n", 0), 0u)
        << capture.Err();
    EXPECT_EQ(Lines(capture.Err()).size(), 1u) << capture.Err();
    EXPECT_EQ(Lines(capture.Out()).size(), 3u);

    std::vector<FrameBuffer> pages;
    std::string error;
    ASSERT_TRUE(LoadReplayFrames(recording.string(), pages, error)) << error;
    const auto sent = board->SentFrames();
    ASSERT_EQ(pages.size(), 2u);
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(PixelsOf(pages[i]), PixelsOf(sent[i])) << i;
}

// A run that ends before its first page leaves the recording of that name as
// it was, byte for byte; the first run that draws a frame replaces it.
TEST_F(Replay, ARunWithoutAFrameLeavesTheEarlierRecordingAsItWas) {
    StartSimBoard(Unpaced(), "com1");
    const fs::path recording = dir / "run.tif";
    const fs::path draft = dir / "run.tif.part";
    ASSERT_EQ(Run(kCapture, {"--port", "1", "--frames", "5", "--format", "tiff16", "--out", recording.string()}), 0)
        << err;
    const std::string before = ReadAll(recording);
    ASSERT_GT(before.size(), 5u * 80 * 60 * 2);

    fs::create_symlink("/dev/null", devices / "com4");  // a device that is no terminal
    BoardOptions silent = Unpaced();
    silent.fault = BoardFault::SilentAfter;  // not one frame
    SimBoard mute(silent);
    ASSERT_TRUE(mute.Start());
    ASSERT_TRUE(mute.Link((devices / "com2").string()));
    struct Case {
        const char* name;
        const char* port;
        const char* says;
    };
    for (const Case& c : {Case{"no_such_port", "200", "Error Creating Com Port Interface.\n"},
                          Case{"not_a_terminal", "4", "Error Creating Com Port Interface.\n"},
                          Case{"no_frame", "2", "Data Acquisition Failure.\n"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(kCapture, {"--port", c.port, "--format", "tiff16", "--out", recording.string()}), 1);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(ReadAll(recording) == before) << "the earlier recording was changed";
        EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
    }

    // Killed before its first page: the draft stays beside the recording,
    // which is untouched; the next run into it takes the draft over.
    {
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        const int asked = mute.RequestsSeen();
        ChildProcess killed(kCapture, {"--port", "2", "--format", "tiff16", "--out", recording.string()}, options);
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        // Until the run has asked for its first frame: its draft is made by then.
        while (mute.RequestsSeen() == asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(mute.RequestsSeen(), asked) << killed.Err();
        ASSERT_TRUE(killed.Signal(SIGKILL));
        ASSERT_EQ(killed.Wait(kDeadline), 128 + SIGKILL);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(draft)));
    EXPECT_TRUE(ReadAll(recording) == before) << "the earlier recording was changed";

    ASSERT_EQ(Run(kCapture, {"--port", "1", "--frames", "2", "--format", "tiff16", "--out", recording.string()}), 0)
        << err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
    std::vector<FrameBuffer> pages;
    std::string error;
    ASSERT_TRUE(LoadReplayFrames(recording.string(), pages, error)) << error;
    const auto sent = board->SentFrames();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(sent.size(), 7u);
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(PixelsOf(pages[i]), PixelsOf(sent[5 + i])) << i;
}

// One output, one run: a second run into the file or folder another run
// writes is refused at once, before its port is opened, and the first keeps
// every frame.
TEST_F(Replay, ASecondRunIntoTheSameOutputIsRefused) {
    for (const std::string format : {"tiff16", "png", "pgm16"}) {
        SCOPED_TRACE(format);
        BoardOptions paced;
        paced.seed = 9;
        StartSimBoard(paced, "com1");
        SimBoard second(paced);
        ASSERT_TRUE(second.Start());
        ASSERT_TRUE(second.Link((devices / "com2").string()));
        const fs::path output = dir / (format == "tiff16" ? "shared.tif" : "shared-" + format);

        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        ChildProcess first(kCapture, {"--port", "1", "--format", format, "--out", output.string()}, options);
        std::size_t lines = 0;
        for (std::string line; lines < 2 && first.ReadLine(&line, kDeadline);) ++lines;
        ASSERT_EQ(lines, 2u) << first.Err();

        EXPECT_EQ(Run(kCapture, {"--port", "2", "--format", format, "--out", output.string()}), 1);
        EXPECT_EQ(err, "ombrix-capture: " + output.string() + ": in use by another run\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(second.RequestsSeen(), 0);

        ASSERT_TRUE(first.Signal(SIGINT));
        ASSERT_EQ(first.Wait(kDeadline), 0) << first.Err();
        lines += Lines(first.Out()).size();
        const auto sent = board->SentFrames();
        ASSERT_GE(sent.size(), lines);
        if (format == "tiff16") {
            std::vector<FrameBuffer> pages;
            std::string error;
            ASSERT_TRUE(LoadReplayFrames(output.string(), pages, error)) << error;
            ASSERT_EQ(pages.size(), lines);
            for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(PixelsOf(pages[i]), PixelsOf(sent[i])) << i;
        } else {
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(output)) files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, lines);
            for (std::size_t i = 0; format == "pgm16" && i < lines; ++i)
                EXPECT_EQ(ReadPgm(output / PgmName(i + 1)), PixelsOf(sent[i])) << i;
        }
        board.reset();
    }
}

// A recording and its draft are held from the start: before the first page
// (the draft) and after it (the file that took the name).
TEST(TiffRecordingHold, ASecondRecordingIntoTheNameIsRefusedBeforeAndAfterTheFirstPage) {
    testdir::TempDir tmp{"recording-hold"};
    ASSERT_TRUE(tmp.Ok());
    const std::string path = (tmp.Path() / "held.tif").string();
    std::string error;
    TiffRecording first;
    ASSERT_TRUE(first.Begin(path, error)) << error;
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        {
            TiffRecording second;
            EXPECT_FALSE(second.Begin(path, error));
            EXPECT_EQ(error, path + ": in use by another run");
        }
        EXPECT_EQ(fs::exists(path + ".part"), page == 0) << "the draft is the first's until its first page";
        ASSERT_TRUE(first.Add(MakeBoardFrame(0, BoardOptions{}), "Max= 1, Min= 0", std::chrono::system_clock::now(), error))
            << error;
    }
    std::vector<FrameBuffer> pages;
    ASSERT_TRUE(LoadReplayFrames(path, pages, error)) << error;
    EXPECT_EQ(pages.size(), 2u);
}

// A frame file the disk could not take whole is removed, and the system's
// reason is said (a file size limit stands for a full disk).
TEST_F(Replay, AFrameFileNotWrittenWholeIsRemoved) {
    for (const std::string format : {"png", "pgm16"}) {
        SCOPED_TRACE(format);
        StartSimBoard(Unpaced(), "com7");
        const fs::path frames = dir / ("full-" + format);
        const fs::path first = frames / (format == "png" ? "frame-00001.png" : "frame-00001.pgm");
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        options.fileSizeLimit = 4096;  // a frame is larger: 9 615 bytes as PGM, some 20 kB as PNG at scale 6
        std::vector<std::string> args = {"--port", "7", "--frames", "3", "--format", format, "--out", frames.string()};
        if (format == "png") args.insert(args.end(), {"--scale", "6"});
        ChildProcess capture(kCapture, args, options);
        ASSERT_EQ(capture.Wait(kDeadline), 1) << capture.Err();
        EXPECT_EQ(capture.Err(), "ombrix-capture: " + first.string() + ": File too large\n");
        // Nor are the files of the frames after it, opened before it failed.
        for (const auto& left : fs::directory_iterator(frames))
            ADD_FAILURE() << left.path() << ": " << fs::file_size(left.path()) << " bytes left";
        board.reset();
    }
}

// The recorded pictures in a loop, numbered as a sound board numbers its
// lines and frames, with a fault on top from where it is asked for.
TEST(ReplayedFrames, LoopWithLineHeadersAndTakeTheFaultOnTop) {
    auto recorded = std::make_shared<std::vector<FrameBuffer>>(2);
    for (std::size_t k = 0; k < recorded->size(); ++k) {
        const Pixels p = Pattern(static_cast<int>(k));
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                (*recorded)[k][static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)] =
                    p[static_cast<std::size_t>(y * kFrameWidth + x)];
    }
    BoardOptions o;
    o.replay = recorded;
    o.fault = BoardFault::OneValue;
    o.afterFrames = 3;
    for (std::uint64_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const FrameBuffer f = MakeBoardFrame(i, o);
        for (int y = 0; y < kFrameHeight; ++y) {
            EXPECT_EQ(f[static_cast<std::size_t>(y * kLineWords)], y);
            EXPECT_EQ(f[static_cast<std::size_t>(y * kLineWords + 1)], i);
        }
        const Pixels p = PixelsOf(f);
        if (i < 3)
            EXPECT_EQ(p, Pattern(static_cast<int>(i % 2)));
        else
            EXPECT_EQ(std::count(p.begin(), p.end(), p[0]), static_cast<long>(p.size()));
    }
}

// Where each page's directory starts in a little-endian TIFF.
std::vector<std::size_t> DirectoryOffsets(const std::string& tiff) {
    const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::size_t> offsets;
    for (std::size_t at = u32(4); at != 0 && at + 6 <= tiff.size() && offsets.size() < 100; at = u32(at + 2 + 12 * u16(at)))
        offsets.push_back(at);
    return offsets;
}

enum class Made { Text, Empty, Pillow, OursCut, PgmDirectory, EmptyDirectory };

struct BadCase {
    const char* name;
    Made made;
    const char* kind;  // Pillow: what tiff_stack.py writes; OursCut: where the cut is
    const char* says;  // after "ombrix-board: PATH: "
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ReplayRefuses : public Replay, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ReplayRefuses, WithOneLineNamingTheFileAndServesNothing) {
    const BadCase& c = GetParam();
    fs::path path = dir / "bad.tif";
    std::string error;
    switch (c.made) {
    case Made::Text: std::ofstream(path) << "P5 this is no TIFF\n"; break;
    case Made::Empty: std::ofstream{path}; break;
    case Made::Pillow: ASSERT_EQ(Run(kPython, {kStackTool, "write", path.string(), c.kind}), 0) << err; break;
    case Made::OursCut: {
        TiffRecording recording;
        ASSERT_TRUE(recording.Open((dir / "whole.tif").string(), error)) << error;
        BoardOptions o;
        for (std::uint64_t i = 0; i < 3; ++i)
            ASSERT_TRUE(recording.Add(MakeBoardFrame(i, o), "Max= 1, Min= 0", std::chrono::system_clock::now(), error))
                << error;
        const std::string whole = ReadAll(dir / "whole.tif");
        const std::vector<std::size_t> ifds = DirectoryOffsets(whole);
        ASSERT_EQ(ifds.size(), 3u);
        const std::string where = c.kind;
        // Each page's pixels come before its directory.
        const std::size_t cut = where == "first-page"    ? ifds[0] / 2
                                : where == "second-page" ? ifds[0] + (ifds[1] - ifds[0]) / 2
                                : where == "directory"   ? ifds[2] + 20
                                                         : whole.size() - 10;  // the last page's tag texts
        std::ofstream(path, std::ios::binary) << whole.substr(0, cut);
        break;
    }
    case Made::PgmDirectory:
        path = dir / "pgm";
        fs::create_directories(path);
        std::ofstream(path / "frame-00001.pgm", std::ios::binary) << "P5\n80 60\n255\n" << std::string(80 * 60, 'x');
        break;
    case Made::EmptyDirectory:
        path = dir / "nothing";
        fs::create_directories(path);
        break;
    }

    const fs::path link = devices / "com1";
    ASSERT_EQ(Run(kBoard, {"--replay", path.string(), "--link", link.string()}), 1) << err;
    EXPECT_EQ(out, "") << "no terminal named";
    EXPECT_EQ(err.rfind("ombrix-board: " + path.string() + ": " + c.says, 0), 0u) << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplayRefuses,
    ::testing::Values(BadCase{"text", Made::Text, "", "not a TIFF file"},
                      BadCase{"empty", Made::Empty, "", "not a TIFF file"},
                      BadCase{"eight_bit", Made::Pillow, "eight-bit", "page 1 has 8-bit samples, not 16-bit"},
                      BadCase{"wrong_size", Made::Pillow, "wrong-size", "page 1 is 81 x 60, not 80 x 60"},
                      BadCase{"second_page_taller", Made::Pillow, "second-page-taller", "page 2 is 80 x 61, not 80 x 60"},
                      BadCase{"colour", Made::Pillow, "rgb", "page 1 has 3 samples a pixel, not one (greyscale)"},
                      BadCase{"cut_in_first_page", Made::OursCut, "first-page", "cut off or damaged at its start"},
                      BadCase{"cut_in_second_page", Made::OursCut, "second-page", "cut off or damaged after page 1"},
                      BadCase{"cut_in_directory", Made::OursCut, "directory", "cut off or damaged after page 2"},
                      BadCase{"cut_in_tag_texts", Made::OursCut, "texts", "cut off or damaged at page 3"},
                      BadCase{"pgm_eight_bit", Made::PgmDirectory, "",
                              "frame-00001.pgm has maxval 255, not 65535 (16-bit)"},
                      BadCase{"empty_directory", Made::EmptyDirectory, "", "no .pgm files in the directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
