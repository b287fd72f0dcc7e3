// COM names: which names open a port, and which file each can reach.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/comm/comm_driver.h"
#include "platform/comm/comm_names.h"
#include "tests/comm/pty_fixture.h"

namespace {

struct NameCase {
    const wchar_t* name;
    unsigned number;  // 0: refused
};

const NameCase kNames[] = {
    {L"COM1", 1},
    {L"com7", 7},
    {L"CoM9", 9},
    {L"\\\\.\\COM12", 12},
    {L"\\\\.\\com3", 3},
    {L"COM10", 10},
    {L"COM99", 99},
    {L"COM100", 100},
    {L"COM256", 256},
    {L"\\\\.\\COM256", 256},
    {L"", 0},
    {L"COM", 0},
    {L"\\\\.\\COM", 0},
    {L"COM0", 0},
    {L"COM01", 0},
    {L"COM007", 0},
    {L"COM257", 0},
    {L"COM1000", 0},
    {L"COM4294967297", 0},
    {L"COM-1", 0},
    {L"COM+1", 0},
    {L" COM1", 0},
    {L"COM1 ", 0},
    {L"COM1:", 0},
    {L"\\\\.\\ 7", 0},
    {L"\\\\.\\COMCOM1", 0},
    {L"COMCOM1", 0},
    {L"\\\\.\\COM1x", 0},
    {L"\\\\.\\\\\\.\\COM1", 0},
    {L"\\\\?\\COM1", 0},
    {L"//./COM1", 0},
    {L"\\\\.COM1", 0},
    {L"COM1/../../etc/passwd", 0},
    {L"../COM1", 0},
    {L"/dev/ttyS0", 0},
    {L"COM/1", 0},
    {L"C0M1", 0},
    {L"LPT1", 0},
    {L"COM\x0661", 0},  // an Arabic-Indic digit one
    {L"\xFF23OM1", 0},  // a full-width C
    {L"COM1\n", 0},
};

TEST(ComNames, ParserTable) {
    std::wstring longName = L"COM" + std::wstring(5000, L'1');
    EXPECT_FALSE(comm::ParseComName(longName).has_value()) << "very long name";
    std::wstring withNul(L"COM1\0" L"2", 6);
    EXPECT_FALSE(comm::ParseComName(withNul).has_value()) << "embedded NUL";

    for (const NameCase& c : kNames) {
        const std::optional<unsigned> n = comm::ParseComName(c.name);
        if (c.number == 0) {
            EXPECT_FALSE(n.has_value()) << "accepted: " << testing::PrintToString(std::wstring(c.name));
        } else {
            ASSERT_TRUE(n.has_value()) << "refused: " << testing::PrintToString(std::wstring(c.name));
            EXPECT_EQ(*n, c.number);
        }
    }
}

// Records every path the serial layer tries to open, and opens none.
class RecordingDriver : public comm::ForwardingDriver {
public:
    int Open(const std::string& path) override {
        opened.push_back(path);
        return -1;
    }
    std::vector<std::string> opened;
};

TEST(ComNames, RefusedNamesOpenNothingAndAcceptedOnesOnlyTheirDevice) {
    ptytest::DosDevices dev;
    RecordingDriver recorder;
    comm::ScopedDriver scope(recorder);

    for (const NameCase& c : kNames) {
        recorder.opened.clear();
        HANDLE h = CreateFileW(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (c.number == 0) {
            EXPECT_TRUE(recorder.opened.empty()) << testing::PrintToString(std::wstring(c.name));
        } else {
            // No entry in the directory: the long-standing default.
            ASSERT_EQ(recorder.opened.size(), 1u);
            EXPECT_EQ(recorder.opened[0], "/dev/ttyS" + std::to_string(c.number - 1));
        }
    }
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(recorder.opened.empty());
}

TEST(ComNames, EveryNumberLeadsIntoTheDeviceDirectoryOrTtyS) {
    ptytest::DosDevices dev;
    for (unsigned n = 1; n <= 256; n += 5) ASSERT_TRUE(dev.Link(n, "/dev/null"));
    const std::regex ttyS("/dev/ttyS[0-9]+");
    for (unsigned n = 1; n <= comm::kMaxComNumber; ++n) {
        const std::string path = comm::ComDevicePath(n);
        const bool inDir = path == dev.Dir() + "/com" + std::to_string(n);
        EXPECT_TRUE(inDir || std::regex_match(path, ttyS)) << path;
        EXPECT_EQ(inDir, (n - 1) % 5 == 0) << path;
    }
    EXPECT_EQ(comm::ComDevicePath(0), "");
    EXPECT_EQ(comm::ComDevicePath(257), "");
}

// Environment variables set for one test and put back afterwards.
class EnvGuard {
public:
    void Set(const char* name, const char* value) {
        Save(name);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }

private:
    void Save(const char* name) {
        const char* v = std::getenv(name);
        m_saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

TEST(ComNames, DeviceDirectoryLookupOrder) {
    struct Case {
        const char* dosdevices;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/d", "/x", "/h", "/d"},
        {nullptr, "/x", "/h", "/x/ombrix/dosdevices"},
        {"", "/x", "/h", "/x/ombrix/dosdevices"},
        {nullptr, nullptr, "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, "", "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, "relative", "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.Set("OMBRIX_DOSDEVICES", c.dosdevices);
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        EXPECT_EQ(comm::DosDevicesDir(), c.expected);
    }
}

TEST(ComNames, EntryThatIsNotATerminalFails) {
    ptytest::DosDevices dev;
    const std::string file = dev.Dir() + "/plain-file";
    std::ofstream(file) << "not a terminal";
    ASSERT_TRUE(dev.Link(4, file));
    ASSERT_TRUE(dev.Link(5, "/dev/null"));  // a character device, but no terminal
    ASSERT_TRUE(dev.Link(6, dev.Dir()));    // a directory
    const std::string fifo = dev.Dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(dev.Link(7, fifo));
    ASSERT_TRUE(dev.Link(8, dev.Dir() + "/nothing-here"));  // dangling: must not fall back to ttyS7

    for (const wchar_t* name : {L"COM4", L"COM5", L"COM6", L"COM7", L"COM8"}) {
        EXPECT_EQ(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << testing::PrintToString(std::wstring(name));
    }
    EXPECT_EQ(comm::ComDevicePath(8), dev.Dir() + "/com8");
}

TEST(ComNames, EntryLeadingToAPseudoTerminalOpensInBothForms) {
    ptytest::PtyPort port(12);
    ASSERT_TRUE(port.Ok());
    for (const wchar_t* name : {L"\\\\.\\COM12", L"com12"}) {
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << testing::PrintToString(std::wstring(name));
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(CloseHandle(h));
    }
}

}  // namespace
