// songc import: MIDI files built here byte by byte become sources that compile, with every note
// at the frame its tick falls on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "devices/DeviceId.h"
#include "devices/DeviceKind.h"
#include "songc/format/PresetLibrary.h"
#include "songc/format/SourceValues.h"
#include "songc/midi/ImportLevel.h"
#include "songc/midi/MidiFile.h"
#include "songc/midi/MidiImporter.h"
#include "songc/source/SongCompiler.h"
#include "tests/support/SmfBuilder.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kPpq = 480;
constexpr int kSampleRate = 44100;

struct Imported {
    std::string source;
    std::vector<std::string> warnings;
    SongData song;
    std::vector<std::string> trackNames;
    std::vector<Warning> compileWarnings;
};

// Imports into `dir` (the source and its samples), then compiles the source from there.
Imported importAndCompile(const std::vector<std::uint8_t>& bytes, const TempDir& dir,
                          const MidiImportOptions& options = {}) {
    Diagnostics diagnostics;
    MidiImporter importer(diagnostics, "song", "", options);
    const ImportedSong song = importer.import(MidiFile::parse(bytes, "in.mid"), "in.mid");
    Imported out;
    out.source = song.source;
    for (const Warning& w : diagnostics.warnings()) out.warnings.push_back(w.toString());
    std::ofstream(dir / "song.yaml") << song.source;
    for (const ImportedSample& s : song.samples)
        std::ofstream(dir / s.fileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.file->data),
                   static_cast<std::streamsize>(s.file->size));
    Diagnostics compileDiagnostics;
    SongCompiler compiler(compileDiagnostics);
    out.song = compiler.compileFile(dir / "song.yaml");
    out.trackNames = compiler.trackNames();
    out.compileWarnings = compileDiagnostics.warnings();
    return out;
}

// (frame, type, note, velocity) of a track's events, frames counted from the song's start.
using Timed = std::tuple<std::int64_t, int, int, int>;
std::vector<Timed> timedEvents(const TrackRecord& track) {
    std::vector<Timed> out;
    std::int64_t frame = 0;
    for (const Event& e : track.events) {
        frame += e.delta;
        out.emplace_back(frame, e.type, e.note, e.velocity);
    }
    return out;
}

// The frame of a tick: ticks / ppq beats at `tempo`, rounded once, halves to even.
std::int64_t frameOf(std::int64_t tick, int tempo) {
    const __int128 n = static_cast<__int128>(tick) * 60 * kSampleRate;
    const __int128 d = static_cast<__int128>(kPpq) * tempo;
    __int128 q = n / d;
    const __int128 r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    return static_cast<std::int64_t>(q);
}

struct NoteSpec {
    std::int64_t start, end;
    int note, velocity;
};

// What the compiled track must hold: each note's on and off at their frames, offs first.
std::vector<Timed> expectedEvents(std::vector<NoteSpec> notes, int tempo, bool offs = true) {
    std::vector<std::tuple<std::int64_t, int, int, int>> byTick;
    for (const NoteSpec& n : notes) {
        byTick.emplace_back(n.start, 0, n.note, n.velocity);
        if (offs) byTick.emplace_back(n.end, 1, n.note, 0);
    }
    std::stable_sort(byTick.begin(), byTick.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                                : std::get<1>(a) > std::get<1>(b);
    });
    std::vector<Timed> out;
    for (const auto& [tick, type, note, velocity] : byTick)
        out.emplace_back(frameOf(tick, tempo), type, note, velocity);
    return out;
}

int trackNamed(const Imported& imported, const std::string& name) {
    const auto it = std::find(imported.trackNames.begin(), imported.trackNames.end(), name);
    return it == imported.trackNames.end() ? -1
                                           : static_cast<int>(it - imported.trackNames.begin());
}

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Sixteenths at 120 beats per minute lie on half frames (5512.5): they round to even.
const std::vector<NoteSpec> kBass = {
    {0, 120, 36, 100}, {120, 360, 43, 90}, {360, 960, 38, 64}, {1440, 1920, 36, 127}};
const std::vector<NoteSpec> kChord = {{0, 1920, 60, 112}, {0, 1920, 64, 80}, {960, 1920, 67, 70}};

// Notes on their channels, as note-ons and note-offs in time order (at one tick, offs first).
using ChannelNotes = std::vector<std::pair<int, NoteSpec>>;

ChannelNotes onChannel(int channel, const std::vector<NoteSpec>& notes) {
    ChannelNotes out;
    for (const NoteSpec& n : notes) out.push_back({channel, n});
    return out;
}

void addNotes(SmfTrackBuilder& track, const ChannelNotes& notes) {
    std::vector<std::tuple<std::int64_t, bool, int, int, int>> events;
    for (const auto& [channel, n] : notes) {
        events.emplace_back(n.start, true, channel, n.note, n.velocity);
        events.emplace_back(n.end, false, channel, n.note, 0);
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : !std::get<1>(a);
    });
    std::int64_t now = 0;
    for (const auto& [tick, on, channel, note, velocity] : events) {
        const auto delta = static_cast<std::uint32_t>(tick - now);
        now = tick;
        if (on)
            track.on(delta, channel, note, velocity);
        else
            track.off(delta, channel, note);
    }
}

}  // namespace

TEST(MidiImport, Type0AndType1GiveEveryNoteAtItsFrame) {
    // Type 1: a conductor track and one track per part.
    SmfBuilder type1(1, kPpq);
    type1.track().name("conductor").tempo(0, 500000);
    addNotes(type1.track().name("Bass Line").program(0, 0, 33), onChannel(0, kBass));
    addNotes(type1.track().name("chords").program(0, 1, 89), onChannel(1, kChord));
    // Type 0: both parts on their channels in one track, which names them by channel.
    SmfBuilder type0(0, kPpq);
    SmfTrackBuilder& single =
        type0.track().name("song").tempo(0, 500000).program(0, 0, 33).program(0, 1, 89);
    ChannelNotes merged = onChannel(0, kBass);
    const ChannelNotes chord = onChannel(1, kChord);
    merged.insert(merged.end(), chord.begin(), chord.end());
    addNotes(single, merged);

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string bass, chords;
    } cases[] = {{"type 1", type1.bytes(), "Bass-Line", "chords"},
                 {"type 0", type0.bytes(), "song-ch1", "song-ch2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Imported imported = importAndCompile(c.bytes, dir);
        EXPECT_EQ(imported.song.tempo, 120);
        // The last note-off, beat 4, is a whole bar: the song is one bar long.
        EXPECT_DOUBLE_EQ(imported.song.length, 2.0);
        const int bass = trackNamed(imported, c.bass);
        const int chords = trackNamed(imported, c.chords);
        ASSERT_GE(bass, 0) << imported.source;
        ASSERT_GE(chords, 0) << imported.source;
        EXPECT_EQ(timedEvents(imported.song.tracks[bass]), expectedEvents(kBass, 120));
        EXPECT_EQ(timedEvents(imported.song.tracks[chords]), expectedEvents(kChord, 120));
        EXPECT_EQ(std::get<0>(timedEvents(imported.song.tracks[bass])[1]), 5512);
        EXPECT_EQ(std::get<0>(timedEvents(imported.song.tracks[bass])[3]), 16538);
        // Program 33 is a bass, 89 a pad; the notes are patterns, not raw events.
        EXPECT_NE(imported.source.find("preset: bass"), std::string::npos);
        EXPECT_NE(imported.source.find("preset: pad"), std::string::npos);
        EXPECT_EQ(imported.source.find("events:"), std::string::npos) << imported.source;
        // A reverb send and the master close the song, hearing every part.
        EXPECT_EQ(imported.trackNames.back(), "master");
        const int reverb = trackNamed(imported, "reverb");
        ASSERT_EQ(reverb, static_cast<int>(imported.trackNames.size()) - 2);
        EXPECT_EQ(imported.song.tracks[reverb].receives.size(), 2u);
        EXPECT_EQ(imported.song.tracks.back().receives.size(), 3u);
        EXPECT_TRUE(imported.compileWarnings.empty());
    }
}

