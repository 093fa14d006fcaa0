// lv2render: renders a MIDI file through one LV2 instrument into a 32-bit float WAV.
//   lv2render [--bundle DIR] [--rate HZ] [--block N] [--tail SECONDS] [--preset URI|FILE]
//             [--set SYMBOL=VALUE]... [--sample FILE] URI MIDI_FILE OUT_WAV
// The plugin comes from the bundle folder, or from LV2_PATH without --bundle.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tools/lv2render/Lv2Host.h"

namespace {

// Returns 2 so that main can return the result directly; failures after the arguments have parsed
// exit with 1 instead.
int usage() {
    std::fprintf(stderr,
                 "usage: lv2render [--bundle DIR] [--rate HZ] [--block N] [--tail SECONDS] "
                 "[--preset URI|FILE] [--set SYMBOL=VALUE]... [--sample FILE] URI MIDI_FILE "
                 "OUT_WAV\n");
    return 2;
}

// Relies on both channels having the same length, since the left one alone sets the frame count.
// Returns false after printing the reason, and main turns that into exit code 1.
bool writeWav(const std::string& path, const Lv2Host::Stereo& audio, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask after a failed open, a null argument makes libsndfile report its
        // last global error.
        std::fprintf(stderr, "lv2render: cannot write %s: %s\n", path.c_str(),
                     sf_strerror(nullptr));
        return false;
    }
    // libsndfile takes interleaved samples: frame 3 has its left sample at index 6 and its right
    // at 7.
    std::vector<float> frames(audio.left.size() * 2);
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
        frames[2 * i] = audio.left[i];
        frames[2 * i + 1] = audio.right[i];
    }
    const auto count = static_cast<sf_count_t>(audio.left.size());
    // The writef call counts frames, not single floats, so the count is half the size of the
    // interleaved buffer.
    const bool ok = sf_writef_float(file, frames.data(), count) == count;
    // The close comes first in the condition so that it runs even after a short write. It can also
    // fail itself, and either failure removes the incomplete file.
    if (sf_close(file) != 0 || !ok) {
        std::fprintf(stderr, "lv2render: writing %s failed\n", path.c_str());
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle, preset, sample;
    int rate = 44100, block = 100;
    double tail = 1.0;
    std::vector<std::pair<std::string, float>> settings;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value, so it falls through to the "--"
        // branch and prints the usage.
        const bool hasValue = i + 1 < argc;
        if (arg == "--bundle" && hasValue) {
            bundle = argv[++i];
        } else if (arg == "--rate" && hasValue) {
            rate = std::atoi(argv[++i]);
        } else if (arg == "--block" && hasValue) {
            block = std::atoi(argv[++i]);
        } else if (arg == "--tail" && hasValue) {
            tail = std::atof(argv[++i]);
        } else if (arg == "--sample" && hasValue) {
            sample = argv[++i];
        } else if (arg == "--preset" && hasValue) {
            preset = argv[++i];
        } else if (arg == "--set" && hasValue) {
            const std::string s = argv[++i];
            // The first '=' splits the text: "gain=0.5" gives symbol "gain" and value 0.5.
            const auto eq = s.find('=');
            if (eq == std::string::npos) return usage();
            settings.emplace_back(s.substr(0, eq),
                                  static_cast<float>(std::atof(s.c_str() + eq + 1)));
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    // atoi yields 0 for text that is not a number, so such a rate or block is rejected here. The
    // negated comparison also rejects a NaN tail.
    if (positional.size() != 3 || rate <= 0 || block <= 0 || !(tail >= 0.0)) return usage();
    try {
        Lv2Host host(bundle, positional[0], rate);
        if (!preset.empty()) {
            if (preset.find(':') != std::string::npos && preset.rfind("file:", 0) != 0)
                host.applyPresetUri(preset);
            else
                host.applyPresetFile(preset);
        }
        // Runs after the preset so that explicit settings are applied on top of it, in
        // command-line order.
        for (const auto& [symbol, value] : settings) host.setControl(symbol, value);
        if (!sample.empty()) {
            // The sample comes from the worker at the end of a block and is announced in the
            // next: two silent blocks first.
            host.setSample(sample);
            // The returned audio is dropped, so these blocks add no silence to the WAV.
            host.render(2 * block, block, {});
            if (host.notifiedSample().empty()) {
                std::fprintf(stderr, "lv2render: the plugin did not take the sample %s\n",
                             sample.c_str());
                return 1;
            }
        }
        std::int64_t end = 0;
        const auto events = Lv2Host::readMidi(positional[1], rate, &end);
        // end is a frame position at this rate; a tail of 0.5 s at 44100 Hz adds 22050 frames.
        const auto frames = end + static_cast<std::int64_t>(std::llround(tail * rate));
        // The render finishes before writeWav opens the output, so an exception from it leaves an
        // existing file untouched.
        return writeWav(positional[2], host.render(frames, block, events), rate) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2render: %s\n", e.what());
        return 1;
    }
}
