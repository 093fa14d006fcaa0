// Note timing of the song compiler: rows become absolute frames rounded once (halves to even),
// and deltas are taken between those, so no error accumulates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "songc/format/SongClock.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"

namespace {

constexpr int kNoteOn = static_cast<int>(EventType::NoteOn);
constexpr int kNoteOff = static_cast<int>(EventType::NoteOff);

SongData compile(const std::string& text) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    return compiler.compileText(text, "timing.yaml", ".");
}

std::vector<long long> absoluteFrames(const TrackRecord& track) {
    std::vector<long long> frames;
    long long t = 0;
    for (const Event& e : track.events) frames.push_back(t += e.delta);
    return frames;
}

}  // namespace

TEST(SongcTiming, ClockRoundsEachPositionOnceHalvesToEven) {
    // At 110 beats per minute a beat is 2646000 / 110 = 24054.5454... frames.
    const SongClock clock(110, 44100);
    EXPECT_EQ(clock.frameAtBeat(Rational(1)), 24055);
    EXPECT_EQ(clock.frameAtBeat(Rational(1, 4)), 6014);     // 6013.636
    EXPECT_EQ(clock.frameAtBeat(Rational(3, 4)), 18041);    // 18040.909
    EXPECT_EQ(clock.frameAtBeat(Rational(468)), 11257527);  // 11257527.27
    EXPECT_EQ(clock.secondsAtBeat(Rational(468)), 255.27272727272728);
    // At 120 a sixteenth is 5512.5 frames: ties go to the even neighbour, not away from zero.
    const SongClock even(120, 44100);
    EXPECT_EQ(even.frameAtBeat(Rational(1, 4)), 5512);
    EXPECT_EQ(even.frameAtBeat(Rational(3, 4)), 16538);
    EXPECT_EQ(even.frameAtBeat(Rational(5, 4)), 27562);
    EXPECT_EQ(even.frameAtSecond(Rational(1, 88200)), 0);  // 0.5 frames
    EXPECT_EQ(even.frameAtSecond(Rational(3, 88200)), 2);  // 1.5 frames
}

TEST(SongcTiming, PatternRowsLandOnTheirOwnRoundedFramesOverALongSong) {
    // 400 beats of sixteenths: each note's frame is its own rounding of row * 24054.54/4, and the
    // last one has not drifted although every delta was rounded.
    const SongData song = compile(R"(
song: {tempo: 110, sampleRate: 44100}
patterns:
  tick: |
    C-4
    off
    E-4
    off
tracks:
  - name: t
    order: [tick x400]
)");
    const std::vector<long long> frames = absoluteFrames(song.tracks[0]);
    ASSERT_EQ(frames.size(), 1600u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const long double exact = static_cast<long double>(i) * 2646000.0L / 440.0L;
        EXPECT_EQ(frames[i], std::llround(exact)) << "row " << i;  // no ties at 110 (see above)
    }
    // Rows 1 and 3 of the first beat: 6013.64 -> 6014 and 18040.91 -> 18041.
    EXPECT_EQ(frames[1], 6014);
    EXPECT_EQ(frames[3], 18041);
    EXPECT_EQ(frames.back(), SongClock(110, 44100).frameAtBeat(Rational(1599, 4)));
    // The length defaults to the end of the longest order list.
    EXPECT_EQ(song.length, 400.0 * 60.0 / 110.0);
}

TEST(SongcTiming, SameRowOrdersOffsBeforeOnsAndTiesRoundToEven) {
    const SongData song = compile(R"(
song: {tempo: 120, sampleRate: 44100, length: 2 beats}
patterns:
  p: |
    C-4  E-4@64
    D-4  off
tracks:
  - name: t
    order: [p]
)");
    const auto& e = song.tracks[0].events;
    ASSERT_EQ(e.size(), 6u);
    // Row 0: two ons. Row 1 (5512.5 -> 5512): C-4 and E-4 end, then D-4 starts.
    EXPECT_EQ(e[0].type, kNoteOn);
    EXPECT_EQ(e[0].note, 60);
    EXPECT_EQ(e[0].velocity, 100);
    EXPECT_EQ(e[1].note, 64);
    EXPECT_EQ(e[1].velocity, 64);
    EXPECT_EQ(e[2].delta, 5512);
    EXPECT_EQ(e[2].type, kNoteOff);
    EXPECT_EQ(e[2].note, 60);
    EXPECT_EQ(e[3].type, kNoteOff);
    EXPECT_EQ(e[3].note, 64);
    EXPECT_EQ(e[4].type, kNoteOn);
    EXPECT_EQ(e[4].note, 62);
    // The order list ends after two rows (11025 frames), releasing D-4.
    EXPECT_EQ(e[5].type, kNoteOff);
    EXPECT_EQ(e[5].note, 62);
    EXPECT_EQ(e[5].delta, 11025 - 5512);
}

TEST(SongcTiming, AutomationPointsInBeatsBarsSecondsAndFrames) {
    const SongData song = compile(R"(
song: {tempo: 110, sampleRate: 44100, length: 8 bars, beatsPerBar: 3}
tracks:
  - name: t
    devices: [{kind: Distortion}]
    automation:
      - device: Distortion
        param: mix
        points: [[0, 0], [1/3, 10%], [1.5 s, 1], [70000 frames, 1], [2:1, 0.5], [2:2.5, 1], [2 bars, 0]]
)");
    const auto& points = song.tracks[0].automations[0].points;
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[0].time, 0);
    EXPECT_EQ(points[1].time, 8018);  // 8018.18
    EXPECT_EQ(points[2].time, 66150);
    EXPECT_EQ(points[3].time, 70000);
    EXPECT_EQ(points[4].time, 72164);   // bar 2 beat 1 = beat 3: 72163.64
    EXPECT_EQ(points[5].time, 108245);  // beat 4.5: 108245.45
    EXPECT_EQ(points[6].time, 144327);  // beat 6: 144327.27
    EXPECT_FLOAT_EQ(points[1].value, 0.1f);
}
