#include "io/KeyboardInput.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

std::atomic<bool> stopSignalled{false};
// What a second stop signal restores before it ends the process, and what continuing after a
// suspension sets again: the terminal, once terminalSaved and terminalKeys hold its settings
// (-1 while nothing is to be restored).
std::atomic<int> terminalFd{-1};
termios terminalSaved{};
termios terminalKeys{};

bool inForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void onStopSignal(int signal) {
    if (!stopSignalled.exchange(true)) return;
    const int fd = terminalFd.load();
    if (fd >= 0 && inForeground(fd)) tcsetattr(fd, TCSANOW, &terminalSaved);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void onContinue(int) {
    const int savedErrno = errno;
    const int fd = terminalFd.load();
    if (fd >= 0 && inForeground(fd)) tcsetattr(fd, TCSANOW, &terminalKeys);
    errno = savedErrno;
}

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

KeyboardInput::KeyboardInput(int fd) : fd(fd) {
    stopSignalled = false;
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &stop, &previous[i]);
    struct sigaction continued {};
    continued.sa_handler = onContinue;
    sigemptyset(&continued.sa_mask);
    continued.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &continued, &previousContinue);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);

    if (!isatty(fd)) return;
    // A process in the background would be stopped for touching the terminal.
    if (!inForeground(fd) || tcgetattr(fd, &saved) != 0) {
        reading = false;
        return;
    }
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_lflag |= ISIG;
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    terminalSaved = saved;
    terminalKeys = keys;
    terminalFd = fd;
    if (tcsetattr(fd, TCSANOW, &keys) == 0) {
        raw = true;
    } else {
        terminalFd = -1;
        reading = false;
    }
}

KeyboardInput::~KeyboardInput() {
    terminalFd = -1;
    // In the background the shell has put its own settings back already.
    if (raw && inForeground(fd)) tcsetattr(fd, TCSANOW, &saved);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGCONT, &previousContinue, nullptr);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
}

bool KeyboardInput::quitRequested() {
    if (!escaped && !stopSignalled) {
        const std::int64_t now = nowMilliseconds();
        if (reading) readAvailable(now);
        if (detector.loneEscape(now)) escaped = true;
    }
    return escaped || stopSignalled;
}

void KeyboardInput::readAvailable(std::int64_t nowMs) {
    if (raw && !inForeground(fd)) return;  // continued in the background: the keys are not ours
    // Bounded, so that an endless stream on the input cannot hold up the caller.
    constexpr int kMaxReads = 16;
    for (int i = 0; i < kMaxReads; ++i) {
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, 0);
        if (ready == 0 || (ready < 0 && errno == EINTR)) return;
        if (ready < 0 || (input.revents & POLLNVAL) != 0) {
            reading = false;
            return;
        }
        std::uint8_t bytes[64];
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count < 0) {
            if (errno != EINTR && errno != EAGAIN) reading = false;
            return;
        }
        if (count == 0) {
            reading = false;
            if (detector.loneEscapeAtEnd()) escaped = true;
            return;
        }
        for (ssize_t k = 0; k < count; ++k) detector.feed(bytes[k], nowMs);
    }
}
