#pragma once
// Circular buffer of float samples whose length is set in milliseconds. Reading before writing
// in a frame delays by length samples; writing before reading delays by length - 1.
#include <memory>

#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"

class DelayLine {
public:
    // 4M cells: 95 s at 44100 Hz, 21 s at 192000 Hz.
    static constexpr int kMaxCells = 1 << 22;

    DelayLine() { setLength(0.0f); }
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Reallocates (and so empties the line) only when the length in samples changes. The 0.001
    // is a double, so e.g. 375 ms at 44100 Hz is exactly 16537.5 samples and rounds to even.
    void setLength(float milliseconds) {
        const double cells =
            dspmath::roundEven(milliseconds * DspContext::current().sampleRate * 0.001);
        // At least one cell; at most kMaxCells, so that a setting far outside 0..1 (possible in a
        // song from elsewhere) cannot demand gigabytes. Real settings stay far below the cap.
        const int n = !(cells >= 1.0) ? 1 : cells > kMaxCells ? kMaxCells : static_cast<int>(cells);
        if (n == length) return;
        buffer = std::make_unique<float[]>(n);
        position = 0;
        length = n;
    }

    void write(float sample) {
        buffer[position] = sample;
        if (++position == length) position = 0;
    }

    float read() const { return buffer[position]; }

    // The cell at position + offset, offset in -length..length.
    int cellAt(int offset) const {
        int cell = position + offset;
        if (cell >= length) cell -= length;
        if (cell < 0) cell += length;
        return cell;
    }

    // The cell n on from cell, n <= length: a run read or written in place up to the end of the
    // buffer carries on from here at its start.
    int advance(int cell, int n) const {
        cell += n;
        return cell >= length ? cell - length : cell;
    }

    // Asks the cache for the cells a run of n frames from the current position will touch. A
    // long line's cells were last touched a whole line ago, so without this the first frames of
    // a block wait on memory one cache line at a time.
    void prefetch(int n) const {
        constexpr int kCellsPerCacheLine = 64 / static_cast<int>(sizeof(float));
        const int cells = n < length ? n : length;
        const int first = position;
        const int untilWrap = length - first < cells ? length - first : cells;
        for (int i = 0; i < untilWrap; i += kCellsPerCacheLine) touch(buffer.get() + first + i);
        for (int i = 0; i < cells - untilWrap; i += kCellsPerCacheLine) touch(buffer.get() + i);
        // The last cell of the run, which the steps above can stop one cache line short of.
        if (cells > 0) touch(buffer.get() + cellAt(cells - 1));
    }

    int length = 0;
    std::unique_ptr<float[]> buffer;
    int position = 0;

private:
    // A prefetch as an instruction the optimiser keeps: GCC drops a loop of nothing but
    // __builtin_prefetch as one without effects.
    static void touch(const float* cell) {
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(*cell));
#elif defined(__aarch64__)
        asm volatile("prfm pldl1keep, %0" : : "Q"(*cell));
#else
        __builtin_prefetch(cell);
#endif
    }
};
