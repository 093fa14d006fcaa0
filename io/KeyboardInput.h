#pragma once
// The user's ways to stop playback from the console: the Escape key on standard input, and the
// signals of Ctrl-C, Ctrl-\, a closed terminal or a termination request.
//
// While it exists, a terminal on the input is switched to non-canonical input without echo, so
// keys arrive at once and are not printed; signal keys keep working. The first stop signal only
// raises a flag that quitRequested() reports, so that playback ends as at Escape; a second one
// restores the terminal and ends the process at once. After a suspension (Ctrl-Z) the shell
// has its own settings back on the terminal: on continuing in the foreground they are switched
// again, and in the background the input is left alone. A broken pipe on the output is ignored.
// The terminal settings and the previous signal handlers are restored on destruction. Only one
// KeyboardInput may exist at a time.
#include <termios.h>

#include <csignal>
#include <cstdint>

#include "io/EscapeDetector.h"

class KeyboardInput {
public:
    explicit KeyboardInput(int fd = 0);
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;
    ~KeyboardInput();

    // Reads whatever input has arrived, without waiting. True once Escape has been pressed or a
    // stop signal has come; it stays true.
    bool quitRequested();

    // Whether the input is a terminal that has been switched to single-key input.
    bool keysRaw() const { return raw; }

private:
    static constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr int kSignalCount = sizeof(kStopSignals) / sizeof(kStopSignals[0]);

    void readAvailable(std::int64_t nowMs);

    int fd;
    bool reading = true;  // false at the end of the input, or when it cannot be read
    bool raw = false;
    bool escaped = false;
    termios saved{};
    EscapeDetector detector;
    struct sigaction previous[kSignalCount] = {};
    struct sigaction previousContinue {};
    struct sigaction previousPipe {};
};
