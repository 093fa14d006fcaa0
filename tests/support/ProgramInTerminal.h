#pragma once
// A program run in a pseudo-terminal as a user runs it, for tests of keys, signals and output.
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
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

// A program on the slave side of a pseudo-terminal, as its controlling terminal and its
// standard input, output and error; its audio goes to SDL's disk driver.
class ProgramInTerminal {
public:
    ProgramInTerminal(std::vector<std::string> arguments, const std::string& audioFile) {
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
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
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
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ProgramInTerminal() {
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end || !running()) return done();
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
        const auto start = std::chrono::steady_clock::now();
        readUntil([&] { return !running(); }, milliseconds);
        drain(50);  // what it wrote last
        if (running()) return -1.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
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