TEST(MidiImport, RunningStatusAndVelocityZeroOffsReadAsExplicitOffs) {
    SmfBuilder explicitOffs(0, kPpq);
    explicitOffs.track()
        .on(0, 0, 60, 100)
        .on(0, 0, 64, 90)
        .off(480, 0, 60)
        .off(0, 0, 64)
        .on(0, 0, 62, 80)
        .off(240, 0, 62);
    SmfBuilder running(0, kPpq);
    running.track()
        .event(0, {0x90, 60, 100})
        .event(0, {64, 90})   // running status: another note-on
        .event(480, {60, 0})  // velocity 0: a note-off
        .event(0, {64, 0})
        .event(0, {62, 80})
        .event(240, {62, 0});
    TempDir a, b;
    const Imported expected = importAndCompile(explicitOffs.bytes(), a);
    const Imported actual = importAndCompile(running.bytes(), b);
    ASSERT_EQ(actual.song.tracks.size(), 3u);
    EXPECT_EQ(timedEvents(actual.song.tracks[0]), timedEvents(expected.song.tracks[0]));
    EXPECT_EQ(timedEvents(actual.song.tracks[0]),
              expectedEvents({{0, 480, 60, 100}, {0, 480, 64, 90}, {480, 720, 62, 80}}, 120));
}

TEST(MidiImport, SamePitchOverlapEndsTheFirstNoteWithAWarning) {
    SmfBuilder midi(1, kPpq);
    midi.track().name("lead").on(0, 0, 60, 100).on(480, 0, 60, 90).off(480, 0, 60).off(480, 0, 60);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_TRUE(mentions(imported.warnings,
                         "in.mid: warning: track 'lead': note C-4 at 1:2 starts while the same "
                         "note from 1:1 still sounds; the first one ends there"))
        << ::testing::PrintToString(imported.warnings);
    // The second note's own off (tick 960) ends it; the stray off at tick 1440 is ignored.
    EXPECT_EQ(timedEvents(imported.song.tracks[0]),
              expectedEvents({{0, 480, 60, 100}, {480, 960, 60, 90}}, 120));
}

TEST(MidiImport, DrumsBecomeOneSamplerTrackPerNoteWithTheKitBesideTheSource) {
    SmfBuilder midi(1, kPpq);
    midi.track()
        .name("Drums")
        .on(0, 9, 36, 120)
        .on(0, 9, 42, 70)
        .off(120, 9, 36)
        .off(0, 9, 42)
        .on(360, 9, 38, 100)
        .on(0, 9, 42, 70)
        .off(120, 9, 38)
        .off(0, 9, 42)
        .on(0, 9, 36, 120)
        .on(0, 9, 36, 110)  // struck twice at one tick: heard once
        .off(240, 9, 36);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    const std::map<std::string, std::vector<NoteSpec>> expected = {
        {"Drums-kick", {{0, 0, 36, 120}, {600, 0, 36, 120}}},
        {"Drums-hat", {{0, 0, 42, 70}, {480, 0, 42, 70}}},
        {"Drums-snare", {{480, 0, 38, 100}}}};
    for (const auto& [name, notes] : expected) {
        SCOPED_TRACE(name);
        const int track = trackNamed(imported, name);
        ASSERT_GE(track, 0) << imported.source;
        ASSERT_EQ(imported.song.tracks[track].devices.size(), 1u);
        EXPECT_EQ(imported.song.tracks[track].devices[0].type,
                  static_cast<int>(DeviceId::GsmSampler));
        // The compiler ends each hit before the next and at the order's end; the ons are the hits.
        std::vector<Timed> ons;
        for (const Timed& e : timedEvents(imported.song.tracks[track]))
            if (std::get<1>(e) == 0) ons.push_back(e);
        EXPECT_EQ(ons, expectedEvents(notes, 120, false));
    }
    for (const char* sample : {"song-kick.wav", "song-snare.wav", "song-hat.wav"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / sample)) << sample;
    // No offs are written for samplers, so the compiler has nothing to warn about.
    EXPECT_TRUE(imported.compileWarnings.empty());
}

TEST(MidiImport, EachCommonDrumNoteGetsItsOwnSoundAndABorrowedOneIsNamedOnce) {
    // Side stick, the toms, ride, ride bell, tambourine, cowbell, second crash, maracas, claves.
    const std::map<int, std::string> own = {{37, "sidestick"},  {41, "lowtom"},  {45, "tom"},
                                            {48, "hightom"},    {51, "ride"},    {53, "ridebell"},
                                            {54, "tambourine"}, {56, "cowbell"}, {57, "crash2"},
                                            {70, "shaker"},     {75, "claves"}};
    SmfBuilder midi(1, kPpq);
    SmfTrackBuilder& track = midi.track().name("Kit");
    for (const auto& [note, sound] : own) track.on(0, 9, note, 100).off(120, 9, note);
    // A bongo, on two tracks: the kit has none, and the warning comes once.
    track.on(0, 9, 60, 100).off(120, 9, 60);
    midi.track().name("Perc").on(0, 9, 60, 90).off(120, 9, 60);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    std::set<std::vector<char>> samples;
    for (const auto& [note, sound] : own) {
        SCOPED_TRACE(sound);
        const int index = trackNamed(imported, "Kit-" + sound);
        ASSERT_GE(index, 0) << imported.source;
        const std::vector<Timed> events = timedEvents(imported.song.tracks[index]);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::get<2>(events.front()), note);
        std::ifstream in(dir / ("song-" + sound + ".wav"), std::ios::binary);
        samples.insert(std::vector<char>(std::istreambuf_iterator<char>(in), {}));
    }
    EXPECT_EQ(samples.size(), own.size());  // eleven different recordings
    const auto borrowed = std::count_if(
        imported.warnings.begin(), imported.warnings.end(),
        [](const std::string& w) { return w.find("drum note") != std::string::npos; });
    EXPECT_EQ(borrowed, 1);
    EXPECT_TRUE(mentions(imported.warnings,
                         "drum note 60 (Hi Bongo) has no sound of its own in the kit; 'hightom' "
                         "plays it"));
}

