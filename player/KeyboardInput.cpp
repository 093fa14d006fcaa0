/*
 * Tells a polling caller when to quit, either because Escape was pressed or because a stop signal
 * came. The constructor installs the signal handlers and makes a foreground terminal deliver
 * single keys; each quitRequested() then reads what has arrived and passes it to the detector, and
 * the destructor puts everything back. The handler works on state shared by the whole file, so
 * only one object should exist at a time.
 */
#include "player/KeyboardInput.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

std::atomic<bool> stopSignalled{false};
// What a second stop signal restores before it ends the process: the terminal, once
// terminalSaved holds its settings (-1 while nothing is to be restored).
std::atomic<int> terminalFd{-1};
termios terminalSaved{};

void onStopSignal(int signal) {
    // The first signal only sets the flag, which leaves the caller time to end in order; a later
    // one finds it set and goes on to end the process.
    if (!stopSignalled.exchange(true)) return;
    const int fd = terminalFd.load();
    if (fd >= 0) tcsetattr(fd, TCSANOW, &terminalSaved);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so the raised one takes its default action
    // once this returns.
    raise(signal);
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
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &stop, &previous[i]);

    if (!isatty(fd)) return;
    // A process in the background would be stopped for touching the terminal.
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
        reading = false;
        return;
    }
    termios keys = saved;
    // Without ICANON a key arrives without waiting for Enter; ISIG keeps Ctrl-C a signal instead
    // of a byte.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_lflag |= ISIG;
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // The settings are stored before the descriptor is published, and both before the terminal
    // changes, so the handler never restores from an unfilled copy.
    terminalSaved = saved;
    terminalFd = fd;
    if (tcsetattr(fd, TCSANOW, &keys) == 0) {
        raw = true;
    } else {
        terminalFd = -1;
        reading = false;
    }
}

KeyboardInput::~KeyboardInput() {
    if (raw) tcsetattr(fd, TCSANOW, &saved);
    terminalFd = -1;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
}

bool KeyboardInput::quitRequested() {
    if (!escaped && !stopSignalled) {
        const std::int64_t now = nowMilliseconds();
        if (reading) readAvailable(now);
        // Asked even when no byte came, because an Escape byte also begins the sequences of arrow
        // and other keys.
        if (detector.loneEscape(now)) escaped = true;
    }
    return escaped || stopSignalled;
}

void KeyboardInput::readAvailable(std::int64_t nowMs) {
    // Bounded, so that an endless stream on the input cannot hold up the caller.
    constexpr int kMaxReads = 16;
    for (int i = 0; i < kMaxReads; ++i) {
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, 0);
        // poll is not resumed after a signal despite SA_RESTART, so EINTR just ends this round.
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
        // Zero bytes after poll reported the input ready means its end: nothing can follow a
        // pending Escape any more.
        if (count == 0) {
            reading = false;
            if (detector.loneEscapeAtEnd()) escaped = true;
            return;
        }
        for (ssize_t k = 0; k < count; ++k) detector.feed(bytes[k], nowMs);
    }
}
