#pragma once
// Helpers for the plugin tests: the bundle's place, external tools run with LV2_PATH set, float
// WAV files, and the engine's way of running a device (Track: 100-frame blocks, notes given as
// offsets into the block they fall in, the four buffers worked in place) to compare against.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "engine/Song.h"
#include "plugins/lv2/Lv2Ports.h"
#include "tests/support/TempDir.h"
#include "tools/lv2render/Lv2Host.h"

namespace plugintest {

inline const char* bundleDir() { return SONGSYNTH_LV2_DIR "/songsynth.lv2"; }

// The sanitizer builds' plugin needs its runtime loaded first, which lv2apply (Debian's) does
// not; the project's own host, built with the same sanitizer, does.
inline bool externalHostsUsable() { return SONGSYNTH_LV2_EXTERNAL_HOSTS != 0; }

struct Output {
    int status = -1;
    std::string out, err;
};

// Runs a shell command with LV2_PATH naming the system's plugins and the build's bundle.
inline Output run(const std::string& command) {
    TempDir dir;
    const std::string full = "LV2_PATH=/usr/lib/lv2:" SONGSYNTH_LV2_DIR " " + command + " >" +
                             (dir / "out") + " 2>" + (dir / "err");
    Output o;
    const int status = std::system(full.c_str());
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readText(dir / "out");
    o.err = readText(dir / "err");
    return o;
}

// Channels of a float WAV, or empty with a test failure when it does not read.
inline std::vector<std::vector<float>> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(info.channels);
    for (int c = 0; c < info.channels; ++c)
        for (sf_count_t i = 0; i < info.frames; ++i)
            channels[c].push_back(frames[static_cast<std::size_t>(i * info.channels + c)]);
    return channels;
}

inline void writeWav(const std::string& path, const std::vector<std::vector<float>>& channels,
                     int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    const std::size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// The first frame where two signals differ, or -1 when they are equal sample for sample.
inline long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// A port value given by symbol, for the device a song would describe with the same values.
struct Setting {
    std::string symbol;
    float value;
};

// A device of the kind in the engine's context, set up as a song's loader sets it (every
// setting from the chunk of the defaults) and then from port values through the table as a
// source's physical values are, run in the engine's blocks on its four buffers in place.
class EngineDevice {
public:
    EngineDevice(DeviceId kind, const std::vector<Setting>& settings, int tempo = 120)
        : layout(kind) {
        context.tempo = tempo;
        DspContext::Scope scope(context);
        const DeviceKind& row = *DeviceKind::find(static_cast<int>(kind));
        device = row.create();
        device->setSampleRate(44100.0f);
        device->setTempo(tempo);
        const auto table = row.params();
        // The loader applies a chunk: every setting through setParam, the defaults included.
        for (std::size_t i = 0; i < table.size(); ++i)
            device->setParam(static_cast<int>(i), table[i].defaultValue);
        for (const Setting& s : settings) {
            bool found = false;
            for (const Lv2Port& port : layout.ports())
                if (port.symbol == s.symbol && port.param >= 0) {
                    device->setParam(port.param,
                                     Lv2Ports::normalisedOf(table[port.param], port, s.value));
                    found = true;
                }
            if (s.symbol == "tempo") found = true;
            EXPECT_TRUE(found) << s.symbol;
        }
    }

    Device& get() { return *device; }
    void setChunk(const std::vector<std::uint8_t>& chunk) {
        DspContext::Scope scope(context);
        device->setChunk(chunk.data(), static_cast<int>(chunk.size()));
    }
    DspContext& audioContext() { return context; }

    // Runs frames frames of in (left, right[, side-chain left, right]) with the notes at their
    // frames, in blocks of block frames (at most the engine's); returns the main pair.
    std::array<std::vector<float>, 2> render(std::int64_t frames,
                                             const std::vector<std::vector<float>>& in,
                                             const std::vector<Lv2Host::Event>& events = {},
                                             int block = Song::kExportBlockFrames) {
        DspContext::Scope scope(context);
        constexpr int kMaxBlock = Song::kExportBlockFrames;
        const int kBlock = std::min(block, kMaxBlock);
        std::array<std::vector<float>, 2> out;
        std::array<std::array<float, kMaxBlock>, 4> buffers{};
        std::size_t next = 0;
        for (std::int64_t start = 0; start < frames; start += kBlock) {
            const int n = static_cast<int>(std::min<std::int64_t>(kBlock, frames - start));
            for (std::size_t c = 0; c < 4; ++c)
                for (int i = 0; i < n; ++i) {
                    const auto at = static_cast<std::size_t>(start + i);
                    buffers[c][i] = c < in.size() && at < in[c].size() ? in[c][at] : 0.0f;
                }
            for (; next < events.size() && events[next].frame < start + n; ++next) {
                const auto& e = events[next];
                const int offset = static_cast<int>(e.frame - start);
                const int kind = e.bytes[0] & 0xF0;
                if (kind == 0x90 && e.bytes[2] > 0)
                    device->noteOn(e.bytes[1], e.bytes[2], offset);
                else if (kind == 0x80 || kind == 0x90)
                    device->noteOff(e.bytes[1], offset);
            }
            std::array<float*, 4> pointers{};
            for (std::size_t c = 0; c < 4; ++c) pointers[c] = buffers[c].data();
            device->run(static_cast<double>(start) / context.sampleRate, pointers.data(),
                        pointers.data(), n);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), buffers[c].begin(), buffers[c].begin() + n);
        }
        return out;
    }

private:
    Lv2Ports layout;
    DspContext context;
    std::unique_ptr<Device> device;
};

}  // namespace plugintest
