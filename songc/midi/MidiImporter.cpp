#include "songc/midi/MidiImporter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "devices/DeviceId.h"
#include "engine/SongData.h"
#include "songc/dump/GridFitter.h"
#include "songc/format/PresetLibrary.h"
#include "songc/format/Rational.h"
#include "songc/format/SongClock.h"
#include "songc/format/SourceValues.h"
#include "songc/samples/DrumKit.h"

namespace {

constexpr int kDefaultMicrosecondsPerQuarter = 500000;  // 120 beats per minute, as MIDI assumes
constexpr std::int64_t kMicrosecondsPerMinute = 60000000;
constexpr int kMaxTempo = 100000;  // what a song source accepts
constexpr int kDrumChannel = 9;    // channel 10, counted from 1
constexpr int kDefaultBeatsPerBar = 4;
constexpr int kDefaultVelocity = 100;
constexpr int kMaxWarningsOfAKind = 10;
constexpr std::int64_t kMaxFrame = 2147483647;
constexpr double kMaxPatternCells = 4e6;
constexpr std::size_t kCellWidth = 8;
constexpr const char* kReverbSendGain = "-12 dB";
constexpr const char* kMasterVolume = "-12 dB";
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kProgramChange = 0xC0;

// General MIDI programs come in families of eight; each family gets a built-in preset.
constexpr std::array<const char*, 16> kFamilyPresets = {
    "keys",     // piano
    "bell",     // chromatic percussion
    "keys",     // organ
    "pluck",    // guitar
    "bass",     // bass
    "strings",  // strings
    "strings",  // ensemble
    "brass",    // brass
    "lead",     // reed
    "lead",     // pipe
    "lead",     // synth lead
    "pad",      // synth pad
    "pad",      // synth effects
    "pluck",    // ethnic
    "bell",     // percussive
    "pad",      // sound effects
};
constexpr const char* kDefaultPreset = "keys";  // a channel without a program plays a piano

struct Note {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int pitch = 0;
    int velocity = 0;
};

struct Part {
    int midiTrack = 0;  // from 0
    int channel = 0;
    int drumNote = -1;  // a drum track's note, else -1
    std::string name;
    std::string preset;
    std::string drum;  // the kit sound of a drum track
    std::vector<Note> notes;
};

// A name a source can use as a track and a pattern prefix: letters, digits, _ and -.
std::string cleanName(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '_')
            out += c;
        else if ((c == ' ' || c == '-' || c == '.') && !out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

class Import {
public:
    Import(const MidiFile& midi, const std::string& fileName, Diagnostics& diagnostics,
           const std::string& samplePrefix, const std::string& sampleFolder)
        : midi(midi),
          fileName(fileName),
          diagnostics(diagnostics),
          samplePrefix(samplePrefix),
          sampleFolder(sampleFolder) {}

    ImportedSong run();

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw MidiError(fileName + ": " + message);
    }
    void warn(const std::string& message) { diagnostics.warn({fileName, 0, 0}, message); }
    Rational beatOf(std::int64_t tick) const { return Rational(tick, midi.ticksPerQuarter); }
    // "bar:beat" as a source writes positions, from 1.
    std::string where(std::int64_t tick) const;

    void chooseTempo();
    void chooseMeter();
    void collectParts();
    void readChannel(int trackIndex, int channel, const std::vector<const MidiMessage*>& messages,
                     const std::string& baseName, bool several);
    void nameParts();
    void writeTrack(std::ostringstream& patterns, std::ostringstream& tracks, const Part& part);
    // Empty when done; else why the notes need raw events.
    std::string writePatterns(std::ostringstream& patterns, std::ostringstream& order,
                              const Part& part);
    void writeEvents(std::ostringstream& out, const Part& part);

    const MidiFile& midi;
    const std::string& fileName;
    Diagnostics& diagnostics;
    const std::string& samplePrefix;
    const std::string& sampleFolder;
    PresetLibrary presets = PresetLibrary::builtIn();
    int tempo = 0;
    int beatsPerBar = kDefaultBeatsPerBar;
    std::int64_t lengthBars = 0;
    std::vector<Part> parts;
    int overlapWarnings = 0;
    std::set<int> borrowedDrums;  // drum notes warned about
    int openWarnings = 0;
};

std::string Import::where(std::int64_t tick) const {
    const Rational beat = beatOf(tick);
    const std::int64_t bar = beat.num / (beat.den * beatsPerBar);
    const Rational inBar = beat - Rational(bar * beatsPerBar);
    return (inBar + Rational(1)).toString().insert(0, std::to_string(bar + 1) + ":");
}

void Import::chooseTempo() {
    const int micros = midi.tempos.empty() ? kDefaultMicrosecondsPerQuarter
                                           : midi.tempos.front().microsecondsPerQuarter;
    tempo = static_cast<int>(divideRoundEven(kMicrosecondsPerMinute, micros));
    const Rational exact(kMicrosecondsPerMinute, micros);
    if (tempo > kMaxTempo) {
        warn("tempo " + std::to_string(tempo) +
             " beats per minute is faster than a song can be; "
             "the song uses " +
             std::to_string(kMaxTempo));
        tempo = kMaxTempo;
    } else if (!(exact == Rational(tempo))) {
        std::ostringstream text;
        text << "the tempo of " << exact.toDouble() << " beats per minute is rounded to " << tempo
             << ", since a song's tempo is a whole number: notes move by "
             << std::abs(exact.toDouble() / tempo - 1.0) * 100.0 << "% of their time";
        warn(text.str());
    }
    if (midi.tempos.empty())
        warn("the MIDI file sets no tempo; the song uses 120 beats per minute");
}

void Import::chooseMeter() {
    if (!midi.meters.empty()) {
        const MidiMeter& m = midi.meters.front();
        // Song beats are quarter notes: 6/8 is a bar of three.
        const Rational quarters = Rational(m.numerator * 4, m.denominator);
        if (quarters.den == 1 && quarters.num >= 1 && quarters.num <= 1000)
            beatsPerBar = static_cast<int>(quarters.num);
        else
            warn("the time signature " + std::to_string(m.numerator) + "/" +
                 std::to_string(m.denominator) +
                 " is not a whole number of quarter notes; the song "
                 "counts bars of 4");
    }
    int changes = 0;
    for (std::size_t i = 1; i < midi.meters.size(); ++i) {
        const MidiMeter& m = midi.meters[i];
        if (m.numerator == midi.meters[i - 1].numerator &&
            m.denominator == midi.meters[i - 1].denominator)
            continue;
        if (++changes <= kMaxWarningsOfAKind)
            warn("time signature change to " + std::to_string(m.numerator) + "/" +
                 std::to_string(m.denominator) + " at " + where(m.tick) +
                 " is ignored: the song counts bars of " + std::to_string(beatsPerBar) +
                 " beats throughout");
    }
    if (!midi.tempos.empty() && midi.tempos.front().tick > 0)
        warn("the first tempo, " + std::to_string(tempo) + " beats per minute, is set at " +
             where(midi.tempos.front().tick) +
             "; the song plays at it from the start (MIDI assumes 120 before it)");
    changes = 0;
    for (std::size_t i = 1; i < midi.tempos.size(); ++i) {
        const MidiTempo& t = midi.tempos[i];
        if (t.microsecondsPerQuarter == midi.tempos[i - 1].microsecondsPerQuarter) continue;
        if (++changes <= kMaxWarningsOfAKind)
            warn("tempo change to " +
                 Rational(kMicrosecondsPerMinute, t.microsecondsPerQuarter).toString() +
                 " beats per minute at " + where(t.tick) + " (tick " + std::to_string(t.tick) +
                 ") is ignored: a song has one tempo, " + std::to_string(tempo));
    }
    if (changes > kMaxWarningsOfAKind)
        warn(std::to_string(changes - kMaxWarningsOfAKind) + " more tempo changes are ignored");
}

void Import::collectParts() {
    for (std::size_t t = 0; t < midi.tracks.size(); ++t) {
        const MidiTrack& track = midi.tracks[t];
        std::map<int, std::vector<const MidiMessage*>> byChannel;
        std::set<int> withNotes;
        for (const MidiMessage& m : track.messages) {
            const int channel = m.status & 0x0F;
            byChannel[channel].push_back(&m);
            if ((m.status & 0xF0) == kNoteOn && m.data2 > 0) withNotes.insert(channel);
        }
        std::string base = cleanName(track.name);
        if (base.empty()) base = "track" + std::to_string(t + 1);
        for (int channel : withNotes)
            readChannel(static_cast<int>(t), channel, byChannel[channel], base,
                        withNotes.size() > 1);
    }
    if (parts.empty()) fail("the MIDI file has no notes to import");
}

void Import::readChannel(int trackIndex, int channel,
                         const std::vector<const MidiMessage*>& messages,
                         const std::string& baseName, bool several) {
    const bool drums = channel == kDrumChannel;
    std::map<int, std::size_t> sounding;  // pitch -> index in notes
    std::vector<Note> notes;
    std::optional<int> program;
    std::int64_t lastTick = midi.tracks[static_cast<std::size_t>(trackIndex)].endTick;
    const std::string label = baseName + (several ? "-ch" + std::to_string(channel + 1) : "");
    for (const MidiMessage* m : messages) {
        lastTick = std::max(lastTick, m->tick);
        const int kind = m->status & 0xF0;
        if (kind == kProgramChange && !program) program = m->data1;
        const bool on = kind == kNoteOn && m->data2 > 0;
        // A note-on of velocity 0 is the usual shorthand for a note-off.
        const bool off = kind == kNoteOff || (kind == kNoteOn && m->data2 == 0);
        if (!on && !off) continue;
        const auto open = sounding.find(m->data1);
        if (open != sounding.end()) {
            Note& note = notes[open->second];
            note.end = m->tick;
            sounding.erase(open);
            // The engine ends notes by pitch, so a note starting while the same pitch sounds
            // must end the first one there.
            if (on && !drums && ++overlapWarnings <= kMaxWarningsOfAKind)
                warn("track '" + label + "': note " + sourcevalues::noteName(m->data1) + " at " +
                     where(m->tick) + " starts while the same note from " + where(note.start) +
                     " still sounds; the first one ends there");
        }
        if (on) {
            sounding[m->data1] = notes.size();
            notes.push_back({m->tick, m->tick, m->data1, m->data2});
        }
    }
    for (const auto& [pitch, index] : sounding) {
        notes[index].end = lastTick;
        if (!drums && ++openWarnings <= kMaxWarningsOfAKind)
            warn("track '" + label + "': note " + sourcevalues::noteName(pitch) + " at " +
                 where(notes[index].start) + " never ends; it ends with the track at " +
                 where(lastTick));
    }
    if (!drums) {
        // A note that ends where it starts has no length a pattern can give it.
        const auto empty = std::remove_if(notes.begin(), notes.end(),
                                          [](const Note& n) { return n.end <= n.start; });
        if (empty != notes.end())
            warn("track '" + label + "': " + std::to_string(notes.end() - empty) +
                 " notes of no length are left out");
        notes.erase(empty, notes.end());
        if (notes.empty()) return;
        Part part;
        part.midiTrack = trackIndex;
        part.channel = channel;
        part.name = label;
        part.preset =
            program ? kFamilyPresets[static_cast<std::size_t>(*program / 8)] : kDefaultPreset;
        part.notes = std::move(notes);
        parts.push_back(std::move(part));
        return;
    }
    // A drum struck twice at one tick is heard once.
    std::map<int, std::vector<Note>> byDrum;
    for (const Note& n : notes) {
        std::vector<Note>& hits = byDrum[n.pitch];
        if (hits.empty() || hits.back().start != n.start) hits.push_back(n);
    }
    for (auto& [pitch, drumNotes] : byDrum) {
        Part part;
        part.midiTrack = trackIndex;
        part.channel = channel;
        part.drumNote = pitch;
        const DrumKit::MidiDrum drum = DrumKit::forMidiNote(pitch);
        part.drum = drum.sound;
        if (!drum.own && borrowedDrums.insert(pitch).second)
            warn("drum note " + std::to_string(pitch) +
                 (drum.name.empty() ? "" : " (" + std::string(drum.name) + ")") +
                 " has no sound of its own in the kit; '" + part.drum + "' plays it");
        part.name = label + "-" + part.drum;
        part.notes = std::move(drumNotes);
        parts.push_back(std::move(part));
    }
}

void Import::nameParts() {
    std::set<std::string> taken = {"reverb", "master"};
    for (Part& part : parts) {
        std::string name = part.name;
        if (taken.count(name) && part.drumNote >= 0) name += "-" + std::to_string(part.drumNote);
        for (int n = 2; taken.count(name); ++n) name = part.name + "-" + std::to_string(n);
        taken.insert(name);
        part.name = name;
    }
}

std::string cell(const Note& note, bool start) {
    if (!start) return "off";
    std::string text = sourcevalues::noteName(note.pitch);
    if (note.velocity != kDefaultVelocity) text += "@" + std::to_string(note.velocity);
    return text;
}

std::string Import::writePatterns(std::ostringstream& patterns, std::ostringstream& order,
                                  const Part& part) {
    const bool drums = part.drumNote >= 0;
    // The dumper's grids, so imports read like dumps; a drum hit has no end.
    std::vector<std::int64_t> ticks;
    for (const Note& n : part.notes) {
        ticks.push_back(n.start);
        if (!drums) ticks.push_back(n.end);
    }
    const std::optional<GridFitter::Fit> fit = GridFitter::fitTicks(ticks, midi.ticksPerQuarter);
    if (!fit)
        return "the notes lie on no grid of up to " + std::to_string(GridFitter::kRowGrids.back()) +
               " rows per beat";
    const int grid = fit->rowsPerBeat;
    const std::int64_t rowsPerBar = static_cast<std::int64_t>(grid) * beatsPerBar;
    const auto rowOf = [&](std::int64_t tick) { return tick * grid / midi.ticksPerQuarter; };

    // Columns: each note takes the first column free at its start. A note ends with an off in
    // its column, unless the column's next note starts on that row and so ends it.
    struct Cell {
        const Note* note;
        bool start;
    };
    std::vector<std::map<std::int64_t, Cell>> columns;
    std::vector<std::int64_t> columnEnd;
    std::vector<const Note*> sorted;
    for (const Note& n : part.notes) sorted.push_back(&n);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Note* a, const Note* b) { return a->start < b->start; });
    const std::int64_t songRows = lengthBars * rowsPerBar;
    std::int64_t lastRow = 0;
    for (const Note* n : sorted) {
        const std::int64_t start = rowOf(n->start);
        std::size_t c = 0;
        while (c < columns.size() && columnEnd[c] > start) ++c;
        if (c == columns.size()) {
            columns.emplace_back();
            columnEnd.push_back(0);
        }
        columns[c][start] = Cell{n, true};
        const std::int64_t end = drums ? start + 1 : rowOf(n->end);
        columnEnd[c] = end;
        if (!drums && end < songRows) columns[c][end] = Cell{n, false};
        lastRow = std::max(lastRow, drums ? start : end);
    }
    // Patterns of a fine grid and sparse notes would spell out mostly empty rows: past a bound,
    // raw events say the same in far fewer lines.
    std::set<std::int64_t> filledBars;
    for (const auto& column : columns)
        for (const auto& entry : column) filledBars.insert(entry.first / rowsPerBar);
    if (static_cast<double>(filledBars.size()) * static_cast<double>(rowsPerBar) *
            static_cast<double>(columns.size()) >
        kMaxPatternCells)
        return "patterns of " + std::to_string(grid) + " rows per beat would be mostly empty rows";
    // The order runs to the bar after the last row that holds something, so that notes end
    // where their off stands (or, at the song's end, where the order ends).
    const std::int64_t bars = std::min(lengthBars, lastRow / rowsPerBar + 1);
    std::map<std::string, std::string> byText;  // pattern text -> name
    std::string previous;
    int repeats = 0;
    std::int64_t rests = 0;
    bool firstEntry = true;
    const auto flush = [&]() {
        const auto separator = [&]() {
            order << (firstEntry ? "" : ", ");
            firstEntry = false;
        };
        if (repeats > 0) {
            separator();
            order << previous << (repeats > 1 ? " x" + std::to_string(repeats) : "");
        }
        if (rests > 0) {
            separator();
            order << "rest " << rests << (rests == 1 ? " bar" : " bars");
        }
        repeats = 0;
        rests = 0;
    };
    std::vector<std::map<std::int64_t, Cell>::const_iterator> cursor;
    for (const auto& column : columns) cursor.push_back(column.begin());
    for (std::int64_t bar = 0; bar < bars; ++bar) {
        const std::int64_t first = bar * rowsPerBar;
        const std::int64_t next = first + rowsPerBar;
        bool any = false;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (cursor[c] != columns[c].end() && cursor[c]->first < next) any = true;
        if (!any) {
            if (repeats > 0) flush();
            ++rests;
            continue;
        }
        std::string text;
        for (std::int64_t row = first; row < next; ++row) {
            std::string line;
            bool filled = false;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                std::string word = "...";
                if (cursor[c] != columns[c].end() && cursor[c]->first == row) {
                    word = cell(*cursor[c]->second.note, cursor[c]->second.start);
                    ++cursor[c];
                    filled = true;
                }
                // Cells are at most "C#-1@127"; one blank at least stands between them.
                word.resize(std::max<std::size_t>(word.size() + 1, kCellWidth), ' ');
                line += word;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += (filled ? line : "...") + "\n";
        }
        auto [found, added] =
            byText.emplace(text, part.name + "-" + std::to_string(byText.size() + 1));
        if (added) {
            patterns << "  " << found->second << ":\n    rowsPerBeat: " << grid
                     << "\n    rows: |\n";
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) patterns << "      " << line << "\n";
        }
        if (rests > 0 || (repeats > 0 && previous != found->second)) flush();
        previous = found->second;
        ++repeats;
    }
    if (repeats > 0 || rests > 0) flush();
    return "";
}

