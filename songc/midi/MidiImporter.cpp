#include "songc/midi/MidiImporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "devices/DeviceId.h"
#include "devices/DeviceKind.h"
#include "devices/dsp/DspMath.h"
#include "engine/SongData.h"
#include "songc/dump/GridFitter.h"
#include "songc/format/PresetLibrary.h"
#include "songc/format/Rational.h"
#include "songc/format/SongClock.h"
#include "songc/format/SourceFormat.h"
#include "songc/format/SourceValues.h"
#include "songc/midi/ImportLevel.h"
#include "songc/samples/DrumKit.h"
#include "songc/source/SourceError.h"

namespace {

constexpr int kDefaultMicrosecondsPerQuarter = 500000;  // 120 beats per minute, as MIDI assumes
constexpr std::int64_t kMicrosecondsPerMinute = 60000000;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::size_t kMaxPieces = 1 << 20;  // bars and tempo sections patterns may take
// Bars and sections of a track that may fall to raw events beside its patterns: each costs
// another pass over the track's notes. Past it, the whole track is raw events.
constexpr std::size_t kMaxRawPieces = 64;
constexpr int kMaxTemposListed = 10;
constexpr int kNoPitch = 128;
// The finest grid besides GridFitter's that a piece's rows may take (5 rows a beat for a bar
// that a tempo change cuts at 4/5 of a beat).
constexpr int kMaxExtraRowsPerBeat = 48;
// The finest grid notes near it are moved onto (a 64th-note triplet): finer grids are no
// easier to read than the ticks.
constexpr int kMaxToleranceRowsPerBeat = 24;
constexpr int kMaxTempo = 100000;  // what a song source accepts
constexpr int kDrumChannel = 9;    // channel 10, counted from 1
constexpr int kDefaultBeatsPerBar = 4;
constexpr int kDefaultVelocity = 100;
constexpr int kMaxWarningsOfAKind = 10;
constexpr std::int64_t kMaxFrame = 2147483647;
constexpr double kMaxPatternCells = 4e6;
constexpr std::size_t kCellWidth = 8;
constexpr const char* kReverbSendGain = "-12 dB";
constexpr double kMasterVolumeDb = -12.0;  // before the render sets it
// Stand-ins in the source until its samples' names and the master volume are known: the render
// plays the kit's own sounds, the source written names the files beside it.
constexpr char kMark = '\x01';
constexpr const char* kMasterMark = "\x01master\x01";
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kController = 0xB0;
constexpr int kSustainPedal = 64;  // controller number; a value of 64 or more holds the notes
constexpr int kPedalDown = 64;
constexpr int kVolume = 7;
constexpr int kExpression = 11;
constexpr int kNominalVolume = 100;  // General MIDI's default of controller 7
constexpr int kFullExpression = 127;
constexpr std::uint8_t kPolyPressure = 0xA0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr const char* kVolumeParam = "masterVolume";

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

struct LevelChange {
    std::int64_t tick = 0;
    int controller = 0;  // kVolume or kExpression
    int value = 0;
};

struct Part {
    int midiTrack = 0;  // from 0
    int channel = 0;
    int drumNote = -1;  // a drum track's note, else -1
    std::string name;
    std::string preset;
    std::string drum;  // the kit sound of a drum track
    std::vector<Note> notes;
    std::vector<LevelChange> levels;  // volume and expression, in time order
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
           const std::string& samplePrefix, const std::string& sampleFolder,
           const MidiImportOptions& options)
        : midi(midi),
          fileName(fileName),
          diagnostics(diagnostics),
          samplePrefix(samplePrefix),
          sampleFolder(sampleFolder),
          options(options) {}

    ImportedSong run();

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw MidiError(fileName + ": " + message);
    }
    void warn(const std::string& message) { diagnostics.warn({fileName, 0, 0}, message); }
    // "bar:beat" in the file's own bars (its meter changes counted), from 1; beats are the
    // meter's note values.
    std::string where(std::int64_t tick) const;
    // Microseconds times ticks per quarter from the file's start to tick, under the tempo map.
    std::int64_t scaledMicros(std::int64_t tick) const;
    // The frame at which tick sounds, rounded once, halves to even.
    std::int64_t realFrame(std::int64_t tick) const;
    // The first bar line at or after tick (a meter change is one).
    std::int64_t barLineFrom(std::int64_t tick) const;

    void readTempoMap();
    void readMeterMap();
    void cutPieces(std::int64_t endTick);
    void collectParts();
    void readChannel(int trackIndex, int channel, const std::vector<const MidiMessage*>& messages,
                     const std::string& baseName, bool several);
    void nameParts();
    // Moves onsets and ends onto the --quantize grid, or onto a coarse grid they lie near.
    void snapNotes(Part& part);
    void writeTrack(std::ostringstream& patterns, std::ostringstream& tracks, const Part& part);
    // Empty when done, rawNotes marking the notes (by index) left to raw events: those of the
    // bars and sections no grid fits. Else why all of the track's notes need raw events.
    std::string writePatterns(std::ostringstream& patterns, std::ostringstream& order,
                              const Part& part, std::vector<bool>& rawNotes);
    // The patterns of the notes not in rawNotes, throwing FractionTooFine where a place needs
    // more than 64-bit fractions. A failure of one piece's grid names it in failedPiece; end is
    // where the order list ends.
    std::string writeExactPatterns(std::ostringstream& patterns, std::ostringstream& order,
                                   const Part& part, const std::vector<bool>& rawNotes,
                                   std::size_t& failedPiece, Rational& end);
    // The notes that raw pieces take: those starting or ending in one, and with them the notes
    // of one pitch that start where they end (or end where they start), so that an off written
    // in one form never meets an on of its pitch written in the other.
    std::vector<bool> rawNotesOf(const Part& part, const std::vector<bool>& rawPieces) const;
    std::size_t pieceAt(std::int64_t tick) const;
    // The exact song beat at which tick sounds; none past what 64-bit fractions hold.
    std::optional<Rational> songBeatAt(std::int64_t tick) const;
    // The song's position where the order lists written end, in beats.
    Rational orderEnd;
    void writeEvents(std::ostringstream& out, const Part& part, const std::vector<bool>& rawNotes);
    // Volume and expression as automation of the instrument's level.
    void writeLevels(std::ostringstream& out, const Part& part, const Preset& preset);

    const MidiFile& midi;
    const std::string& fileName;
    Diagnostics& diagnostics;
    const std::string& samplePrefix;
    const std::string& sampleFolder;
    const MidiImportOptions& options;
    PresetLibrary presets = PresetLibrary::builtIn();
    struct TempoSection {
        std::int64_t tick = 0;
        int microsecondsPerQuarter = kDefaultMicrosecondsPerQuarter;
        std::int64_t scaledMicros = 0;  // at tick
    };
    struct MeterSection {
        std::int64_t tick = 0;
        std::int64_t barTicks = 0;
        std::int64_t firstBar = 0;  // from 0
        int numerator = 4;
        int denominator = 4;
    };
    // A stretch of one bar (or of a bar up to a tempo change) at one tempo: one pattern.
    struct Piece {
        std::int64_t start = 0;
        std::int64_t end = 0;
        int microsecondsPerQuarter = 0;
    };
    std::vector<TempoSection> tempoMap;
    std::vector<MeterSection> meterMap;
    std::vector<Piece> pieces;
    bool tooManyPieces = false;
    std::int64_t songEndTick = 0;
    int tempo = 0;
    int beatsPerBar = kDefaultBeatsPerBar;
    std::vector<Part> parts;
    int overlapWarnings = 0;
    std::set<int> borrowedDrums;  // drum notes warned about
    std::set<int> velocities;     // of every note
    int openWarnings = 0;
};

