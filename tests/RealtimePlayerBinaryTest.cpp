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

#include "TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPlayer = SONGSYNTH_EXECUTABLE;
const std::string kBanner = "Player activated. Press ESC to quit.";

// The player on the slave side of a pseudo-terminal, as its controlling terminal and its
// standard input, output and error; the audio goes to SDL's disk driver.
class PlayerInTerminal {
public:
    explicit PlayerInTerminal(const std::string& audioFile) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave, &before);
        // A sanitizer build must not add its statistics to the output.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        std::vector<std::string> env = {
            "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audioFile,
            "LSAN_OPTIONS=" + std::string(lsan != nullptr ? lsan : "") + ":print_suppressions=0"};
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(kPlayer.c_str()), nullptr};
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            if (slave > 2) close(slave);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    ~PlayerInTerminal() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    bool started() const { return pid > 0; }

    // Collects the output until the predicate holds or the time is up; false on timeout or exit.
    bool readUntil(const std::function<bool()>& done, int milliseconds) {
        const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (Clock::now() >= end || !running()) return done();
            drain(10);
        }
        return true;
    }
    bool outputHas(const std::string& text) {
        return readUntil([&] { return output.find(text) != std::string::npos; }, 0);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool running() {
        if (exited) return false;
        if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return !exited;
    }
    // Waits for the process to end, reading its output; the time it took, or -1 on timeout.
    double waitForExit(int milliseconds) {
        const auto start = Clock::now();
        readUntil([&] { return !running(); }, milliseconds);
        drain(50);  // what it wrote last
        if (running()) return -1.0;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    termios terminal() const {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }

    std::string output;
    termios before{};
    pid_t pid = -1;
    int status = 0;
    bool exited = false;

    int slave = -1;

private:
    void drain(int milliseconds) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, milliseconds) <= 0) return;
        char buffer[4096];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count > 0) output.append(buffer, static_cast<std::size_t>(count));
    }

    int master = -1;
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