TEST(MidiImport, ANoteThatNeverEndsLastsToItsTracksEnd) {
    SmfBuilder midi(0, kPpq);
    midi.track()
        .name("pad")
        .on(0, 0, 60, 100)
        .on(0, 0, 64, 100)
        .off(kPpq, 0, 64)
        .event(kPpq * 5, {0xB0, 1, 0});
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_TRUE(mentions(imported.warnings,
                         "track 'pad': note C-4 at 1:1 never ends; it ends with the track at 2:3"))
        << ::testing::PrintToString(imported.warnings);
    EXPECT_EQ(timedEvents(imported.song.tracks[0]),
              expectedEvents({{0, kPpq * 6, 60, 100}, {0, kPpq, 64, 100}}, 120));
    EXPECT_DOUBLE_EQ(imported.song.length, 4.0);  // two bars
}

// A tempo map as (tick, microseconds per quarter), the first at tick 0.
using TempoMap = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The frame at which a tick sounds under a tempo map, rounded to the nearest frame.
std::int64_t realFrameOf(std::int64_t tick, const TempoMap& tempos, int ppq) {
    __int128 scaled = 0;  // microseconds times ppq
    for (std::size_t i = 0; i < tempos.size() && tempos[i].first < tick; ++i) {
        const std::int64_t end = i + 1 < tempos.size() ? std::min(tick, tempos[i + 1].first) : tick;
        scaled += static_cast<__int128>(end - tempos[i].first) * tempos[i].second;
    }
    const double frames = static_cast<double>(scaled) * kSampleRate / (1e6 * ppq);
    return static_cast<std::int64_t>(std::nearbyint(frames));
}

// Every on and off of the track lies within a frame of its note's real time.
void expectRealTimes(const TrackRecord& track, const std::vector<NoteSpec>& notes,
                     const TempoMap& tempos, int ppq) {
    const std::vector<Timed> events = timedEvents(track);
    std::multimap<std::pair<int, int>, std::int64_t> expected;  // (type, note) -> frame
    for (const NoteSpec& n : notes) {
        expected.emplace(std::make_pair(0, n.note), realFrameOf(n.start, tempos, ppq));
        expected.emplace(std::make_pair(1, n.note), realFrameOf(n.end, tempos, ppq));
    }
    ASSERT_EQ(events.size(), expected.size());
    for (const auto& [frame, type, note, velocity] : events) {
        const auto [begin, end] = expected.equal_range({type, note});
        const auto match = std::find_if(
            begin, end, [&](const auto& e) { return std::abs(e.second - frame) <= 1; });
        ASSERT_NE(match, end) << "type " << type << " note " << note << " at frame " << frame;
        expected.erase(match);
    }
}

TEST(MidiImport, NotesKeepTheirRealTimesUnderTempoAndMeterChanges) {
    constexpr int kDawPpq = 960;
    // 4/4 for two bars, 3/4 for two, then 4/4; a beat every quarter note, each an eighth long.
    const std::int64_t bar3 = 2 * 4 * kDawPpq, bar5 = bar3 + 2 * 3 * kDawPpq;
    std::vector<NoteSpec> notes;
    for (std::int64_t tick = 0; tick < bar5 + 4 * 4 * kDawPpq; tick += kDawPpq)
        notes.push_back(
            {tick, tick + kDawPpq / 2, 60 + static_cast<int>(tick / kDawPpq % 12), 100});
    const struct {
        const char* name;
        TempoMap tempos;
        int songTempo;
        bool patterns;
        const char* warning;
    } cases[] = {
        // 96 to 120 at bar 6: bars at 120 are patterns of 5 rows per song beat where 4 were.
        {"96 to 120",
         {{0, 625000}, {bar5 + 4 * kDawPpq, 500000}},
         96,
         true,
         "the file's tempo is 96 at 1:1, 120 at 6:1 beats per minute; the song's one tempo is 96"},
        // A tempo of 12000000/109091 beats per minute is shown with two decimals.
        {"not whole",
         {{0, 545455}},
         110,
         true,
         "the file's tempo of 110 beats per minute is not exactly a whole number"},
        // A change inside a bar, to a tempo no row grid follows: raw events at the real times.
        {"mid-bar",
         {{0, 500000}, {kDawPpq * 5 / 2, 517000}},
         120,
         false,
         "120 at 1:1, 116.05 at 1:3.5 beats per minute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfBuilder midi(1, kDawPpq);
        SmfTrackBuilder& conductor = midi.track();
        // Meter and tempo events in tick order.
        std::vector<std::tuple<std::int64_t, int, int>> meta = {
            {0, 0, 4}, {bar3, 0, 3}, {bar5, 0, 4}};  // (tick, tempo index + 1 or 0, beats)
        for (std::size_t i = 0; i < c.tempos.size(); ++i)
            meta.emplace_back(c.tempos[i].first, static_cast<int>(i) + 1, 0);
        std::stable_sort(meta.begin(), meta.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) < std::get<0>(b);
        });
        std::int64_t now = 0;
        for (const auto& [tick, tempoIndex, beats] : meta) {
            const auto delta = static_cast<std::uint32_t>(tick - now);
            now = tick;
            if (tempoIndex > 0)
                conductor.tempo(delta, static_cast<std::uint32_t>(c.tempos[tempoIndex - 1].second));
            else
                conductor.meter(delta, beats, 2);
        }
        addNotes(midi.track().name("keys"), onChannel(0, notes));
        TempDir dir;
        const Imported imported = importAndCompile(midi.bytes(), dir);
        EXPECT_EQ(imported.song.tempo, c.songTempo);
        EXPECT_TRUE(mentions(imported.warnings, c.warning))
            << ::testing::PrintToString(imported.warnings);
        EXPECT_EQ(imported.source.find("events:") == std::string::npos, c.patterns)
            << ::testing::PrintToString(imported.warnings);
        EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
        expectRealTimes(imported.song.tracks[0], notes, c.tempos, kDawPpq);
    }
}