// "-3.31 dB", with at most two decimals; signed shows "+" before a positive level.
std::string decibelText(double db, bool showPlus = false) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(2);
    text << (showPlus && db > 0 ? "+" : "") << db;
    std::string out = text.str();
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out + " dB";
}

// Beats per minute with at most two decimals: "120", "109.99".
std::string bpmText(int microsecondsPerQuarter) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(2);
    text << static_cast<double>(kMicrosecondsPerMinute) / microsecondsPerQuarter;
    std::string out = text.str();
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

std::int64_t ceilDivide(std::int64_t n, std::int64_t d) { return (n + d - 1) / d; }

// num / den reduced, or nullopt where that needs more than 64-bit integers; den positive.
std::optional<Rational> fitted(__int128 num, __int128 den) {
    __int128 a = num < 0 ? -num : num, b = den;
    while (b != 0) a = std::exchange(b, a % b);
    if (a > 1) num /= a, den /= a;
    if (num > INT64_MAX || num < -INT64_MAX || den > INT64_MAX) return std::nullopt;
    return Rational(static_cast<std::int64_t>(num), static_cast<std::int64_t>(den));
}

// Positions of a song whose bars run at many tempos may need fractions past 64 bits: such a
// track is written as raw events.
struct FractionTooFine {};

Rational exactSum(Rational a, Rational b) {
    const std::optional<Rational> sum =
        fitted(static_cast<__int128>(a.num) * b.den + static_cast<__int128>(b.num) * a.den,
               static_cast<__int128>(a.den) * b.den);
    if (!sum) throw FractionTooFine{};
    return *sum;
}

Rational negated(Rational a) { return Rational(-a.num, a.den); }

std::string Import::where(std::int64_t tick) const {
    const auto section = std::prev(
        std::upper_bound(meterMap.begin(), meterMap.end(), tick,
                         [](std::int64_t t, const MeterSection& m) { return t < m.tick; }));
    const std::int64_t inSection = (tick - section->tick) / section->barTicks;
    const std::int64_t barStart = section->tick + inSection * section->barTicks;
    const Rational beat = Rational((tick - barStart) * section->denominator,
                                   static_cast<std::int64_t>(4) * midi.ticksPerQuarter) +
                          Rational(1);
    return std::to_string(section->firstBar + inSection + 1) + ":" + beat.toString();
}

std::int64_t Import::scaledMicros(std::int64_t tick) const {
    const auto section = std::prev(
        std::upper_bound(tempoMap.begin(), tempoMap.end(), tick,
                         [](std::int64_t t, const TempoSection& s) { return t < s.tick; }));
    return section->scaledMicros + (tick - section->tick) * section->microsecondsPerQuarter;
}

std::int64_t Import::realFrame(std::int64_t tick) const {
    return divideRoundEven(static_cast<__int128>(scaledMicros(tick)) * MidiImporter::kSampleRate,
                           static_cast<__int128>(midi.ticksPerQuarter) * kMicrosecondsPerSecond);
}

std::int64_t Import::barLineFrom(std::int64_t tick) const {
    const auto next =
        std::upper_bound(meterMap.begin(), meterMap.end(), tick,
                         [](std::int64_t t, const MeterSection& m) { return t < m.tick; });
    const MeterSection& section = *std::prev(next);
    const std::int64_t line =
        section.tick + ceilDivide(tick - section.tick, section.barTicks) * section.barTicks;
    return next != meterMap.end() ? std::min(line, next->tick) : line;
}

