// Where a Wayland compositor (Weston) shows its clients' windows, as its scene graph says.
#pragma once

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <utility>

namespace weston_test {

// Where a compositor started with --debug (as tests/Weston.h starts it) shows a client's top-level window: the
// corner of its surface on the output, as the compositor's scene graph (asked with weston-debug) says; nothing
// while it does not show it. The caller's environment names the compositor. Bounded: a compositor that does
// not answer shows nothing.
inline std::optional<std::pair<int, int>> PlacedAt(const std::string& westonDebug, long pid, unsigned surfaceId) {
    FILE* graph = popen(("timeout 10 " + westonDebug + " scene-graph 2>/dev/null").c_str(), "r");
    if (graph == nullptr) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, graph)) > 0;) text.append(chunk, n);
    pclose(graph);
    const std::regex view("\\(role xdg_toplevel, PID " + std::to_string(pid) + ", surface ID " +
                          std::to_string(surfaceId) + ",[^\\n]*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\)");
    std::smatch m;
    if (!std::regex_search(text, m, view)) return std::nullopt;
    return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
}

}  // namespace weston_test
