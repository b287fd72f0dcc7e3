// How long the renderer takes for one frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "camera/Render.h"

namespace {

// Times RenderFrame on one synthetic frame, built before the timed loop and rendered into the same
// image on each iteration.
FrameBuffer SpreadFrame() {
    FrameBuffer f{};
    // Pixels stay between 500 and 5231 (500 + 79*40 + 59*25 + 96 at most), so the 16-bit cast
    // loses nothing; the header words stay zero.
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            f[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)] =
                static_cast<std::uint16_t>(500 + x * 40 + y * 25 + (x * 7919 + y * 104729) % 97);
    return f;
}

void BM_RenderFrame(benchmark::State& state) {
    const FrameBuffer wbuf = SpreadFrame();
    RgbImage pic;
    for (auto _ : state) {
        MinMax mm = RenderFrame(wbuf, pic, kFixedColourMap);
        // Nothing else reads the results, so without these the compiler could drop the rendering
        // being timed.
        benchmark::DoNotOptimize(mm);
        benchmark::DoNotOptimize(pic);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderFrame);

}  // namespace
