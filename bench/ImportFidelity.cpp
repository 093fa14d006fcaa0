// How well an imported source keeps a MIDI file: `songc_import_fidelity FILE.mid SOURCE.yaml`
// prints the source's lines, its render's peak, and how many note onsets of the MIDI file the
// compiled song plays more than a frame away from their real time under the file's tempo map.
// Onsets are paired by pitch, in time order; drum notes count too. Works on the sources of any
// songc version that the current compiler reads, so that imports can be compared.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "songc/format/Rational.h"
#include "songc/midi/ImportLevel.h"
#include "songc/midi/MidiFile.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr std::int64_t kDefaultMicrosecondsPerQuarter = 500000;

// Note-on frames by pitch, under the file's tempo map.
std::map<int, std::vector<std::int64_t>> midiOnsets(const MidiFile& midi) {
    std::vector<std::pair<std::int64_t, std::int64_t>> tempos = {
        {0, kDefaultMicrosecondsPerQuarter}};
    for (const MidiTempo& t : midi.tempos) {
        if (t.tick == tempos.back().first)
            tempos.back().second = t.microsecondsPerQuarter;
        else
            tempos.emplace_back(t.tick, t.microsecondsPerQuarter);
    }
    const auto frameOf = [&](std::int64_t tick) {
        __int128 scaled = 0;
        for (std::size_t i = 0; i < tempos.size() && tempos[i].first < tick; ++i) {
            const std::int64_t end =
                i + 1 < tempos.size() ? std::min(tick, tempos[i + 1].first) : tick;
            scaled += static_cast<__int128>(end - tempos[i].first) * tempos[i].second;
        }
        return divideRoundEven(scaled * kSampleRate,
                               static_cast<__int128>(midi.ticksPerQuarter) * 1000000);
    };
    std::map<int, std::vector<std::int64_t>> out;
    for (const MidiTrack& track : midi.tracks)
        for (const MidiMessage& m : track.messages)
            if ((m.status & 0xF0) == 0x90 && m.data2 > 0) out[m.data1].push_back(frameOf(m.tick));
    for (auto& [pitch, frames] : out) {
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: songc_import_fidelity FILE.mid SOURCE.yaml\n");
        return 2;
    }
    try {
        const MidiFile midi = MidiFile::load(argv[1]);
        std::ifstream in(argv[2]);
        const std::string source((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const long lines = std::count(source.begin(), source.end(), '\n');
        Diagnostics diagnostics;
        SongCompiler compiler(diagnostics);
        const SongData song = compiler.compileFile(argv[2]);
        std::map<int, std::vector<std::int64_t>> played;
        for (const TrackRecord& track : song.tracks) {
            std::int64_t frame = 0;
            for (const Event& e : track.events) {
                frame += e.delta;
                if (e.type == 0 && e.velocity > 0) played[e.note].push_back(frame);
            }
        }
        long onsets = 0, off = 0, unmatched = 0;
        std::int64_t worst = 0;
        for (auto& [pitch, frames] : midiOnsets(midi)) {
            std::vector<std::int64_t>& heard = played[pitch];
            std::sort(heard.begin(), heard.end());
            heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
            onsets += static_cast<long>(frames.size());
            if (heard.size() != frames.size()) {
                unmatched += std::labs(static_cast<long>(heard.size() - frames.size()));
                continue;
            }
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const std::int64_t error = std::llabs(heard[i] - frames[i]);
                worst = std::max(worst, error);
                if (error > 1) ++off;
            }
        }
        const std::string folder =
            std::string(argv[2]).find('/') == std::string::npos
                ? "."
                : std::string(argv[2]).substr(0, std::string(argv[2]).rfind('/'));
        const double peak = ImportLevel::renderPeak(source, argv[2], folder);
        std::printf(
            "lines %ld  peak %.2f dBFS  onsets %ld  off by more than a frame %ld "
            "(worst %.1f ms)  pitches whose count differs: %ld onsets\n",
            lines, 20 * std::log10(peak), onsets, off, worst * 1000.0 / kSampleRate, unmatched);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "songc_import_fidelity: %s\n", e.what());
        return 1;
    }
    return 0;
}
