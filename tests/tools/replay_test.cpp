// Recording a run as a TIFF and serving recordings again: bit for bit through both programs, and what is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "tests/files/recording_hold.h"
#include "tests/tools/ChildProcess.h"
#include "tools/board/ReplayFrames.h"
#include "tools/board/SimBoard.h"
#include "files/TiffRecording.h"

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

// Every page of the recording at `path`, as the board would serve them.
bool LoadReplayFrames(const std::string& path, std::vector<FrameBuffer>& frames, std::string& error) {
    std::shared_ptr<const BoardRecording> recording;
    if (!OpenReplay(path, recording, error)) return false;
    frames.assign(recording->Pages(), FrameBuffer{});
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!recording->ReadPage(i, frames[i], error)) return false;
    return true;
}

// Pages held in memory, for the board's own side of replaying.
class PagesInMemory : public BoardRecording {
public:
    explicit PagesInMemory(std::vector<FrameBuffer> pages) : m_pages(std::move(pages)) {}
    std::size_t Pages() const override { return m_pages.size(); }
    bool ReadPage(std::size_t index, FrameBuffer& wbuf, std::string&) const override {
        wbuf = m_pages[index];
        return true;
    }

private:
    std::vector<FrameBuffer> m_pages;
};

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

// A PGM file of 80 x 60 values after `head`: value i is i * 13.
std::string PgmValues() {
    std::string values;
    for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 13);
        values += static_cast<char>(v >> 8);
        values += static_cast<char>(v & 0xFF);
    }
    return values;
}

Pixels PgmPixels() {
    Pixels p;
    for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) p.push_back(static_cast<std::uint16_t>(i * 13));
    return p;
}

// Headers as netpbm reads them: comments wherever whitespace may be and right
// after maxval's digits, leading zeros, any one whitespace byte after maxval.
TEST_F(Replay, TakesThePgmHeadersNetpbmTakes) {
    const char* heads[] = {
        "P5\n80 60\n65535\n",
        "P5\n0000000080 60\n65535\n",
        "P5 80 60 65535 ",
        "P5\r\n80 60\r\n65535\r",
        "P5\n# made by hand\n80 # the width\n60\n65535# a comment right after maxval\n",
        "P5#\n80\t60\n#\r65535\t",
    };
    for (const char* head : heads) {
        SCOPED_TRACE(head);
        const fs::path pgm = dir / "pgm";
        fs::remove_all(pgm);
        fs::create_directories(pgm);
        std::ofstream(pgm / "a.pgm", std::ios::binary) << head << PgmValues();
        std::vector<FrameBuffer> frames;
        std::string error;
        ASSERT_TRUE(LoadReplayFrames(pgm.string(), frames, error)) << error;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(PixelsOf(frames[0]), PgmPixels());
    }
}

struct BadEntry {
    const char* name;
    const char* entry;  // its name in the directory
    // What it is: "dir", "fifo", "link:TARGET", "size:BYTES" (a sparse file), or "pgm:HEAD" (HEAD then the values)
    std::string made;
    const char* says;   // after "ombrix-board: DIR: ENTRY"
};

void PrintTo(const BadEntry& c, std::ostream* os) { *os << c.name; }

class ReplayRefusesEntry : public Replay, public ::testing::WithParamInterface<BadEntry> {};

