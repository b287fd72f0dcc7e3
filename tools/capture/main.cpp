// ombrix-capture: the preview without a window, frames to files and read-out lines to stdout.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "camera/PreviewLoop.h"
#include "camera/Render.h"
#include "camera/SerialConnection.h"
#include "platform/comm/watched_port.h"
#include "tools/capture/Endings.h"
#include "tools/capture/FrameWriter.h"
#include "files/ImageFiles.h"
#include "tools/capture/Options.h"
#include "files/OutputFile.h"
#include "files/TiffRecording.h"
#include "tools/common/ProgramArguments.h"

namespace {

// Names are UTF-8 on every system; a path made from a plain string would
// read it in Windows' code page of the moment.
std::filesystem::path PathOf(const std::string& name) { return std::u8string(name.begin(), name.end()); }

std::string FramePath(const std::string& dir, long n, bool pgm16) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05ld.%s", n, pgm16 ? "pgm" : "png");
    const std::u8string path = (PathOf(dir) / name).u8string();
    return std::string(path.begin(), path.end());
}

// A reader that has gone (`| head`) has taken all it wanted: that is a stop,
// not a fault. Any other failure to write the line is.
bool WriteLine(const std::string& line, std::string& error) {
    errno = 0;
    if (std::fputs((line + "\n").c_str(), stdout) != EOF && std::fflush(stdout) == 0) return true;
    if (!ReaderHasGone()) error = std::string("standard output: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// The frame count and rate on a terminal, redrawn in place. It is wiped
// before anything else is written, so that a read-out line or a message
// never lands glued to its end, and at the end. Wiped with spaces rather than
// an escape sequence: every terminal knows those.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : m_shown(shown) {}

    void Draw(long frames, double fps) {
        if (!m_shown) return;
        char text[64];
        const int n = std::snprintf(text, sizeof text, "frame %ld  %.2f fps", frames, fps);
        if (n <= 0) return;
        Erase();
        std::fprintf(stderr, "\r%s", text);
        m_width = static_cast<std::size_t>(n);
    }

    void Erase() {
        if (m_width == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(m_width, ' ').c_str());
        m_width = 0;
    }

private:
    bool m_shown;
    std::size_t m_width = 0;  // what is on the line now
};

}  // namespace

int main(int argc, char** argv) {
    // Whole lines to standard output, each flushed as it is complete
    // (WriteLine). Left to itself, Windows' runtime writes to a character
    // device unbuffered, one call (under Wine a round trip through the server)
    // per character.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    cli::ProgramArguments args(argc, argv);
    CaptureOptions o;
    if (const auto end = ParseCaptureOptions(args.Count(), args.Values(), o)) return *end;

    // The output is this run's alone from here to the end, and taken before
    // the port is opened: a refused one changes nothing.
    TiffRecording recording;
    OutputHold folderHeld;
    if (o.out) {
        std::string error;
        const bool ready = o.tiff16 ? recording.Begin(*o.out, error)
                                    : MakeFolder(*o.out, error) && folderHeld.HoldFolder(*o.out, error);
        if (!ready) {
            std::fprintf(stderr, "ombrix-capture: %s\n", error.c_str());
            return 1;
        }
    }

    // Before the open: from the moment the port is changed, every ending puts it back.
    GuardPortEndings();
    std::string status;
    SerialConnection port([&](const std::string& text) { status = text; }, nullptr, comm::WatchPort);
    port.OpenFromText(o.port);
    if (!port.IsOpen()) {
        std::fprintf(stderr, "%s\n", status.c_str());
        return 1;
    }

    ProgressLine progress(isatty(STDERR_FILENO) == 1);
    const auto started = std::chrono::steady_clock::now();

    PreviewLoop loop;
    RgbImage pic;
    long drawn = 0;
    std::string writeError;
    // Files are made, encoded and written beside the link, each frame's file
    // made and checked before a byte goes into it: making a file can take a
    // busy disk longer than the link may wait between frames. The making has
    // a thread of its own, so that it overlaps the encoding of the frame
    // before. A refused name ends the run at the link's next look: a frame's
    // line is not written once an earlier frame's file has failed.
    FrameWriter writer;
    FrameWriter maker;
    auto failed = [&] { return maker.Failed() || writer.Failed(); };

    PreviewLoop::Hooks hooks;
    // The frame in flight is received whole and dropped, so the board is not
    // left in the middle of a frame.
    hooks.dispatch = [&] {
        if (g_interrupted) loop.RequestStop();
        if (failed()) loop.Abort();
    };
    hooks.draw = [&](const FrameBuffer& wbuf) {
        if (failed()) {
            loop.Abort();
            return;
        }
        const MinMax mm = RenderFrame(wbuf, pic, kFixedColourMap);
        ++drawn;
        // The read-out line goes out beside the link too, before the frame's
        // file is made: under Wine one line on standard output costs well over
        // a millisecond, all of it between the frame's last byte and the next
        // request. The progress line is drawn there as well, so the two never
        // cross on a terminal.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        FrameWriter::Job show = [&progress, line = FormatMinMax(mm), frames = drawn,
                                 fps = seconds > 0 ? drawn / seconds : 0.0](std::string& error) {
            progress.Erase();
            if (!WriteLine(line, error)) return false;
            progress.Draw(frames, fps);
            return true;
        };
        if (!maker.Submit(std::move(show))) {
            loop.Abort();
            return;
        }
        if (o.out && o.tiff16) {
            if (!recording.Add(wbuf, FormatMinMax(mm), std::chrono::system_clock::now(), writeError)) loop.Abort();
        } else if (o.out) {
            // A file that is made but never written (a later failure drops
            // its job) goes with its FrameFile.
            FrameWriter::Job make = [&writer, path = FramePath(*o.out, drawn, o.pgm16), wbuf, pic, pgm16 = o.pgm16,
                                     scale = o.scale](std::string& error) {
                auto file = std::make_shared<FrameFile>();
                if (!OpenFrameFile(path, *file, error)) return false;
                FrameWriter::Job write;
                if (pgm16)
                    write = [file, wbuf](std::string& e) { return WritePgm16(*file, wbuf, e); };
                else
                    write = [file, pic, scale](std::string& e) { return WritePng(*file, pic, scale, e); };
                // Refused only once the writer has failed: its reason is the run's.
                return writer.Submit(std::move(write));
            };
            if (!maker.Submit(std::move(make))) {
                loop.Abort();
                return;
            }
        }
        if ((o.frames > 0 && drawn >= o.frames) || g_interrupted) loop.Abort();
    };

    const PreviewEnd end = loop.Run(port, hooks);
    // The maker first: it may still be handing files to the writer. A
    // writer's failure is of an earlier frame than the maker's.
    std::string makeError, jobError;
    const bool made = maker.Finish(makeError);
    if (!writer.Finish(jobError) && writeError.empty()) writeError = jobError;
    if (!made && writeError.empty()) writeError = makeError;
    progress.Erase();
    port.CloseSilently();
    // An ending that wanted the run over at once ends the process here: after
    // the writer, with the port put back.
    FinishEnding();

    if (!writeError.empty()) {
        std::fprintf(stderr, "ombrix-capture: %s\n", writeError.c_str());
        return 1;
    }
    if (end == PreviewEnd::Failure) {
        std::fprintf(stderr, "%s\n", PreviewEndText(end));
        return 1;
    }
    return 0;
}