void Import::readTempoMap() {
    // MIDI plays at 120 beats per minute until the first tempo event.
    tempoMap.push_back({});
    for (const MidiTempo& t : midi.tempos) {
        TempoSection& last = tempoMap.back();
        if (t.tick == last.tick) {
            last.microsecondsPerQuarter = t.microsecondsPerQuarter;
        } else if (t.microsecondsPerQuarter != last.microsecondsPerQuarter) {
            tempoMap.push_back(
                {t.tick, t.microsecondsPerQuarter,
                 last.scaledMicros + (t.tick - last.tick) * last.microsecondsPerQuarter});
        }
    }
    const int micros = midi.tempos.empty() ? kDefaultMicrosecondsPerQuarter
                                           : midi.tempos.front().microsecondsPerQuarter;
    tempo = static_cast<int>(
        std::clamp<std::int64_t>(divideRoundEven(kMicrosecondsPerMinute, micros), 1, kMaxTempo));
    if (midi.tempos.empty())
        warn("the MIDI file sets no tempo; the song uses 120 beats per minute");
    // Notes keep their real times whatever the tempo map; what follows the song's one tempo is
    // the tempo-synced effects (delay steps).
    if (std::all_of(tempoMap.begin(), tempoMap.end(), [&](const TempoSection& s) {
            return Rational(kMicrosecondsPerMinute, s.microsecondsPerQuarter) == Rational(tempo);
        }))
        return;
    const std::string effects =
        ": every note keeps its real time, but tempo-synced effects "
        "(delay steps) follow " +
        std::to_string(tempo);
    if (tempoMap.size() == 1) {
        warn("the file's tempo of " + bpmText(tempoMap.front().microsecondsPerQuarter) +
             " beats per minute is not exactly a whole number; the song's tempo is " +
             std::to_string(tempo) + effects);
        return;
    }
    std::string listed;
    for (std::size_t i = 0; i < tempoMap.size() && i < kMaxTemposListed; ++i)
        listed += (i ? ", " : "") + bpmText(tempoMap[i].microsecondsPerQuarter) + " at " +
                  where(tempoMap[i].tick);
    if (tempoMap.size() > kMaxTemposListed)
        listed += " and " + std::to_string(tempoMap.size() - kMaxTemposListed) + " more changes";
    warn("the file's tempo is " + listed + " beats per minute; the song's one tempo is " +
         std::to_string(tempo) + effects);
}

void Import::readMeterMap() {
    const auto barTicksOf = [&](int numerator, int denominator) {
        return std::max<std::int64_t>(
            1, divideRoundEven(static_cast<std::int64_t>(midi.ticksPerQuarter) * 4 * numerator,
                               denominator));
    };
    meterMap.push_back({0, barTicksOf(4, 4), 0, 4, 4});
    for (const MidiMeter& m : midi.meters) {
        if (m.numerator < 1) continue;
        MeterSection& last = meterMap.back();
        if (m.tick == last.tick) {
            last = {m.tick, barTicksOf(m.numerator, m.denominator), last.firstBar, m.numerator,
                    m.denominator};
        } else if (m.numerator != last.numerator || m.denominator != last.denominator) {
            // A meter change inside a bar ends that bar early.
            meterMap.push_back({m.tick, barTicksOf(m.numerator, m.denominator),
                                last.firstBar + ceilDivide(m.tick - last.tick, last.barTicks),
                                m.numerator, m.denominator});
        }
    }
    const MeterSection& first = meterMap.front();
    // Song beats are quarter notes: 6/8 is a bar of three.
    const Rational quarters = Rational(first.numerator * 4, first.denominator);
    if (quarters.den == 1 && quarters.num >= 1 && quarters.num <= 1000)
        beatsPerBar = static_cast<int>(quarters.num);
    else
        warn("the time signature " + std::to_string(first.numerator) + "/" +
             std::to_string(first.denominator) +
             " is not a whole number of quarter notes; the song counts bars of 4 (its patterns "
             "keep the file's bars)");
}

