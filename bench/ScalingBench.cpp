// songc's input paths as their inputs grow to the caps: the time per item should stay flat
// (linear growth). MIDI files of many empty tracks and of many notes are read and imported;
// presets files of many presets are loaded. Usage: songc_scaling_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "songc/format/PresetLibrary.h"
#include "songc/midi/MidiFile.h"
#include "songc/midi/MidiImporter.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SourceError.h"

namespace {

void put32(std::vector<std::uint8_t>& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Type 1 with `tracks` tracks; the first holds `notes` sixteenths, the others are empty.
std::vector<std::uint8_t> midiFile(int tracks, int notes) {
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    out.push_back(static_cast<std::uint8_t>(tracks >> 8));
    out.push_back(static_cast<std::uint8_t>(tracks));
    out.insert(out.end(), {0x01, 0xE0});  // 480 ticks per quarter note
    for (int t = 0; t < tracks; ++t) {
        std::vector<std::uint8_t> body;
        for (int n = 0; t == 0 && n < notes; ++n)
            body.insert(body.end(), {0x00, 0x90, static_cast<std::uint8_t>(48 + n % 24), 100, 0x78,
                                     static_cast<std::uint8_t>(48 + n % 24), 0});
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

template <typename Work>
void report(const char* what, long items, Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %8ld items  %9.3f s  %8.3f us per item\n", what, items, seconds,
                seconds * 1e6 / static_cast<double>(items));
    std::fflush(stdout);
}

}  // namespace

int main() {
    for (int tracks : {4096, 16384, 65535})
        report("MIDI empty tracks", tracks, [&] {
            const auto bytes = midiFile(tracks, 1);
            Diagnostics diagnostics;
            MidiImporter(diagnostics, "bench")
                .import(MidiFile::parse(bytes, "bench.mid"), "bench.mid");
        });
    for (int notes : {10000, 100000, 1000000})
        report("MIDI notes (read)", notes, [&] {
            const auto bytes = midiFile(1, notes);
            (void)MidiFile::parse(bytes, "bench.mid");
        });
    for (int presets : {10000, 40000, 160000, 500000})
        report("presets", presets, [&] {
            std::string text = "SubtractiveSynth:\n";
            for (int p = 0; p < presets; ++p) text += "  p" + std::to_string(p) + ": {}\n";
            PresetLibrary library;
            Diagnostics diagnostics;
            library.addText(text, "bench.yaml", diagnostics);
        });
    return 0;
}