void Import::writeEvents(std::ostringstream& out, const Part& part) {
    const bool drums = part.drumNote >= 0;
    const SongClock clock(tempo, MidiImporter::kSampleRate);
    struct Timed {
        std::int64_t tick;
        bool on;
        const Note* note;
    };
    std::vector<Timed> events;
    for (const Note& n : part.notes) {
        events.push_back({n.start, true, &n});
        if (!drums) events.push_back({n.end, false, &n});
    }
    // At one tick, offs come first: a note of the same pitch may start there.
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    out << "    events: |  # frame, type, note, velocity\n";
    for (const Timed& e : events)
        out << "      " << clock.frameAtBeat(beatOf(e.tick)) << (e.on ? " on " : " off ")
            << sourcevalues::noteName(e.note->pitch) << " " << (e.on ? e.note->velocity : 0)
            << "\n";
}

void Import::writeTrack(std::ostringstream& patterns, std::ostringstream& tracks,
                        const Part& part) {
    tracks << "  - name: " << sourcevalues::yamlQuoted(part.name) << "\n";
    tracks << "    # MIDI track " << part.midiTrack + 1 << ", channel " << part.channel + 1;
    if (part.drumNote >= 0) tracks << ", drum note " << part.drumNote;
    tracks << "\n    devices:\n";
    if (part.drumNote >= 0) {
        tracks << "      - kind: GsmSampler\n        sample: "
               << sourcevalues::yamlQuoted(sampleFolder + samplePrefix + "-" + part.drum + ".wav")
               << "\n";
    } else {
        const Preset* preset = presets.findAnyKind(part.preset);
        if (!preset) fail("songc was built without the preset '" + part.preset + "'");
        tracks << "      - kind: " << deviceKindName(static_cast<int>(preset->kind))
               << "\n        preset: " << part.preset << "\n";
    }
    std::ostringstream order;
    const std::string reason = writePatterns(patterns, order, part);
    if (reason.empty()) {
        tracks << "    order: [" << order.str() << "]\n";
    } else {
        warn("track '" + part.name + "': " + reason + "; they are written as raw events");
        writeEvents(tracks, part);
    }
}