TEST(MidiImport, ABarNoGridFitsIsRawEventsBesideTheOtherBarsPatterns) {
    // Bar 3 slows down with a tempo change every 4/5 beat; bars 1, 2 and 4 play at the song's
    // tempo. Only bar 3's notes become raw events, with a note crossing into it and a note of
    // the same pitch starting where a raw note ends.
    constexpr int kDawPpq = 960;
    constexpr std::int64_t kBar = 4 * kDawPpq;
    TempoMap tempos = {{0, 500000}};
    for (int i = 0; i < 5; ++i) tempos.push_back({2 * kBar + i * 768, 517000 + 19000 * i});
    tempos.push_back({3 * kBar, 500000});
    std::vector<NoteSpec> notes;
    std::multiset<int> rawPitches;  // of the notes written as raw events
    for (int beat = 0; beat < 16; ++beat) {
        const int pitch = 40 + beat;
        notes.push_back({beat * kDawPpq, beat * kDawPpq + kDawPpq / 2, pitch, 100});
        if (beat / 4 == 2) rawPitches.insert(pitch);
    }
    // From bar 2 into bar 3: raw, both on and off.
    notes.push_back({2 * kBar - kDawPpq / 2, 2 * kBar + kDawPpq / 4, 80, 100});
    // Two of one pitch, the second starting in bar 4 right where the first (bar 3's) ends.
    notes.push_back({2 * kBar + 3 * kDawPpq, 3 * kBar, 90, 100});
    notes.push_back({3 * kBar, 3 * kBar + kDawPpq, 90, 100});
    rawPitches.insert({80, 90, 90});

    SmfBuilder midi(1, kDawPpq);
    SmfTrackBuilder& conductor = midi.track();
    std::int64_t now = 0;
    for (const auto& [tick, micros] : tempos) {
        conductor.tempo(static_cast<std::uint32_t>(tick - now), static_cast<std::uint32_t>(micros));
        now = tick;
    }
    addNotes(midi.track().name("keys"), onChannel(0, notes));
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_TRUE(mentions(imported.warnings,
                         "no grid fits (the first at 3:1) are written as raw events beside"))
        << ::testing::PrintToString(imported.warnings);
    EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
    const std::size_t order = imported.source.find("    order: [");
    const std::size_t events = imported.source.find("    events: |");
    ASSERT_NE(order, std::string::npos) << imported.source;
    ASSERT_NE(events, std::string::npos) << imported.source;
    // The raw events' note-ons: those of bar 3 and the two that go with it.
    std::multiset<int> onsInEvents;
    std::istringstream lines(imported.source.substr(events));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("      ", 0) == 0) {
        std::istringstream words(line);
        std::string frame, type, note;
        words >> frame >> type >> note;
        if (type == "on") onsInEvents.insert(*sourcevalues::parseNoteName(note));
    }
    EXPECT_EQ(onsInEvents, rawPitches) << imported.source;
    expectRealTimes(imported.song.tracks[0], notes, tempos, kDawPpq);
    // Merged, every pitch alternates on and off: no off meant for one note ends another.
    std::map<int, bool> sounding;
    for (const auto& [frame, type, note, velocity] : timedEvents(imported.song.tracks[0])) {
        EXPECT_NE(sounding[note], type == 0) << "note " << note << " at frame " << frame;
        sounding[note] = type == 0;
    }
}

TEST(MidiImport, PatternsKeepTheFilesBarLinesAndMessagesCountThem) {
    // 4/4, then 3/4 from bar 2: a note starting on the 3/4 bar's third beat that starts while
    // the same pitch sounds is named at 2:3, not at the 4/4 count's 2:2.
    SmfBuilder midi(1, kPpq);
    midi.track().meter(0, 4, 2).meter(4 * kPpq, 3, 2);
    midi.track()
        .name("lead")
        .on(0, 0, 60, 100)
        .off(4 * kPpq, 0, 60)
        .on(0, 0, 62, 100)
        .on(2 * kPpq, 0, 62, 100)
        .off(kPpq, 0, 62);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_TRUE(mentions(imported.warnings, "note D-4 at 2:3 starts while the same note from 2:1"))
        << ::testing::PrintToString(imported.warnings);
    // The second bar is a pattern of three beats, and the song ends with that 3/4 bar: 7 beats
    // at 120.
    EXPECT_NE(imported.source.find(
                  "rowsPerBeat: 1\n    rows: |\n      D-4\n      ...\n      D-4\n\ntracks:"),
              std::string::npos)
        << imported.source;
    EXPECT_DOUBLE_EQ(imported.song.length, 3.5);
    EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
    expectRealTimes(imported.song.tracks[0],
                    {{0, 1920, 60, 100}, {1920, 2880, 62, 100}, {2880, 3360, 62, 100}},
                    {{0, 500000}}, kPpq);
}

TEST(MidiImport, AFirstTempoAfterTheStartFollowsMidisDefaultBeforeIt) {
    SmfBuilder midi(1, kPpq);
    midi.track().tempo(kPpq * 8, 600000);
    midi.track().on(0, 0, 60, 100).off(kPpq, 0, 60).on(kPpq * 9, 0, 62, 100).off(7, 0, 62);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_EQ(imported.song.tempo, 100);
    EXPECT_TRUE(mentions(imported.warnings, "the file's tempo is 120 at 1:1, 100 at 3:1"))
        << ::testing::PrintToString(imported.warnings);
    expectRealTimes(imported.song.tracks[0],
                    {{0, kPpq, 60, 100}, {kPpq * 10, kPpq * 10 + 7, 62, 100}},
                    {{0, 500000}, {kPpq * 8, 600000}}, kPpq);
}

