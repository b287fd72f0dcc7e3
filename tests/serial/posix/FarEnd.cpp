// The suite's transport on Linux: a pseudo-terminal linked as COMn in a device directory of the test's own.
#include "tests/serial/FarEnd.h"

#include <ctime>

#include "tests/comm/pty_fixture.h"

namespace serialtest {

namespace {

class PtyFarEnd final : public FarEnd {
public:
    unsigned Number() const override { return kNumber; }
    bool Send(const std::string& bytes) override { return m_port.pty().Send(bytes); }
    std::string Receive(std::size_t want, std::chrono::milliseconds limit) override {
        return m_port.pty().Receive(want, limit);
    }
    bool Ok() const { return m_port.Ok(); }

private:
    static constexpr unsigned kNumber = 3;
    ptytest::PtyPort m_port{kNumber};
};

}  // namespace

std::unique_ptr<FarEnd> HoldFarEnd(std::string& why) {
    auto end = std::make_unique<PtyFarEnd>();
    if (end->Ok()) return end;
    why = "no pseudo-terminal, or no device directory for it";
    return nullptr;
}

// Our own layer.
const SystemWays kSystemWays{.anyByteReadTakesWaitingBytesAtOnce = true};

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace serialtest
