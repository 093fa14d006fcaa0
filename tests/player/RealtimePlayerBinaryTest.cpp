// The player binary in real-time mode, run in a pseudo-terminal as a user runs it: keys, signals,
// the terminal's settings afterwards, and the message when there is no audio output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramInTerminal.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPlayer = SONGSYNTH_EXECUTABLE;
const std::string kBanner = "Player activated. Press ESC to quit.";

// The player in a pseudo-terminal, its audio going to SDL's disk driver.
struct PlayerInTerminal : ProgramInTerminal {
    explicit PlayerInTerminal(const std::string& audioFile)
        : ProgramInTerminal({kPlayer}, audioFile) {}
};

constexpr tcflag_t kKeyModes = ICANON | ECHO | ISIG;

}  // namespace

TEST(RealtimePlayerBinary, EscapeCtrlCAndTerminationStopCleanlyButOtherKeysDoNot) {
    const struct {
        const char* name;
        std::function<void(PlayerInTerminal&)> stop;
    } cases[] = {
        {"Escape", [](PlayerInTerminal& p) { p.type("\x1b"); }},
        {"Ctrl-C", [](PlayerInTerminal& p) { p.type("\x03"); }},
        {"SIGTERM", [](PlayerInTerminal& p) { kill(p.pid, SIGTERM); }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerInTerminal player(dir / "device.raw");
        ASSERT_TRUE(player.started());
        ASSERT_EQ(player.before.c_lflag & kKeyModes, kKeyModes);
        ASSERT_TRUE(player.readUntil(
            [&] { return player.output.find(kBanner) != std::string::npos; }, 30000))
            << player.output;
        ASSERT_TRUE(player.readUntil(
            [&] { return player.output.find("\r 0:00.00") != std::string::npos; }, 2000))
            << player.output;

        // While playing, keys arrive one by one without echo; Ctrl-C still makes a signal.
        EXPECT_EQ(player.terminal().c_lflag & kKeyModes, static_cast<tcflag_t>(ISIG));
        // Suspended, the shell puts its own settings back; continued, the player takes keys again.
        kill(player.pid, SIGSTOP);
        player.readUntil([] { return false; }, 50);
        tcsetattr(player.slave, TCSANOW, &player.before);
        kill(player.pid, SIGCONT);
        EXPECT_TRUE(
            player.readUntil([&] { return (player.terminal().c_lflag & ICANON) == 0; }, 1000));
        for (const char* key : {"\x1b[A", "\x1bOB", "\x1b[15~", "\x1b[1;5C", "q"}) {
            player.type(key);
            player.readUntil([] { return false; }, 60);
        }
        player.readUntil([] { return false; }, 200);
        ASSERT_TRUE(player.running()) << "stopped by a key other than Escape:\n" << player.output;

        c.stop(player);
        const double stopMs = player.waitForExit(3000);
        ASSERT_GE(stopMs, 0.0) << "still playing:\n" << player.output;
        EXPECT_LT(stopMs, 1000.0);
        ASSERT_TRUE(WIFEXITED(player.status)) << "ended by signal " << WTERMSIG(player.status);
        EXPECT_EQ(WEXITSTATUS(player.status), 0) << player.output;
        // The output ends with a clock line and its end (the terminal turns "\n" into "\r\n"):
        // nothing was echoed.
        const std::string& out = player.output;
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
        const std::size_t line = out.rfind("\r ", out.size() - 2);
        ASSERT_NE(line, std::string::npos);
        int minutes = -1, seconds = -1, hundredths = -1, length = 0;
        EXPECT_EQ(std::sscanf(out.c_str() + line, "\r %d:%2d.%2d\r\n%n", &minutes, &seconds,
                              &hundredths, &length),
                  3);
        EXPECT_EQ(line + static_cast<std::size_t>(length), out.size()) << out.substr(line);
        const termios after = player.terminal();
        EXPECT_EQ(after.c_lflag, player.before.c_lflag);
        EXPECT_EQ(after.c_iflag, player.before.c_iflag);
        EXPECT_EQ(after.c_oflag, player.before.c_oflag);
        EXPECT_EQ(after.c_cc[VMIN], player.before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], player.before.c_cc[VTIME]);
        std::printf("[ measured ] %s: the player ended %.0f ms later\n", c.name, stopMs);
    }
}

TEST(RealtimePlayerBinary, WithoutAudioOutputOneLinePointsToWavExport) {
    TempDir dir;
    // A sanitizer build must not add its statistics to the output.
    const auto result = runCommand(
        "SDL_AUDIODRIVER=no_such_output LSAN_OPTIONS=\"${LSAN_OPTIONS:-}:print_suppressions=0\" '" +
            kPlayer + "'",
        dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find("audio"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("no_such_output"), std::string::npos) << result.err;  // SDL's reason
    EXPECT_NE(result.err.find("-w"), std::string::npos) << result.err;
}