TEST(MidiImport, TheSustainPedalHoldsNotesUntilItComesUpOnItsChannel) {
    // On channel 1, C-4 and E-4 are released on beat 2 under the pedal, E-4 is struck again on
    // beat 3 (ending the held one) and released, and the pedal comes up on beat 4; channel 2's
    // note is played while channel 1's pedal is down and is not held.
    const struct {
        int down;
        std::vector<NoteSpec> held;
    } cases[] = {
        {127, {{0, 3 * kPpq, 60, 100}, {0, 2 * kPpq, 64, 100}, {2 * kPpq, 3 * kPpq, 64, 100}}},
        {64, {{0, 3 * kPpq, 60, 100}, {0, 2 * kPpq, 64, 100}, {2 * kPpq, 3 * kPpq, 64, 100}}},
        // Below 64 the pedal is up: the notes end as played.
        {63, {{0, kPpq, 60, 100}, {0, kPpq, 64, 100}, {2 * kPpq, 5 * kPpq / 2, 64, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.down);
        SmfBuilder midi(1, kPpq);
        midi.track()
            .name("piano")
            .controller(0, 0, 64, c.down)
            .on(0, 0, 60, 100)
            .on(0, 0, 64, 100)
            .on(0, 1, 72, 100)
            .off(kPpq, 0, 60)
            .off(0, 0, 64)
            .off(0, 1, 72)
            .on(kPpq, 0, 64, 100)
            .off(kPpq / 2, 0, 64)
            .controller(kPpq / 2, 0, 64, 0)
            .on(0, 0, 67, 100)
            .off(kPpq, 0, 67);
        TempDir dir;
        const Imported imported = importAndCompile(midi.bytes(), dir);
        std::vector<NoteSpec> expected = c.held;
        expected.push_back({3 * kPpq, 4 * kPpq, 67, 100});
        expectRealTimes(imported.song.tracks[trackNamed(imported, "piano-ch1")], expected,
                        {{0, 500000}}, kPpq);
        expectRealTimes(imported.song.tracks[trackNamed(imported, "piano-ch2")],
                        {{0, kPpq, 72, 100}}, {{0, 500000}}, kPpq);
        EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
        // One velocity throughout: nothing is lost to say.
        EXPECT_FALSE(mentions(imported.warnings, "velocities"));
    }
}

TEST(MidiImport, VolumeAndExpressionBecomeLevelAutomationAndWhatIsDroppedIsSummedUp) {
    SmfBuilder midi(1, kPpq);
    midi.track()
        .name("strings")
        .program(0, 0, 48)
        .controller(0, 0, 7, 127)
        .on(0, 0, 60, 100)
        .on(0, 0, 64, 30)
        .controller(kPpq, 0, 11, 64)
        .event(0, {0xE0, 0x00, 0x50})
        .event(10, {0xE0, 0x00, 0x60})
        .event(10, {0xE0, 0x00, 0x40})
        .controller(0, 0, 1, 20)
        .controller(0, 0, 10, 64)
        .program(0, 0, 49)
        .controller(kPpq - 20, 0, 7, 50)
        .controller(0, 0, 7, 50)  // no change: no point
        .off(kPpq, 0, 60)
        .off(0, 0, 64);
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_TRUE(mentions(imported.warnings,
                         "track 'strings': the song has no place for 3 pitch bends, 2 controller "
                         "changes (CC 1 x1, CC 10 x1) and 1 later program changes"))
        << ::testing::PrintToString(imported.warnings);
    EXPECT_TRUE(mentions(imported.warnings,
                         "velocities are written as @v, but the instruments "
                         "ignore them"));
    ASSERT_TRUE(imported.compileWarnings.empty()) << imported.source;
    const TrackRecord& track = imported.song.tracks[0];
    ASSERT_EQ(track.automations.size(), 1u) << imported.source;
    const AutomationRecord& automation = track.automations[0];
    const PresetLibrary presets = PresetLibrary::builtIn();
    const Preset* preset = presets.findAnyKind("strings");
    ASSERT_NE(preset, nullptr);
    const auto params = DeviceKind::find(static_cast<int>(preset->kind))->params();
    EXPECT_EQ(params[static_cast<std::size_t>(automation.paramIndex)].name, "masterVolume");
    double base = -1;
    for (const auto& [index, value] : preset->values)
        if (index == automation.paramIndex) base = value;
    ASSERT_GT(base, 0);
    // The preset's level is that of volume 100 and full expression; each scales it linearly.
    const std::vector<std::pair<int, double>> expected = {{0, base * 1.27},
                                                          {22050, base * 1.27},
                                                          {22050, base * 1.27 * 64 / 127},
                                                          {44100, base * 1.27 * 64 / 127},
                                                          {44100, base * 0.5 * 64 / 127}};
    ASSERT_EQ(automation.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(automation.points[i].time, expected[i].first) << i;
        EXPECT_NEAR(automation.points[i].value, expected[i].second, 1e-5) << i;
    }
}

TEST(MidiImport, TheMasterIsSetSoThatTheImportPeaksAtMinusOneDbfs) {
    const struct {
        const char* name;
        int program;  // 24: a guitar, the pluck preset
        int tracks;
        int chordNotes;
    } cases[] = {
        {"three tracks of four-note chords", 24, 3, 4},
        {"one note", 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfBuilder midi(1, kPpq);
        for (int t = 0; t < c.tracks; ++t) {
            std::vector<NoteSpec> chord;
            for (int n = 0; n < c.chordNotes; ++n)
                chord.push_back({0, 8 * kPpq, 48 + 12 * t + 4 * n, 127});
            addNotes(midi.track().name("part" + std::to_string(t)).program(0, t, c.program),
                     onChannel(t, chord));
        }
        TempDir dir;
        const Imported imported = importAndCompile(midi.bytes(), dir);
        EXPECT_TRUE(mentions(imported.warnings, " higher) so that the song peaks at -1 dBFS"))
            << ::testing::PrintToString(imported.warnings);
        const double peak =
            ImportLevel::renderPeak(imported.source, "song.yaml", dir.path.string());
        EXPECT_LE(20 * std::log10(peak), -1.0);
        EXPECT_GT(20 * std::log10(peak), -1.05);
    }
}

TEST(MidiImport, NotesNearACoarseGridMoveOntoItAndQuantizeSnapsToItsNoteValue) {
    constexpr int kDawPpq = 960;
    // A note a beat, each ending 8 ticks (4.2 ms at 120 beats per minute) before the next beat,
    // the third starting 5 ticks late: a DAW's slightly short notes.
    std::vector<NoteSpec> shortNotes, onBeats;
    for (int i = 0; i < 8; ++i) {
        shortNotes.push_back({i * kDawPpq + (i == 2 ? 5 : 0), (i + 1) * kDawPpq - 8, 60 + i, 100});
        onBeats.push_back({i * kDawPpq, (i + 1) * kDawPpq, 60 + i, 100});
    }
    // Eighth-note triplets (320 ticks) played loosely, and sixteenths (240) a little off.
    const std::vector<int> jitter = {0, 7, -9, 12, -3, 20};
    std::vector<NoteSpec> looseTriplets, triplets, looseSixteenths, sixteenths;
    for (int i = 0; i < 6; ++i) {
        looseTriplets.push_back({i * 320 + jitter[i], i * 320 + 300, 70 + i, 100});
        triplets.push_back({i * 320, i * 320 + 320, 70 + i, 100});
        looseSixteenths.push_back({i * 240 + jitter[i], i * 240 + 200 + jitter[i], 70 + i, 100});
        sixteenths.push_back({i * 240, i * 240 + 240, 70 + i, 100});
    }
    MidiImportOptions exact;
    exact.gridToleranceMilliseconds = 0;
    MidiImportOptions twelfths;
    twelfths.quantize = 12;
    MidiImportOptions sixteenth;
    sixteenth.quantize = 16;
    const struct {
        const char* name;
        MidiImportOptions options;
        std::vector<NoteSpec> played, heard;
        const char* grid;  // in the source, or null for raw events
    } cases[] = {
        {"within the default tolerance", {}, shortNotes, onBeats, "rowsPerBeat: 1\n"},
        {"no tolerance", exact, shortNotes, shortNotes, nullptr},
        {"quantize 1/12", twelfths, looseTriplets, triplets, "rowsPerBeat: 3\n"},
        {"quantize 1/16", sixteenth, looseSixteenths, sixteenths, "rowsPerBeat: 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfBuilder midi(1, kDawPpq);
        addNotes(midi.track().name("keys"), onChannel(0, c.played));
        TempDir dir;
        const Imported imported = importAndCompile(midi.bytes(), dir, c.options);
        if (c.grid)
            EXPECT_NE(imported.source.find(c.grid), std::string::npos) << imported.source;
        else
            EXPECT_NE(imported.source.find("events:"), std::string::npos) << imported.source;
        EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
        expectRealTimes(imported.song.tracks[0], c.heard, {{0, 500000}}, kDawPpq);
    }
}

TEST(MidiImport, ABarRepeatedTransposedPlaysItsPatternTransposed) {
    // A bar of bass, then 5 semitones up, 3 down, an octave down, and as it was.
    const std::vector<NoteSpec> bar = {
        {0, 480, 36, 100}, {480, 960, 43, 100}, {960, 1920, 38, 100}};
    const std::vector<int> shifts = {0, 5, -3, -12, 0};
    std::vector<NoteSpec> notes;
    for (std::size_t b = 0; b < shifts.size(); ++b)
        for (const NoteSpec& n : bar)
            notes.push_back({n.start + 1920 * static_cast<std::int64_t>(b),
                             n.end + 1920 * static_cast<std::int64_t>(b), n.note + shifts[b], 100});
    SmfBuilder midi(1, kPpq);
    addNotes(midi.track().name("bass").program(0, 0, 33), onChannel(0, notes));
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_NE(imported.source.find("order: [bass-1, bass-1+5, bass-1-3, bass-1-12, bass-1]"),
              std::string::npos)
        << imported.source;
    EXPECT_TRUE(imported.compileWarnings.empty()) << imported.source;
    expectRealTimes(imported.song.tracks[static_cast<std::size_t>(trackNamed(imported, "bass"))],
                    notes, {{0, 500000}}, kPpq);
}

TEST(MidiImport, LongMetaEventsAndSysexEscapesKeepEveryNote) {
    // Meta events of 128 bytes or more, lyrics of note-like bytes and F7 events once cut notes
    // off, made phantom ones or aborted the import.
    SmfBuilder midi(0, kPpq);
    SmfTrackBuilder& track = midi.track();
    const auto meta = [&](std::uint8_t type, const std::string& text) {
        track.event(0, {0xFF, type, static_cast<std::uint8_t>(0x80 | text.size() >> 7),
                        static_cast<std::uint8_t>(text.size() & 0x7F)});
        track.data.insert(track.data.end(), text.begin(), text.end());
    };
    meta(0x02, std::string(150, 'c'));
    track.event(0, {0xF7, 0x02, 0x7F, 0x7F});
    std::vector<NoteSpec> notes;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) meta(0x01, std::string(200, 't'));
        if (i == 5) meta(0x05, std::string(160, '\x3C'));
        track.on(0, 0, 60 + i, 100).off(kPpq / 2, 0, 60 + i);
        notes.push_back({i * kPpq / 2, (i + 1) * kPpq / 2, 60 + i, 100});
    }
    TempDir dir;
    const Imported imported = importAndCompile(midi.bytes(), dir);
    EXPECT_DOUBLE_EQ(imported.song.length, 2.0);  // one bar at 120 beats per minute
    EXPECT_EQ(timedEvents(imported.song.tracks[0]), expectedEvents(notes, 120));
}

TEST(MidiImport, ProgramFamiliesChooseTheirStarterPresets) {
    const std::pair<int, const char*> cases[] = {
        {0, "keys"},  {10, "bell"},    {19, "keys"},    {25, "pluck"},
        {38, "bass"}, {41, "strings"}, {50, "strings"}, {61, "brass"},
        {66, "lead"}, {74, "lead"},    {81, "lead"},    {90, "pad"},
        {100, "pad"}, {105, "pluck"},  {114, "bell"},   {127, "pad"}};
    for (const auto& [program, preset] : cases) {
        SmfBuilder midi(0, kPpq);
        midi.track().program(0, 0, program).on(0, 0, 60, 100).off(kPpq, 0, 60);
        Diagnostics diagnostics;
        MidiImporter importer(diagnostics, "song");
        const std::string source =
            importer.import(MidiFile::parse(midi.bytes(), "in.mid"), "in.mid").source;
        EXPECT_NE(source.find("preset: " + std::string(preset) + "\n"), std::string::npos)
            << "program " << program << "\n"
            << source;
    }
}

TEST(MidiImport, BadFilesGiveOneLineNamingTheFile) {
    SmfBuilder smpte(1, 0xE728);  // -25 frames per second, 40 ticks per frame
    smpte.track().on(0, 0, 60, 100).off(10, 0, 60);
    SmfBuilder noNotes(1, kPpq);
    noNotes.track().name("empty").tempo(0, 500000).program(0, 0, 5).off(100, 0, 60);
    SmfBuilder type2(2, kPpq);
    type2.track().on(0, 0, 60, 100).off(10, 0, 60);
    // Deltas of the largest size a MIDI file can hold, 0x0FFFFFFF ticks each: 32 of them at
    // 480 ticks per quarter note and 120 beats per minute lie far past a 32-bit frame counter.
    SmfBuilder overflow(0, kPpq);
    SmfTrackBuilder& track = overflow.track().on(0, 0, 60, 100);
    for (int i = 0; i < 32; ++i) track.event(0x0FFFFFFF, {0xB0, 7, 100});
    track.off(0, 0, 60);
    // Within a 32-bit tick count but not a frame count: 100000 beats at one tick a beat.
    SmfBuilder longSong(0, 1);
    longSong.track().on(0, 0, 60, 100).off(100000, 0, 60);
    // A track without its end-of-track event, events after it, and a file of no tracks.
    const std::vector<std::uint8_t> noEnd = {'M', 'T', 'h',  'd',  0,   0,   0,    6,    0,  0,
                                             0,   1,   0,    96,   'M', 'T', 'r',  'k',  0,  0,
                                             0,   8,   0x00, 0x90, 60,  100, 0x60, 0x80, 60, 0};
    const std::vector<std::uint8_t> afterEnd = {'M',  'T',  'h',  'd', 0,    0,    0,   6,  0, 0, 0,
                                                1,    0,    96,   'M', 'T',  'r',  'k', 0,  0, 0, 8,
                                                0x00, 0xFF, 0x2F, 0,   0x00, 0x90, 60,  100};
    const std::vector<std::uint8_t> noTracks = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96};
    const std::vector<std::uint8_t> text = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"not MIDI", text, "in.mid: not a MIDI file"},
        {"empty", {}, "in.mid: not a MIDI file"},
        {"no end of track", noEnd,
         "in.mid: damaged MIDI track: track 1 ends without its end-of-track event"},
        {"events after the end", afterEnd,
         "in.mid: damaged MIDI track: track 1, byte 26: bytes follow the track's end-of-track "
         "event"},
        {"no tracks", noTracks, "in.mid: the MIDI file has no tracks"},
        {"SMPTE", smpte.bytes(), "in.mid: the MIDI file counts time in SMPTE frames"},
        {"type 2", type2.bytes(), "in.mid: MIDI file type 2 is not supported"},
        {"no notes", noNotes.bytes(), "in.mid: the MIDI file has no notes to import"},
        {"overflow", overflow.bytes(), "beyond the song's frame counter"},
        {"frames overflow", longSong.bytes(),
         "the notes reach tick 100000 (25001:1, frame 2205000000), beyond the song's frame "
         "counter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Diagnostics diagnostics;
        MidiImporter importer(diagnostics, "song");
        try {
            importer.import(MidiFile::parse(c.bytes, "in.mid"), "in.mid");
            ADD_FAILURE() << "no error";
        } catch (const MidiError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.rfind("in.mid: ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(MidiImport, TruncationAtEveryByteIsRejectedQuietly) {
    SmfBuilder midi(1, kPpq);
    midi.track().name("conductor").tempo(0, 500000);
    midi.track()
        .name("part")
        .program(0, 0, 33)
        .on(0, 0, 60, 100)
        .event(240, {62, 90})
        .off(240, 0, 60)
        .off(0, 0, 62);
    const std::vector<std::uint8_t> whole = midi.bytes();
    {
        TempDir dir;
        ASSERT_NO_THROW(importAndCompile(whole, dir));
    }
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(size));
        ::testing::internal::CaptureStderr();
        std::string message;
        try {
            (void)MidiFile::parse(cut, "in.mid");
        } catch (const MidiError& e) {
            message = e.what();
        }
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(message.rfind("in.mid: ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(printed, "") << "the reader printed on its own";
    }
}

TEST(MidiImport, SongcImportBuildInfoAndDumpFromAnyFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "out");
    SmfBuilder midi(1, kPpq);
    midi.track().tempo(0, 500000);
    midi.track()
        .name("lead")
        .program(0, 0, 81)
        .on(0, 0, 72, 100)
        .off(240, 0, 72)
        .on(0, 0, 74, 90)
        .off(240, 0, 74);
    midi.track().name("odd").on(7, 1, 60, 100).off(233, 1, 60);  // off the grid: raw events
    midi.track().name("beat").on(0, 9, 36, 127).off(60, 9, 36).on(420, 9, 36, 127).off(60, 9, 36);
    const std::vector<std::uint8_t> bytes = midi.bytes();
    std::ofstream(dir / "in.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string songc = "'" + std::string(SONGC_EXECUTABLE) + "' ";
    // Run from the filesystem's root: nothing depends on the working folder.
    CommandResult result = runCommand("cd / && " + songc + "import '" + (dir / "in.mid") +
                                          "' -o '" + (dir / "out/song.yaml") + "'",
                                      dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, (dir / "in.mid") +
                              ": warning: velocities are written as @v, but the instruments "
                              "ignore them: FmSynth, SubtractiveSynth and GsmSampler play every "
                              "velocity at one level and sound; accents need masterVolume, "
                              "envelopes or automation\n" +
                              (dir / "in.mid") +
                              ": warning: track 'odd': the notes lie on no grid of up to 192 rows "
                              "per beat; they are written as raw events\n" +
                              (dir / "in.mid") +
                              ": warning: the import's render peaks at -11.88 dBFS at a master of "
                              "-12 dB; the master is set to -1.13 dB (10.87 dB higher) so that "
                              "the song peaks at -1 dBFS\nsongc: wrote " +
                              (dir / "out/song-kick.wav") + "\n");
    result = runCommand("cd / && " + songc + "build '" + (dir / "out/song.yaml") + "' -o '" +
                            (dir / "song.bin") + "'",
                        dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    result = runCommand(songc + "info '" + (dir / "song.bin") + "'", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // Two lead notes and the odd one with their offs; the kick's two hits each end before the
    // next and at the order's end.
    EXPECT_NE(result.out.find("events       10: NoteOn 5, NoteOff 5"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("length       2.000 s = 4.000 beats"), std::string::npos)
        << result.out;
    result = runCommand(
        songc + "dump '" + (dir / "song.bin") + "' -o '" + (dir / "dump.yaml") + "'", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The off-grid note is where its ticks fall: 7 and 240 ticks, frames 321.5625 and 11025.
    const std::string dumped = readText(dir / "dump.yaml");
    EXPECT_NE(dumped.find(std::to_string(frameOf(7, 120)) + " on C-4 100\n"), std::string::npos)
        << dumped;
    EXPECT_NE(dumped.find(std::to_string(frameOf(240, 120)) + " off C-4 0\n"), std::string::npos)
        << dumped;
    EXPECT_EQ(frameOf(7, 120), 322);

    // With - the source goes to standard output, and the samples to the folder named for them.
    result = runCommand("cd '" + (dir / "out") + "' && " + songc + "import ../in.mid -o -", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("give one with --samples-dir DIR"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    result = runCommand(
        "cd '" + (dir / "out") + "' && " + songc + "import ../in.mid -o - --samples-dir drums",
        dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/drums/in-kick.wav"));
    EXPECT_NE(result.out.find("sample: \"drums/in-kick.wav\""), std::string::npos);
    // A failed import writes nothing.
    std::ofstream(dir / "bad.mid") << "MThd";
    result = runCommand(
        songc + "import '" + (dir / "bad.mid") + "' -o '" + (dir / "bad.yaml") + "'", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "songc: " + (dir / "bad.mid") + ": truncated MIDI file: the header is incomplete\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.yaml"));
}

namespace {

// A MIDI file of a lead and a kick, written to path.
void writeDrumMidi(const std::string& path, const std::string& leadName = "lead") {
    SmfBuilder midi(1, kPpq);
    midi.track().name(leadName).on(0, 0, 72, 100).off(240, 0, 72);
    midi.track().name("beat").on(0, 9, 36, 127).off(60, 9, 36);
    const std::vector<std::uint8_t> bytes = midi.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

CommandResult songcIn(const TempDir& dir, const std::string& arguments) {
    return runCommand("cd '" + dir.path.string() + "' && '" + SONGC_EXECUTABLE + "' " + arguments,
                      dir);
}

}  // namespace

TEST(MidiImport, AQuantizeThatCannotBeUsedIsOneLineAndWritesNothing) {
    TempDir dir;
    SmfBuilder midi(1, kPpq);
    midi.track().name("lead").on(0, 0, 72, 100).off(kPpq, 0, 72);
    const std::vector<std::uint8_t> bytes = midi.bytes();
    std::ofstream(dir / "in.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const struct {
        const char* quantize;
        const char* message;
    } cases[] = {
        {"16th", "songc: --quantize '16th' is not a note value such as 1/16 or 1/12\n"},
        {"1/0", "songc: --quantize '1/0' is not a note value such as 1/16 or 1/12\n"},
        {"1/7", "does not divide the file's 1920 ticks per whole note\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantize);
        const CommandResult result =
            runCommand("'" + std::string(SONGC_EXECUTABLE) + "' import '" + (dir / "in.mid") +
                           "' --quantize " + c.quantize + " -o '" + (dir / "out.yaml") + "'",
                       dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.yaml"));
    }
}

TEST(MidiImport, SongcImportNeverTouchesAFileItDidNotCreate) {
    namespace fs = std::filesystem;
    TempDir dir;
    writeDrumMidi(dir / "in.mid");
    const auto kit = [&] {
        TempDir clean;
        writeDrumMidi(clean / "in.mid");
        EXPECT_EQ(songcIn(clean, "import in.mid -o song.yaml").status, 0);
        return readFile(clean / "song-kick.wav");
    }();
    ASSERT_GT(kit.size(), 44u);
    const auto mine = [&](const std::string& name) { std::ofstream(dir / name) << "mine"; };

    // A different file at a sample's name is refused, and kept; --force overwrites it.
    mine("song-kick.wav");
    CommandResult result = songcIn(dir, "import in.mid -o song.yaml");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\"./song-kick.wav\": a different file of that name is there"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readText(dir / "song-kick.wav"), "mine");
    EXPECT_FALSE(fs::exists(dir.path / "song.yaml"));
    // A failed write of the source (a full disk, here standard output on /dev/full) leaves the
    // user's file as it was, although --force was given.
    if (fs::exists("/dev/full")) {
        result = runCommand("cd '" + dir.path.string() + "' && ( '" + SONGC_EXECUTABLE +
                                "' import in.mid -o - --samples-dir . > /dev/full )",
                            dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(fs::exists(dir.path / "in-kick.wav"));
        mine("in-kick.wav");
        result = songcIn(dir, "import in.mid -o /dev/full --samples-dir . --force");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(readText(dir / "in-kick.wav"), "mine");
    }
    result = songcIn(dir, "import in.mid -o song.yaml --force");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(readFile(dir / "song-kick.wav") == kit);
    // The same drum again is kept as it is.
    result = songcIn(dir, "import in.mid -o song.yaml");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("kept ./song-kick.wav"), std::string::npos) << result.err;

    // A link planted at a sample's name is not followed, with or without --force.
    mine("victim");
    fs::create_symlink("victim", dir.path / "other-kick.wav");
    for (const std::string force : {"", " --force"}) {
        result = songcIn(dir, "import in.mid -o other.yaml" + force);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("a symbolic link stands there"), std::string::npos) << result.err;
        EXPECT_EQ(readText(dir / "victim"), "mine");
        EXPECT_FALSE(fs::exists(dir.path / "other.yaml"));
    }

    // A source written through a link has its samples beside the file written.
    fs::create_directory(dir.path / "real");
    std::ofstream(dir / "real/linked.yaml") << "old";
    fs::create_symlink("real/linked.yaml", dir.path / "linked.yaml");
    result = songcIn(dir, "import in.mid -o linked.yaml");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dir.path / "linked.yaml"));
    EXPECT_TRUE(readFile(dir / "real/linked-kick.wav") == kit);
    EXPECT_FALSE(fs::exists(dir.path / "linked-kick.wav"));
    EXPECT_EQ(songcIn(dir, "build real/linked.yaml -o linked.bin").status, 0);

    // An empty name is refused as everywhere else, and a stream needs a samples folder.
    result = songcIn(dir, "import in.mid -o ''");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write \"\": the name is empty"), std::string::npos);
    EXPECT_EQ(result.out, "");
    result = runCommand("cd '" + dir.path.string() + "' && ( '" + SONGC_EXECUTABLE +
                            "' import in.mid -o /dev/stdout | cat )",
                        dir);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("--samples-dir"), std::string::npos) << result.err;
}

TEST(MidiImport, ImportedSourcesCompileWhateverTheirNames) {
    TempDir dir;
    // A track named null, and file names of YAML's special characters (and a newline).
    writeDrumMidi(dir / "in\nput.mid", "null");
    for (const std::string name :
         {"song #2.yaml", "a: b.yaml", "[draft].yaml", "*x.yaml", "&x.yaml", "q\"uo'te.yaml",
          "- dash.yaml", "{x}.yaml", "tab\t.yaml"}) {
        SCOPED_TRACE(name);
        std::string shellName;
        for (char c : name) shellName += c == '\'' ? std::string("'\\''") : std::string(1, c);
        CommandResult result = songcIn(dir, "import 'in\nput.mid' -o '" + shellName + "'");
        ASSERT_EQ(result.status, 0) << result.err;
        result = songcIn(dir, "build '" + shellName + "' -o out.bin");
        EXPECT_EQ(result.status, 0) << result.err << readText(dir / name);
        result = songcIn(dir, "info out.bin");
        EXPECT_NE(result.out.find("tracks       4 "), std::string::npos) << result.out;
        // So does a dump of it under such a name, its recordings named after it.
        result = songcIn(dir, "dump out.bin -o 'dump " + shellName + "'");
        ASSERT_EQ(result.status, 0) << result.err;
        result = songcIn(dir, "build 'dump " + shellName + "' -o out.bin");
        EXPECT_EQ(result.status, 0) << result.err;
    }
    const std::string source = readText(dir / "song #2.yaml");
    EXPECT_NE(source.find("name: \"null\""), std::string::npos) << source;
    EXPECT_EQ(source.rfind("# Imported by songc from in?put.mid", 0), 0u) << source;
}