ImportedSong Import::run() {
    chooseTempo();
    chooseMeter();
    collectParts();
    nameParts();
    if (parts.size() + 2 > static_cast<std::size_t>(kMaxTracks))
        fail("the MIDI file makes " + std::to_string(parts.size()) + " tracks; a song holds " +
             std::to_string(kMaxTracks - 2) + " besides its reverb and master");
    if (overlapWarnings > kMaxWarningsOfAKind)
        warn(std::to_string(overlapWarnings - kMaxWarningsOfAKind) +
             " more overlapping notes of one pitch are ended where the next starts");

    // The song lasts to the last note-off (the last drum hit), rounded up to a whole bar.
    std::int64_t lastTick = 0;
    for (const Part& part : parts)
        for (const Note& n : part.notes)
            lastTick = std::max(lastTick, part.drumNote >= 0 ? n.start : n.end);
    const std::int64_t ticksPerBar = static_cast<std::int64_t>(midi.ticksPerQuarter) * beatsPerBar;
    lengthBars = std::max<std::int64_t>(1, (lastTick + ticksPerBar - 1) / ticksPerBar);
    const SongClock clock(tempo, MidiImporter::kSampleRate);
    const Rational lengthBeats(lengthBars * beatsPerBar);
    const std::int64_t lastFrame = clock.frameAtBeat(beatOf(lastTick));
    if (lastFrame > kMaxFrame ||
        clock.secondsAtBeat(lengthBeats) > maxSongSeconds(MidiImporter::kSampleRate))
        fail("the notes reach tick " + std::to_string(lastTick) + " (bar " +
             std::to_string(lastTick / ticksPerBar + 1) + ", frame " + std::to_string(lastFrame) +
             "), beyond the song's frame counter: a song at " +
             std::to_string(MidiImporter::kSampleRate) + " Hz lasts at most " +
             std::to_string(static_cast<long long>(maxSongSeconds(MidiImporter::kSampleRate))) +
             " s");

    std::ostringstream patterns;
    std::ostringstream tracks;
    for (const Part& part : parts) writeTrack(patterns, tracks, part);

    tracks << "  - name: reverb\n    receives:\n";
    for (const Part& part : parts)
        tracks << "      - {from: " << sourcevalues::yamlQuoted(part.name)
               << ", gain: " << kReverbSendGain << "}\n";
    tracks << "    devices:\n      - kind: Reverb\n        preset: hall\n"
           << "        params: {mix: 100%}  # a send hears only the reverb\n";
    tracks << "  - name: master\n    volume: " << kMasterVolume << "\n    receives:\n";
    for (const Part& part : parts)
        tracks << "      - {from: " << sourcevalues::yamlQuoted(part.name) << "}\n";
    tracks << "      - {from: reverb}\n";

    std::ostringstream out;
    // The file's name may hold any byte but the comment ends at a line's end.
    std::string shownName = fileName;
    for (char& c : shownName)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    out << "# Imported by songc from " << shownName << " (MIDI type " << midi.format << ", "
        << midi.ticksPerQuarter << " ticks per quarter note).\n";
    out << "song:\n  tempo: " << tempo << "\n  sampleRate: " << MidiImporter::kSampleRate
        << "\n  length: " << lengthBars << " bars\n  beatsPerBar: " << beatsPerBar << "\n\n";
    const std::string patternText = patterns.str();
    if (!patternText.empty()) out << "patterns:\n" << patternText << "\n";
    out << "tracks:\n" << tracks.str();

    ImportedSong song;
    song.source = out.str();
    std::set<std::string> drums;
    for (const Part& part : parts)
        if (part.drumNote >= 0 && drums.insert(part.drum).second) {
            const EmbeddedFile* file = EmbeddedFiles::find("drums/" + part.drum + ".wav");
            if (!file) fail("songc was built without its drum sample '" + part.drum + "'");
            song.samples.push_back({samplePrefix + "-" + part.drum + ".wav", file});
        }
    return song;
}

}  // namespace

ImportedSong MidiImporter::import(const MidiFile& midi, const std::string& fileName) {
    return Import(midi, fileName, diagnostics, samplePrefix, sampleFolder).run();
}