void Import::cutPieces(std::int64_t endTick) {
    std::size_t tempoIndex = 0;
    std::int64_t start = 0;
    while (start < endTick) {
        while (tempoIndex + 1 < tempoMap.size() && tempoMap[tempoIndex + 1].tick <= start)
            ++tempoIndex;
        std::int64_t end = std::min(barLineFrom(start + 1), endTick);
        if (tempoIndex + 1 < tempoMap.size()) end = std::min(end, tempoMap[tempoIndex + 1].tick);
        if (pieces.size() == kMaxPieces) {
            tooManyPieces = true;
            return;
        }
        pieces.push_back({start, end, tempoMap[tempoIndex].microsecondsPerQuarter});
        start = end;
    }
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
    // Notes whose key is up while the sustain pedal holds them, as General MIDI players do:
    // they end when the pedal comes up, or where the same pitch is struck again.
    std::map<int, std::size_t> held;
    bool pedal = false;
    std::vector<Note> notes;
    std::vector<LevelChange> levels;
    // What the song cannot play, summed up once.
    int bends = 0, pressure = 0, laterPrograms = 0;
    std::map<int, int> controllers;  // number -> changes
    std::optional<int> program;
    std::int64_t lastTick = midi.tracks[static_cast<std::size_t>(trackIndex)].endTick;
    const std::string label = baseName + (several ? "-ch" + std::to_string(channel + 1) : "");
    for (const MidiMessage* m : messages) {
        lastTick = std::max(lastTick, m->tick);
        const int kind = m->status & 0xF0;
        if (kind == kProgramChange) {
            if (program)
                ++laterPrograms;
            else
                program = m->data1;
            continue;
        }
        if (kind == kController && !drums && (m->data1 == kVolume || m->data1 == kExpression)) {
            levels.push_back({m->tick, m->data1, m->data2});
            continue;
        }
        if (kind == kPitchBend) ++bends;
        if (kind == kPolyPressure || kind == kChannelPressure) ++pressure;
        if (kind == kController && (m->data1 != kSustainPedal || drums)) ++controllers[m->data1];
        if (kind == kController && m->data1 == kSustainPedal && !drums) {
            const bool down = m->data2 >= kPedalDown;
            if (pedal && !down) {
                for (const auto& [pitch, index] : held) notes[index].end = m->tick;
                held.clear();
            }
            pedal = down;
            continue;
        }
        const bool on = kind == kNoteOn && m->data2 > 0;
        // A note-on of velocity 0 is the usual shorthand for a note-off.
        const bool off = kind == kNoteOff || (kind == kNoteOn && m->data2 == 0);
        if (!on && !off) continue;
        if (const auto kept = held.find(m->data1); on && kept != held.end()) {
            notes[kept->second].end = m->tick;
            held.erase(kept);
        }
        const auto open = sounding.find(m->data1);
        if (open != sounding.end() && off && pedal && !drums) {
            held[m->data1] = open->second;
            sounding.erase(open);
        } else if (open != sounding.end()) {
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
    std::vector<std::string> dropped;
    if (bends > 0) dropped.push_back(std::to_string(bends) + " pitch bends");
    if (!controllers.empty()) {
        int count = 0;
        std::string which;
        for (const auto& [number, changes] : controllers) {
            count += changes;
            which += (which.empty() ? "" : ", ") + ("CC " + std::to_string(number)) + " x" +
                     std::to_string(changes);
        }
        dropped.push_back(std::to_string(count) + " controller changes (" + which + ")");
    }
    if (pressure > 0) dropped.push_back(std::to_string(pressure) + " aftertouch messages");
    if (laterPrograms > 0)
        dropped.push_back(std::to_string(laterPrograms) +
                          " later program changes (the first chose the preset)");
    if (!dropped.empty()) {
        std::string text;
        for (std::size_t i = 0; i < dropped.size(); ++i)
            text += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
        warn("track '" + label + "': the song has no place for " + text + "; they are dropped");
    }
    for (const Note& n : notes) velocities.insert(n.velocity);
    if (!held.empty())
        warn("track '" + label + "': the sustain pedal is still down at the track's end, " +
             where(lastTick) + "; the notes it holds end there");
    for (const auto& [pitch, index] : held) notes[index].end = lastTick;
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
        part.levels = std::move(levels);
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

void Import::snapNotes(Part& part) {
    const bool drums = part.drumNote >= 0;
    const std::int64_t ticksPerWhole = static_cast<std::int64_t>(midi.ticksPerQuarter) * 4;
    std::int64_t step = 0;
    if (options.quantize > 0) {
        step = ticksPerWhole / options.quantize;
    } else if (options.gridToleranceMilliseconds > 0) {
        std::vector<std::int64_t> ticks;
        for (const Note& n : part.notes) {
            ticks.push_back(n.start);
            if (!drums) ticks.push_back(n.end);
        }
        const std::optional<GridFitter::Fit> exact =
            GridFitter::fitTicks(ticks, midi.ticksPerQuarter);
        const double tolerance = options.gridToleranceMilliseconds * 1000.0 * midi.ticksPerQuarter;
        for (int grid : GridFitter::kRowGrids) {
            if (grid > kMaxToleranceRowsPerBeat || (exact && grid >= exact->rowsPerBeat)) break;
            if (midi.ticksPerQuarter % grid != 0) continue;
            const std::int64_t gridStep = midi.ticksPerQuarter / grid;
            const auto near = [&](std::int64_t t, std::int64_t snapped) {
                return static_cast<double>(std::llabs(scaledMicros(snapped) - scaledMicros(t))) <=
                       tolerance;
            };
            if (std::all_of(part.notes.begin(), part.notes.end(), [&](const Note& n) {
                    const std::int64_t start = divideRoundEven(n.start, gridStep) * gridStep;
                    const std::int64_t end = divideRoundEven(n.end, gridStep) * gridStep;
                    return near(n.start, start) && (drums || (end > start && near(n.end, end)));
                })) {
                step = gridStep;
                break;
            }
        }
    }
    if (step == 0) return;
    const auto snap = [&](std::int64_t t) { return divideRoundEven(t, step) * step; };
    for (Note& n : part.notes) {
        n.start = snap(n.start);
        n.end = drums ? n.start : std::max(snap(n.end), n.start + step);
    }
    // Notes of one pitch that now meet: the later start ends the earlier note, and of two that
    // start together the first is kept.
    std::stable_sort(part.notes.begin(), part.notes.end(), [](const Note& a, const Note& b) {
        return a.pitch != b.pitch ? a.pitch < b.pitch : a.start < b.start;
    });
    std::vector<Note> kept;
    for (const Note& n : part.notes) {
        if (!kept.empty() && kept.back().pitch == n.pitch) {
            if (kept.back().start == n.start) continue;
            kept.back().end = std::min(kept.back().end, n.start);
        }
        kept.push_back(n);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    part.notes = std::move(kept);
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

// A pattern cell of the note, its pitch moved by shift semitones.
std::string cell(const Note& note, bool start, int shift = 0) {
    if (!start) return "off";
    std::string text = sourcevalues::noteName(note.pitch + shift);
    if (note.velocity != kDefaultVelocity) text += "@" + std::to_string(note.velocity);
    return text;
}

std::optional<Rational> Import::songBeatAt(std::int64_t tick) const {
    return fitted(static_cast<__int128>(scaledMicros(tick)) * tempo,
                  static_cast<__int128>(midi.ticksPerQuarter) * kMicrosecondsPerMinute);
}

std::size_t Import::pieceAt(std::int64_t tick) const {
    const auto after = std::upper_bound(pieces.begin(), pieces.end(), tick,
                                        [](std::int64_t t, const Piece& p) { return t < p.start; });
    return after == pieces.begin() ? 0 : static_cast<std::size_t>(after - pieces.begin()) - 1;
}

std::vector<bool> Import::rawNotesOf(const Part& part, const std::vector<bool>& rawPieces) const {
    const bool drums = part.drumNote >= 0;
    std::vector<bool> raw(part.notes.size(), false);
    for (std::size_t i = 0; i < part.notes.size(); ++i) {
        const Note& n = part.notes[i];
        raw[i] = rawPieces[pieceAt(n.start)] || (!drums && rawPieces[pieceAt(n.end)]);
    }
    if (drums) return raw;
    // Chains of one pitch, each note starting where the one before ends, go together.
    std::vector<std::size_t> byPitch(part.notes.size());
    for (std::size_t i = 0; i < byPitch.size(); ++i) byPitch[i] = i;
    std::stable_sort(byPitch.begin(), byPitch.end(), [&](std::size_t a, std::size_t b) {
        const Note& x = part.notes[a];
        const Note& y = part.notes[b];
        return x.pitch != y.pitch ? x.pitch < y.pitch : x.start < y.start;
    });
    for (std::size_t first = 0; first < byPitch.size();) {
        std::size_t last = first;
        bool anyRaw = raw[byPitch[first]];
        while (last + 1 < byPitch.size()) {
            const Note& a = part.notes[byPitch[last]];
            const Note& b = part.notes[byPitch[last + 1]];
            if (a.pitch != b.pitch || a.end != b.start) break;
            ++last;
            anyRaw = anyRaw || raw[byPitch[last]];
        }
        if (anyRaw)
            for (std::size_t k = first; k <= last; ++k) raw[byPitch[k]] = true;
        first = last + 1;
    }
    return raw;
}

std::string Import::writePatterns(std::ostringstream& patterns, std::ostringstream& order,
                                  const Part& part, std::vector<bool>& rawNotes) {
    // A piece no grid fits leaves its notes to raw events and the order list rests over it; the
    // patterns are written again without them, until every other piece fits.
    std::vector<bool> rawPieces(pieces.size(), false);
    std::size_t rawCount = 0;
    std::string firstReason;
    std::int64_t firstRaw = 0;
    rawNotes.assign(part.notes.size(), false);
    while (true) {
        if (std::all_of(rawNotes.begin(), rawNotes.end(), [](bool r) { return r; }))
            return firstReason.empty() ? "no notes" : firstReason;
        std::ostringstream tryPatterns;
        std::ostringstream tryOrder;
        std::size_t failed = pieces.size();
        Rational end;
        std::string reason;
        try {
            reason = writeExactPatterns(tryPatterns, tryOrder, part, rawNotes, failed, end);
        } catch (const FractionTooFine&) {
            return "its bars' places at the song's tempo need finer fractions than a song holds";
        }
        if (reason.empty()) {
            patterns << tryPatterns.str();
            order << tryOrder.str();
            orderEnd = std::max(orderEnd, end);
            if (rawCount > 0)
                warn("track '" + part.name + "': " + firstReason + "; the notes of " +
                     std::to_string(rawCount) +
                     (rawCount == 1 ? " bar or section" : " bars or sections") +
                     " no grid fits (the first at " + where(firstRaw) +
                     ") are written as raw events beside the other bars' patterns");
            return "";
        }
        if (failed >= pieces.size() || rawPieces[failed]) return reason;
        if (++rawCount > kMaxRawPieces)
            return "more than " + std::to_string(kMaxRawPieces) +
                   " of its bars and sections fit no grid (" + firstReason + ")";
        if (firstReason.empty()) {
            firstReason = reason;
            firstRaw = pieces[failed].start;
        }
        rawPieces[failed] = true;
        rawNotes = rawNotesOf(part, rawPieces);
    }
}

std::string Import::writeExactPatterns(std::ostringstream& patternsOut, std::ostringstream& order,
                                       const Part& part, const std::vector<bool>& rawNotes,
                                       std::size_t& failedPiece, Rational& end) {
    if (tooManyPieces)
        return "the file has more than " + std::to_string(kMaxPieces) +
               " bars and tempo sections for patterns";
    const bool drums = part.drumNote >= 0;
    // Columns: each note takes the first column free at its start. A note ends with an off in
    // its column, unless the column's next note starts there and so ends it. Cells by tick.
    struct Cell {
        const Note* note;
        bool start;
    };
    std::vector<std::map<std::int64_t, Cell>> columns;
    std::vector<std::int64_t> columnEnd;
    std::vector<const Note*> sorted;
    for (std::size_t i = 0; i < part.notes.size(); ++i)
        if (!rawNotes[i]) sorted.push_back(&part.notes[i]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Note* a, const Note* b) { return a->start < b->start; });
    std::int64_t lastTick = 0;
    for (const Note* n : sorted) {
        std::size_t c = 0;
        while (c < columns.size() && columnEnd[c] > n->start) ++c;
        if (c == columns.size()) {
            columns.emplace_back();
            columnEnd.push_back(0);
        }
        columns[c][n->start] = Cell{n, true};
        // A drum hit has no end: the next hit may take the column at any later tick.
        columnEnd[c] = drums ? n->start + 1 : n->end;
        if (!drums && n->end < songEndTick) columns[c][n->end] = Cell{n, false};
        lastTick = std::max(lastTick, drums ? n->start : n->end);
    }
    const SongClock clock(tempo, MidiImporter::kSampleRate);
    // A pattern may end up to half a frame past its piece's exact end: the next starts within a
    // frame of its real time. Past that, its last rows are cut and a rest makes up the rest.
    const Rational halfFrame(tempo, static_cast<std::int64_t>(120) * MidiImporter::kSampleRate);
    std::ostringstream patterns;
    struct Named {
        std::string name;
        int lowest = 0;
    };
    std::map<std::string, Named> byShape;  // rows per beat and pattern shape -> pattern
    // Samplers' notes pick sounds, not pitches. An entry 'keys-1-3' must not read as the name of
    // another track's pattern: a track whose name another extends is not transposed.
    const bool transposable =
        !drums && std::none_of(parts.begin(), parts.end(), [&](const Part& other) {
            return other.name.size() > part.name.size() &&
                   other.name.compare(0, part.name.size() + 1, part.name + "-") == 0;
        });
    std::string previous;
    int repeats = 0;
    Rational rests;
    Rational position;  // where the order list stands, in song beats
    bool firstEntry = true;
    double cells = 0;
    const auto flush = [&]() {
        const auto separator = [&]() {
            order << (firstEntry ? "" : ", ");
            firstEntry = false;
        };
        if (repeats > 0) {
            separator();
            order << previous << (repeats > 1 ? " x" + std::to_string(repeats) : "");
        }
        if (rests > Rational(0)) {
            separator();
            const bool bars = rests.den == 1 && rests.num % beatsPerBar == 0;
            const std::int64_t barCount = rests.num / beatsPerBar;
            order << "rest "
                  << (bars ? std::to_string(barCount) + (barCount == 1 ? " bar" : " bars")
                           : rests.toString());
        }
        repeats = 0;
        rests = Rational(0);
    };
    std::vector<std::map<std::int64_t, Cell>::const_iterator> cursor;
    for (const auto& column : columns) cursor.push_back(column.begin());
    // The pieces the order list plays: to the one holding the last event (an off at the song's
    // end is left to the song's end). Each starts at its exact place in song beats: a pattern at
    // a tempo whose rows cannot last exactly as long is followed by a rest for the difference.
    for (std::size_t p = 0; p < pieces.size() && pieces[p].start <= lastTick; ++p) {
        const Piece& piece = pieces[p];
        const std::optional<Rational> from = songBeatAt(piece.start);
        const std::optional<Rational> to = songBeatAt(piece.end);
        if (!from || !to) return "its bars lie too far into the song for exact beat positions";
        // The piece's cells, in rows below.
        std::vector<std::pair<std::size_t, std::map<std::int64_t, Cell>::const_iterator>> inPiece;
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (; cursor[c] != columns[c].end() && cursor[c]->first < piece.end; ++cursor[c])
                inPiece.emplace_back(c, cursor[c]);
        if (inPiece.empty()) continue;
        std::int64_t lastOffset = 0;
        std::int64_t common = piece.end - piece.start;
        for (const auto& [c, it] : inPiece) {
            lastOffset = std::max(lastOffset, it->first - piece.start);
            common = std::gcd(common, it->first - piece.start);
        }
        // The pattern starts where the order list stands when that keeps its notes within a
        // frame of their real times (a tempo a hair off the song's drifts less than that); else
        // a rest brings it to the piece's exact place.
        std::vector<Rational> starts;
        if (std::abs(clock.frameAtBeat(position) - realFrame(piece.start)) <= 1)
            starts.push_back(position);
        if (position < *from) starts.push_back(*from);
        failedPiece = p;
        if (starts.empty())
            return "at " + bpmText(piece.microsecondsPerQuarter) + " beats per minute (" +
                   where(piece.start) + ") its rows would lie more than a frame off the notes";
        Rational at;
        // The coarsest grid of the piece's ticks (from its start) whose rows, scaled to the
        // song's tempo, keep every note within a frame of its real time: the source's usual
        // grids first, then the one the ticks need (a bar cut by a tempo change may start off
        // them).
        std::vector<int> grids(GridFitter::kRowGrids.begin(), GridFitter::kRowGrids.end());
        const std::int64_t needed =
            midi.ticksPerQuarter / std::gcd<std::int64_t>(common, midi.ticksPerQuarter);
        if (needed <= kMaxExtraRowsPerBeat &&
            std::find(grids.begin(), grids.end(), needed) == grids.end())
            grids.push_back(static_cast<int>(needed));
        int rowsPerBeat = 0;
        int grid = 0;
        std::int64_t rowCount = 0;
        bool onAnyGrid = false;
        for (std::size_t tried = 0; tried < starts.size() && grid == 0; ++tried) {
            at = starts[tried];
            for (int g : grids) {
                const bool onGrid = std::all_of(inPiece.begin(), inPiece.end(), [&](const auto& e) {
                    return (e.second->first - piece.start) * g % midi.ticksPerQuarter == 0;
                });
                if (!onGrid) continue;
                onAnyGrid = true;
                const std::int64_t rpb =
                    divideRoundEven(static_cast<__int128>(g) * kMicrosecondsPerMinute,
                                    static_cast<__int128>(tempo) * piece.microsecondsPerQuarter);
                if (rpb < 1 || rpb > sourceformat::kMaxRowsPerBeat) continue;
                // The piece's rows where they fit it whole, else as many as end before the next
                // piece's exact start.
                std::int64_t rows = (piece.end - piece.start) * g / midi.ticksPerQuarter;
                if ((piece.end - piece.start) * g % midi.ticksPerQuarter != 0 ||
                    exactSum(at, Rational(rows, rpb)) > exactSum(*to, halfFrame)) {
                    const Rational left = exactSum(*to, negated(at));
                    rows =
                        static_cast<std::int64_t>(static_cast<__int128>(left.num) * rpb / left.den);
                }
                if (rows <= lastOffset * g / midi.ticksPerQuarter) continue;
                const bool inTime = std::all_of(inPiece.begin(), inPiece.end(), [&](const auto& e) {
                    const std::int64_t row =
                        (e.second->first - piece.start) * g / midi.ticksPerQuarter;
                    return std::abs(clock.frameAtBeat(exactSum(at, Rational(row, rpb))) -
                                    realFrame(e.second->first)) <= 1;
                });
                if (!inTime) continue;
                grid = g;
                rowsPerBeat = static_cast<int>(rpb);
                rowCount = rows;
                break;
            }
        }
        if (!onAnyGrid)
            return "the notes lie on no grid of up to " +
                   std::to_string(GridFitter::kRowGrids.back()) + " rows per beat";
        if (grid == 0)
            return "at " + bpmText(piece.microsecondsPerQuarter) + " beats per minute (" +
                   where(piece.start) + ") no grid of up to " +
                   std::to_string(sourceformat::kMaxRowsPerBeat) +
                   " rows per beat holds its notes within a frame of their times";
        failedPiece = pieces.size();
        cells += static_cast<double>(rowCount) * static_cast<double>(columns.size());
        // Patterns of a fine grid and sparse notes would spell out mostly empty rows: past a
        // bound, raw events say the same in far fewer lines.
        if (cells > kMaxPatternCells)
            return "patterns of " + std::to_string(grid) +
                   " rows per beat would be mostly empty rows";
        std::vector<std::map<std::int64_t, const Cell*>> rows(columns.size());
        for (const auto& [c, it] : inPiece)
            rows[c][(it->first - piece.start) * grid / midi.ticksPerQuarter] = &it->second;
        // A bar is known by its shape, its lowest note at 0: a bar that repeats another
        // transposed plays the other's pattern with the semitones ('bass-1+5').
        int lowest = 0;
        if (transposable) {
            lowest = kNoPitch;
            for (const auto& [c, it] : inPiece)
                if (it->second.start) lowest = std::min(lowest, it->second.note->pitch);
            if (lowest == kNoPitch) lowest = 0;
        }
        std::string text;
        std::string shape;
        for (std::int64_t row = 0; row < rowCount; ++row) {
            std::string line;
            std::string shapeLine;
            bool filled = false;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                std::string word = "...";
                std::string shapeWord = "...";
                if (const auto at = rows[c].find(row); at != rows[c].end()) {
                    word = cell(*at->second->note, at->second->start);
                    shapeWord = cell(*at->second->note, at->second->start, -lowest);
                    filled = true;
                }
                // Cells are at most "C#-1@127"; one blank at least stands between them.
                word.resize(std::max<std::size_t>(word.size() + 1, kCellWidth), ' ');
                line += word;
                shapeLine += shapeWord + " ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += (filled ? line : "...") + "\n";
            shape += (filled ? shapeLine : "...") + "\n";
        }
        auto [found, added] =
            byShape.emplace(std::to_string(rowsPerBeat) + "\n" + shape,
                            Named{part.name + "-" + std::to_string(byShape.size() + 1), lowest});
        if (added) {
            patterns << "  " << found->second.name << ":\n    rowsPerBeat: " << rowsPerBeat
                     << "\n    rows: |\n";
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) patterns << "      " << line << "\n";
        }
        const int transpose = lowest - found->second.lowest;
        const std::string entry =
            found->second.name + (transpose > 0   ? "+" + std::to_string(transpose)
                                  : transpose < 0 ? std::to_string(transpose)
                                                  : "");
        rests = exactSum(at, negated(position));
        if (rests > Rational(0) || (repeats > 0 && previous != entry)) flush();
        previous = entry;
        ++repeats;
        position = exactSum(at, Rational(rowCount, rowsPerBeat));
        end = std::max(end, position);
    }
    rests = Rational(0);
    if (repeats > 0) flush();
    patternsOut << patterns.str();
    return "";
}

void Import::writeEvents(std::ostringstream& out, const Part& part,
                         const std::vector<bool>& rawNotes) {
    const bool drums = part.drumNote >= 0;
    struct Timed {
        std::int64_t tick;
        bool on;
        const Note* note;
    };
    std::vector<Timed> events;
    for (std::size_t i = 0; i < part.notes.size(); ++i) {
        if (!rawNotes[i]) continue;
        const Note& n = part.notes[i];
        events.push_back({n.start, true, &n});
        if (!drums) events.push_back({n.end, false, &n});
    }
    // At one tick, offs come first: a note of the same pitch may start there.
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    out << "    events: |  # frame, type, note, velocity\n";
    for (const Timed& e : events)
        out << "      " << realFrame(e.tick) << (e.on ? " on " : " off ")
            << sourcevalues::noteName(e.note->pitch) << " " << (e.on ? e.note->velocity : 0)
            << "\n";
}

void Import::writeLevels(std::ostringstream& out, const Part& part, const Preset& preset) {
    const DeviceKind* kind = DeviceKind::find(static_cast<int>(preset.kind));
    const std::span<const ParamInfo> params = kind->params();
    const auto param = std::find_if(params.begin(), params.end(),
                                    [](const ParamInfo& p) { return p.name == kVolumeParam; });
    if (param == params.end()) {
        warn("track '" + part.name + "': " + kind->name + " has no " + kVolumeParam +
             ", so its volume and expression changes are dropped");
        return;
    }
    double base = param->defaultValue;
    for (const auto& [index, value] : preset.values)
        if (index == param - params.begin()) base = value;
    // The level goes with the square of masterVolume, so scaling it by volume and expression
    // follows General MIDI's 40 log10 curve of each; the preset sounds as at volume 100.
    int volume = kNominalVolume, expression = kFullExpression;
    const auto level = [&]() {
        return std::min(1.0, base * volume / kNominalVolume * expression / kFullExpression);
    };
    std::vector<std::pair<std::int64_t, double>> points = {{0, level()}};
    for (const LevelChange& change : part.levels) {
        (change.controller == kVolume ? volume : expression) = change.value;
        const double now = points.back().second;
        const double next = level();
        if (next == now) continue;
        const std::int64_t frame = realFrame(change.tick);
        if (points.back().first == frame) {
            points.back().second = next;
        } else {
            points.push_back({frame, now});  // a step: two points at one frame
            points.push_back({frame, next});
        }
    }
    out << "    automation:  # MIDI volume x expression; the level goes with their squares\n"
        << "      - device: " << kind->name << "\n        param: " << kVolumeParam
        << "\n        points:\n";
    for (const auto& [frame, value] : points)
        out << "          - [" << frame << " frames, " << value << "]\n";
}

void Import::writeTrack(std::ostringstream& patterns, std::ostringstream& tracks,
                        const Part& part) {
    tracks << "  - name: " << sourcevalues::yamlQuoted(part.name) << "\n";
    tracks << "    # MIDI track " << part.midiTrack + 1 << ", channel " << part.channel + 1;
    if (part.drumNote >= 0) tracks << ", drum note " << part.drumNote;
    tracks << "\n    devices:\n";
    if (part.drumNote >= 0) {
        tracks << "      - kind: GsmSampler\n        sample: " << kMark << part.drum << kMark
               << "\n";
    } else {
        const Preset* preset = presets.findAnyKind(part.preset);
        if (!preset) fail("songc was built without the preset '" + part.preset + "'");
        tracks << "      - kind: " << deviceKindName(static_cast<int>(preset->kind))
               << "\n        preset: " << part.preset << "\n";
    }
    std::ostringstream order;
    std::vector<bool> rawNotes;
    const std::string reason = writePatterns(patterns, order, part, rawNotes);
    const Preset* instrument = part.drumNote >= 0 ? nullptr : presets.findAnyKind(part.preset);
    if (reason.empty()) {
        tracks << "    order: [" << order.str() << "]\n";
        if (std::find(rawNotes.begin(), rawNotes.end(), true) != rawNotes.end())
            writeEvents(tracks, part, rawNotes);
    } else {
        warn("track '" + part.name + "': " + reason + "; they are written as raw events");
        writeEvents(tracks, part, std::vector<bool>(part.notes.size(), true));
    }
    if (instrument && !part.levels.empty()) writeLevels(tracks, part, *instrument);
}

ImportedSong Import::run() {
    if (options.quantize > 0 &&
        static_cast<std::int64_t>(midi.ticksPerQuarter) * 4 % options.quantize != 0)
        fail("--quantize 1/" + std::to_string(options.quantize) + " does not divide the file's " +
             std::to_string(midi.ticksPerQuarter * 4) + " ticks per whole note");
    readMeterMap();
    readTempoMap();
    collectParts();
    for (Part& part : parts) snapNotes(part);
    nameParts();
    if (parts.size() + 2 > static_cast<std::size_t>(kMaxTracks))
        fail("the MIDI file makes " + std::to_string(parts.size()) + " tracks; a song holds " +
             std::to_string(kMaxTracks - 2) + " besides its reverb and master");
    if (overlapWarnings > kMaxWarningsOfAKind)
        warn(std::to_string(overlapWarnings - kMaxWarningsOfAKind) +
             " more overlapping notes of one pitch are ended where the next starts");
    if (velocities.size() > 1)
        warn(
            "velocities are written as @v, but the instruments ignore them: FmSynth, "
            "SubtractiveSynth and GsmSampler play every velocity at one level and sound; "
            "accents need masterVolume, envelopes or automation");

    // The song lasts to the last note-off (the last drum hit), rounded up to the file's next
    // bar line.
    std::int64_t lastTick = 0;
    for (const Part& part : parts)
        for (const Note& n : part.notes)
            lastTick = std::max(lastTick, part.drumNote >= 0 ? n.start : n.end);
    songEndTick = barLineFrom(std::max<std::int64_t>(lastTick, 1));
    const Rational endSeconds(
        scaledMicros(songEndTick),
        static_cast<std::int64_t>(midi.ticksPerQuarter) * kMicrosecondsPerSecond);
    const std::int64_t lastFrame = realFrame(lastTick);
    if (lastFrame > kMaxFrame || endSeconds.toDouble() > maxSongSeconds(MidiImporter::kSampleRate))
        fail("the notes reach tick " + std::to_string(lastTick) + " (" + where(lastTick) +
             ", frame " + std::to_string(lastFrame) +
             "), beyond the song's frame counter: a song at " +
             std::to_string(MidiImporter::kSampleRate) + " Hz lasts at most " +
             std::to_string(static_cast<long long>(maxSongSeconds(MidiImporter::kSampleRate))) +
             " s");
    cutPieces(songEndTick);

    std::ostringstream patterns;
    std::ostringstream tracks;
    for (const Part& part : parts) writeTrack(patterns, tracks, part);

    tracks << "  - name: reverb\n    receives:\n";
    for (const Part& part : parts)
        tracks << "      - {from: " << sourcevalues::yamlQuoted(part.name)
               << ", gain: " << kReverbSendGain << "}\n";
    tracks << "    devices:\n      - kind: Reverb\n        preset: hall\n"
           << "        params: {mix: 100%}  # a send hears only the reverb\n";
    tracks << "  - name: master\n    volume: " << kMasterMark << "\n    receives:\n";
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
    // The length in seconds, to the millisecond above where it has more decimals; at least
    // as long as every order list.
    Rational length = endSeconds;
    const std::optional<Rational> ordersSeconds = fitted(
        static_cast<__int128>(orderEnd.num) * 60, static_cast<__int128>(orderEnd.den) * tempo);
    if (ordersSeconds && length < *ordersSeconds) length = *ordersSeconds;
    const __int128 milliseconds = static_cast<__int128>(length.num) * 1000;
    if (milliseconds % length.den != 0)
        length = Rational(static_cast<std::int64_t>(milliseconds / length.den + 1), 1000);
    out << "song:\n  tempo: " << tempo << "\n  sampleRate: " << MidiImporter::kSampleRate
        << "\n  length: " << length.toString() << " s\n  beatsPerBar: " << beatsPerBar << "\n\n";
    const std::string patternText = patterns.str();
    if (!patternText.empty()) out << "patterns:\n" << patternText << "\n";
    out << "tracks:\n" << tracks.str();

    const std::string marked = out.str();
    const auto filled = [&](bool kit, double masterDb) {
        std::string text;
        for (std::size_t at = 0; at < marked.size();) {
            const std::size_t mark = marked.find(kMark, at);
            text.append(marked, at, mark == std::string::npos ? std::string::npos : mark - at);
            if (mark == std::string::npos) break;
            const std::size_t close = marked.find(kMark, mark + 1);
            const std::string name = marked.substr(mark + 1, close - mark - 1);
            if (name == "master")
                text += decibelText(masterDb);
            else
                text += sourcevalues::yamlQuoted(kit ? std::string(DrumKit::kPrefix) + name
                                                     : sampleFolder + samplePrefix + "-" + name +
                                                           ".wav");
            at = close + 1;
        }
        return text;
    };
    double masterDb = kMasterVolumeDb;
    if (options.levelMaster) {
        double peak = 0.0;
        try {
            peak = ImportLevel::renderPeak(filled(true, masterDb), fileName + " (imported)", ".");
        } catch (const SourceError& e) {
            fail(std::string("the imported song does not compile: ") + e.what());
        }
        if (peak > 0.0 && std::isfinite(peak)) {
            const double peakDb = 20.0 * dspmath::log10(peak);
            // Hundredths of a dB, rounded down with one to spare, so that the float gain the
            // compiler makes of the text keeps the peak below the target.
            masterDb =
                std::floor((masterDb + MidiImporter::kTargetPeakDb - peakDb) * 100.0 - 1.0) / 100.0;
            const double change = masterDb - kMasterVolumeDb;
            warn("the import's render peaks at " + decibelText(peakDb, true) +
                 "FS at a master of " + decibelText(kMasterVolumeDb) + "; the master is set to " +
                 decibelText(masterDb) + " (" + decibelText(std::fabs(change)) +
                 (change < 0 ? " lower" : " higher") + ") so that the song peaks at " +
                 decibelText(MidiImporter::kTargetPeakDb) + "FS");
        } else {
            warn("the import's render is silent; the master stays at " +
                 decibelText(kMasterVolumeDb));
        }
    }

    ImportedSong song;
    song.source = filled(false, masterDb);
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
    return Import(midi, fileName, diagnostics, samplePrefix, sampleFolder, options).run();
}
