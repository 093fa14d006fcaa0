#pragma once
// Tells the Escape key from the other keys that a terminal sends as escape sequences. Escape
// sends a lone ESC byte; arrow, function and editing keys send ESC '[' parameters final-byte
// (CSI) or ESC 'O' letter (SS3), and Alt+key sends ESC key. Since all begin with ESC, an ESC
// counts as the Escape key only when no further byte follows it within kLoneEscapeMilliseconds.
#include <cstdint>

class EscapeDetector {
public:
    static constexpr std::int64_t kLoneEscapeMilliseconds = 30;
    static constexpr std::uint8_t kEscape = 0x1B;

    // One input byte, received at nowMs.
    void feed(std::uint8_t byte, std::int64_t nowMs) {
        switch (state) {
            case State::Idle:
                break;
            case State::AfterEscape:
                if (byte == '[') {
                    state = State::Csi;
                    return;
                }
                if (byte == 'O') {
                    state = State::Ss3;
                    return;
                }
                break;  // Alt+key, or a second ESC (Alt+Escape, Alt+arrow)
            case State::Csi:
                // Parameter and intermediate bytes (0x20..0x3F) continue the sequence.
                if (byte >= 0x20 && byte <= 0x3F) return;
                state = State::Idle;
                if (byte != kEscape) return;  // final byte (or a stray control: given up)
                break;
            case State::Ss3:
                state = State::Idle;
                if (byte != kEscape) return;
                break;
        }
        if (byte == kEscape) {
            state = State::AfterEscape;
            escapeTime = nowMs;
        } else {
            state = State::Idle;
        }
    }

    // True once, when an ESC has waited at least kLoneEscapeMilliseconds with nothing after it.
    bool loneEscape(std::int64_t nowMs) {
        if (state != State::AfterEscape || nowMs - escapeTime < kLoneEscapeMilliseconds)
            return false;
        state = State::Idle;
        return true;
    }

    // True when the input has ended right after an ESC, which nothing can follow any more.
    bool loneEscapeAtEnd() {
        if (state != State::AfterEscape) return false;
        state = State::Idle;
        return true;
    }

private:
    enum class State { Idle, AfterEscape, Csi, Ss3 };

    State state = State::Idle;
    std::int64_t escapeTime = 0;
};