// Every entry is looked at before it is read: no crash, no hang, no read of
// a device or of a file larger than a frame can be; one line naming it.
TEST_P(ReplayRefusesEntry, WithOneLineNamingItAndServesNothing) {
    const BadEntry& c = GetParam();
    const fs::path pgm = dir / "pgm";
    fs::create_directories(pgm);
    std::ofstream(pgm / "frame-00001.pgm", std::ios::binary) << "P5\n80 60\n65535\n" << PgmValues();
    const fs::path entry = pgm / c.entry;
    const std::string made = c.made.substr(0, c.made.find(':'));
    const std::string what = c.made.find(':') == std::string::npos ? "" : c.made.substr(c.made.find(':') + 1);
    if (made == "dir") {
        fs::create_directories(entry);
    } else if (made == "fifo") {
        ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
    } else if (made == "link") {
        fs::create_symlink(what, entry);
    } else if (made == "size") {
        std::ofstream{entry};
        fs::resize_file(entry, std::stoull(what));
    } else {
        std::ofstream(entry, std::ios::binary) << what << PgmValues();
    }

    const fs::path link = devices / "com1";
    ASSERT_EQ(Run(kBoard, {"--replay", pgm.string(), "--link", link.string()}), 1) << err;
    EXPECT_EQ(out, "") << "no terminal named";
    EXPECT_EQ(err, "ombrix-board: " + pgm.string() + ": " + c.entry + c.says + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ReplayRefusesEntry,
    ::testing::Values(
        BadEntry{"directory", "a.pgm", "dir", " is a directory, not a file"},
        BadEntry{"fifo", "b.pgm", "fifo", " is not a regular file"},
        BadEntry{"link_to_dev_zero", "c.pgm", "link:/dev/zero", " is not a regular file"},
        BadEntry{"link_to_dev_tty", "c.pgm", "link:/dev/tty", " is not a regular file"},
        BadEntry{"dangling_link", "d.pgm", "link:nowhere.pgm", ": No such file or directory"},
        BadEntry{"one_gigabyte", "e.pgm", "size:1073741824",
                 " is 1073741824 bytes, more than an 80 x 60 16-bit PGM file can be"},
        // netpbm reads "8 x 0" nowhere: the zeros lead.
        BadEntry{"wrong_size_with_leading_zeros", "f.pgm", "pgm:P5\n0000000081 60\n65535\n", " is 81 x 60, not 80 x 60"},
        BadEntry{"number_too_large", "f.pgm", "pgm:P5\n99999999999 60\n65535\n", " has a number too large in its header"},
        // One whitespace byte ends the header: the LF would be the first value.
        BadEntry{"cr_lf_after_maxval", "g.pgm", "pgm:P5\r\n80 60\r\n65535\r\n",
                 " has CR LF after maxval, where a PGM header ends with one byte (the LF would be a value)"},
        BadEntry{"comment_after_the_header", "h.pgm", "pgm:P5\n80 60\n65535\n# too late\n", " has bytes after its values"},
        BadEntry{"zeros", "i.pgm", "size:5000", " is not a binary PGM file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A baseline TIFF of `pages` 80 x 60 pages made quickly: every page's
// directory points at one strip of Pattern(0), but the last one's at a strip
// of Pattern(1).
void WriteManyPages(const fs::path& path, std::size_t pages) {
    std::string out = std::string("II*\0", 4) + std::string(4, '\0');
    const auto put16 = [&](std::uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    std::uint32_t strips[2];
    for (int k = 0; k < 2; ++k) {
        strips[k] = static_cast<std::uint32_t>(out.size());
        for (std::uint16_t v : Pattern(k)) put16(v);
    }
    const std::uint32_t first = static_cast<std::uint32_t>(out.size());
    out.replace(4, 4, std::string{static_cast<char>(first & 0xFF), static_cast<char>(first >> 8 & 0xFF),
                                  static_cast<char>(first >> 16 & 0xFF), static_cast<char>(first >> 24)});
    constexpr std::uint32_t kEntries = 9;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::uint32_t next = static_cast<std::uint32_t>(out.size() + 2 + 12 * kEntries + 4);
        put16(kEntries);
        const std::uint32_t strip = strips[page + 1 == pages ? 1 : 0];
        const std::uint32_t entries[kEntries][4] = {{256, 3, 1, 80}, {257, 3, 1, 60}, {258, 3, 1, 16},
                                                    {259, 3, 1, 1},  {262, 3, 1, 1},  {273, 4, 1, strip},
                                                    {277, 3, 1, 1},  {278, 3, 1, 60}, {279, 4, 1, 9600}};
        for (const auto& e : entries) put16(e[0]), put16(e[1]), put32(e[2]), put32(e[3]);
        put32(page + 1 == pages ? 0 : next);
    }
    std::ofstream(path, std::ios::binary) << out;
}

// Recordings longer than 100 000 pages are served too, page by page: the
// last page is where it belongs, and the board serves the file.
TEST_F(Replay, ServesARecordingOfMoreThanAHundredThousandPages) {
    constexpr std::size_t kPages = 100'003;
    const fs::path big = dir / "big.tif";
    WriteManyPages(big, kPages);
    std::string error;
    std::shared_ptr<const BoardRecording> recording;
    ASSERT_TRUE(OpenReplay(big.string(), recording, error)) << error;
    ASSERT_EQ(recording->Pages(), kPages);
    FrameBuffer wbuf{};
    ASSERT_TRUE(recording->ReadPage(kPages - 1, wbuf, error)) << error;
    EXPECT_EQ(PixelsOf(wbuf), Pattern(1));
    ASSERT_TRUE(recording->ReadPage(kPages - 2, wbuf, error)) << error;
    EXPECT_EQ(PixelsOf(wbuf), Pattern(0));

    auto replay = StartReplay(big, "com7");
    ASSERT_EQ(Run(kCapture, {"--port", "7", "--frames", "2", "--format", "pgm16", "--out", (dir / "pgm").string()}), 0)
        << err;
    EXPECT_EQ(ReadPgm(dir / "pgm" / PgmName(2)), Pattern(0));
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
    recordinghold::AddPagesRefusingASecond(first, path, MakeBoardFrame(0, BoardOptions{}), 2);
    if (HasFatalFailure()) return;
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
    std::vector<FrameBuffer> recorded(2);
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        const Pixels p = Pattern(static_cast<int>(k));
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                recorded[k][static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)] =
                    p[static_cast<std::size_t>(y * kFrameWidth + x)];
    }
    BoardOptions o;
    o.replay = std::make_shared<PagesInMemory>(std::move(recorded));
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

// A page that can no longer be read when its turn comes (the file cut short
// after the check) ends the serving with the reason; no wrong picture goes out.
TEST_F(Replay, APageThatCanNoLongerBeReadEndsTheServing) {
    const fs::path path = dir / "shrinking.tif";
    std::string error;
    {
        TiffRecording recording;
        ASSERT_TRUE(recording.Open(path.string(), error)) << error;
        for (std::uint64_t i = 0; i < 3; ++i)
            ASSERT_TRUE(recording.Add(MakeBoardFrame(i, BoardOptions{}), "Max= 1, Min= 0", std::chrono::system_clock::now(), error))
                << error;
    }
    BoardOptions o = Unpaced();
    o.fault = BoardFault::None;
    ASSERT_TRUE(OpenReplay(path.string(), o.replay, error)) << error;
    const std::vector<std::size_t> ifds = DirectoryOffsets(ReadAll(path));
    ASSERT_EQ(ifds.size(), 3u);
    fs::resize_file(path, ifds[2] - 4000);  // into page 3's pixels

    StartSimBoard(o, "com8");
    EXPECT_EQ(Run(kCapture, {"--port", "8", "--frames", "3", "--format", "pgm16", "--out", (dir / "pgm").string()}), 1);
    EXPECT_EQ(Lines(out).size(), 2u);
    EXPECT_TRUE(board->HungUp());
    EXPECT_EQ(board->Failure(), path.string() + ": page 3: its directory can no longer be read");
    EXPECT_EQ(board->SentFrames().size(), 2u);
}

enum class Made { Text, Empty, Pillow, OursCut, OursStripPastEnd, PgmDirectory, EmptyDirectory };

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
    case Made::OursStripPastEnd: {
        // Page 1's pixels said to lie a gigabyte into a file of 10 kB.
        TiffRecording recording;
        ASSERT_TRUE(recording.Open(path.string(), error)) << error;
        ASSERT_TRUE(recording.Add(MakeBoardFrame(0, BoardOptions{}), "Max= 1, Min= 0", std::chrono::system_clock::now(), error))
            << error;
        std::string tiff = ReadAll(path);
        const std::size_t ifd = DirectoryOffsets(tiff).at(0);
        bool patched = false;
        for (std::size_t at = ifd + 2; at + 12 <= tiff.size() && !patched; at += 12) {
            if (static_cast<unsigned char>(tiff[at]) == (273 & 0xFF) && static_cast<unsigned char>(tiff[at + 1]) == (273 >> 8)) {
                tiff.replace(at + 8, 4, std::string("\x00\xCA\x9A\x3B", 4));  // 1000000000
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << tiff;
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
                      // libtiff would say "got 18446744072709561338 bytes".
                      BadCase{"pixels_past_the_end", Made::OursStripPastEnd, "",
                              "page 1 has pixels past the end of the file (cut off)\n"},
                      BadCase{"pgm_eight_bit", Made::PgmDirectory, "",
                              "frame-00001.pgm has maxval 255, not 65535 (16-bit)"},
                      BadCase{"empty_directory", Made::EmptyDirectory, "", "no .pgm files in the directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
