#pragma once
// The audio settings a song's devices share: sample rate, tempo and the noise source. Each song
// owns one; a thread works in one at a time (Scope), so a song loading or rendering never
// touches another's. A thread outside any song works in the process's own context, which the
// device tests and tools use.
#include <cstdint>

struct DspContext {
    double sampleRate = 44100.0;
    int tempo = 120;
    int noiseSeed = 1;

    static constexpr std::uint32_t kNoiseMultiplier = 22695477u;

    // Multiplicative 32-bit generator; results lie in [-254/255, +254/255].
    double nextNoise() {
        noiseSeed = static_cast<int>(static_cast<unsigned>(noiseSeed) * kNoiseMultiplier);
        const int r = noiseSeed % 255;
        constexpr float kInverse255 = 0.003921568859368563f;
        return r * static_cast<double>(kInverse255);
    }

    // The seed after draws draws from seed, without drawing them: the generator only multiplies,
    // so it is seed times the multiplier to the power draws (modulo 2^32).
    static int noiseSeedAfter(int seed, std::uint64_t draws) {
        std::uint32_t factor = 1u;
        for (std::uint32_t power = kNoiseMultiplier; draws > 0; draws >>= 1, power *= power)
            if ((draws & 1u) != 0) factor *= power;
        return static_cast<int>(static_cast<std::uint32_t>(seed) * factor);
    }

    // The context the calling thread works in.
    static DspContext& current() { return *active; }

    // Makes a context the calling thread's until the scope ends.
    class Scope {
    public:
        explicit Scope(DspContext& context) : previous(active) { active = &context; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { active = previous; }

    private:
        DspContext* previous;
    };

private:
    static DspContext processContext;
    static thread_local DspContext* active;
};

inline DspContext DspContext::processContext;
inline thread_local DspContext* DspContext::active = &DspContext::processContext;
