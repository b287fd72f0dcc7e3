// Fuzzes the command lines of ombrix-capture and ombrix-port: any argument
// list parses without harm, to a known outcome, into values within bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/comm/comm_names.h"
#include "tools/capture/Options.h"
#include "tools/port/Arguments.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The option name an argument stands for: "--scale=3" is --scale.
std::string OptionName(const std::string& arg) {
    const auto eq = arg.find('=');
    return StartsWith(arg, "--") && eq != std::string::npos ? arg.substr(0, eq) : arg;
}

struct Parsed {
    int status;
    CaptureOptions options;
    std::string out;
    std::string err;
};

Parsed ParseCapture(const std::vector<std::string>& args) {
    std::vector<std::string> store{"ombrix-capture"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);

    Parsed p{};
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    if (out == nullptr || err == nullptr) std::abort();
    p.status = ParseCaptureOptions(static_cast<int>(store.size()), argv.data(), p.options, out, err);
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return p;
}

bool Same(const CaptureOptions& a, const CaptureOptions& b) {
    return a.port == b.port && a.frames == b.frames && a.out == b.out && a.pgm16 == b.pgm16 && a.scale == b.scale;
}

void CheckCapture(const std::vector<std::string>& args) {
    const Parsed p = ParseCapture(args);
    Check(p.status == 0 || p.status == -1 || p.status == 2, "capture: status is 0, -1 or 2");
    const std::string usage = "usage: ombrix-capture --port N";
    if (p.status == -1) {
        Check(StartsWith(p.out, usage) && p.err.empty(), "capture: help goes to stdout alone");
        bool asked = false;
        for (const auto& a : args) asked = asked || OptionName(a) == "--help" || OptionName(a) == "-h";
        Check(asked, "capture: help only when asked for");
        return;
    }
    if (p.status == 2) {
        Check(p.out.empty() && StartsWith(p.err, "ombrix-capture: ") && p.err.find(usage) != std::string::npos,
              "capture: a refusal says why and shows the usage on stderr");
        return;
    }
    Check(p.out.empty() && p.err.empty(), "capture: good options print nothing");

    const CaptureOptions& o = p.options;
    Check(o.frames >= 0 && o.frames <= kMostFrames, "capture: frames in range");
    Check(o.scale >= 1 && o.scale <= kMostScale, "capture: scale in range");
    Check(!o.pgm16 || o.scale == 1, "capture: no scale with pgm16");
    Check(!o.out || !o.out->empty(), "capture: --out is never empty");

    // The port text is exactly one that was given.
    bool given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        given = given || args[i] == "--port=" + o.port || (args[i] == "--port" && i + 1 < args.size() && args[i + 1] == o.port);
    }
    Check(given, "capture: the port text is one given");

    // Written out plainly, the options parse to themselves.
    std::vector<std::string> plain = {"--port", o.port};
    if (o.frames > 0) plain.insert(plain.end(), {"--frames", std::to_string(o.frames)});
    if (o.out) plain.insert(plain.end(), {"--out", *o.out});
    if (o.pgm16) plain.insert(plain.end(), {"--format", "pgm16"});
    if (o.scale != 1) plain.insert(plain.end(), {"--scale", std::to_string(o.scale)});
    const Parsed again = ParseCapture(plain);
    Check(again.status == 0 && Same(again.options, o), "capture: the options written out parse to themselves");
}

void CheckComNumber(const std::string& text) {
    const auto n = ParseComNumber(text);
    if (!n) return;
    Check(*n >= 1 && *n <= comm::kMaxComNumber, "port: COM number in range");
    std::string lower;
    for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    const std::string digits = std::to_string(*n);
    Check(lower == digits || lower == "com" + digits, "port: the number is written N or COMN");
}

void CheckPort(const std::vector<std::string>& args) {
    const PortCommand c = ReadPortCommand(args);
    using Kind = PortCommand::Kind;
    const std::string first = args.empty() ? "" : args[0];
    switch (c.kind) {
    case Kind::Help:
        Check(args.size() == 1 && (first == "--help" || first == "-h" || first == "help"), "port: help");
        break;
    case Kind::List: Check(args.size() == 1 && first == "list", "port: list"); break;
    case Kind::Assign:
        Check(args.size() == 3 && first == "assign" && c.number == args[1] && c.device == args[2], "port: assign");
        break;
    case Kind::Unassign:
        Check(args.size() == 2 && first == "unassign" && c.number == args[1] && c.device.empty(), "port: unassign");
        break;
    case Kind::Usage:
        Check(!(args.size() == 1 && (first == "list" || first == "help")) && !(args.size() == 3 && first == "assign") &&
                  !(args.size() == 2 && first == "unassign"),
              "port: usage only for what is no command");
        break;
    }
    for (const auto& a : args) CheckComNumber(a);
}

}  // namespace

// The input is the argument list, the arguments separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    if (size > 0) args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    if (args.size() > 64) return 0;
    CheckCapture(args);
    CheckPort(args);
    return 0;
}
