/*
 * Drives SynthDevice with a pool of fake voices that log each call and add a fixed amount to every
 * frame they render, then checks the order, frame offsets and arguments of those calls. Notes go
 * into the synth's event queue first; nothing reaches a voice until a block is rendered, and the
 * block is cut into pieces at the frames where events fall due. The log therefore shows timing,
 * while the summed output shows how many voices covered each frame. Other tests look at the queue
 * slots directly, or at how the shared parameters are scaled and described.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "devices/DspContext.h"
#include "devices/SynthDevice.h"

namespace {

using SharedParam = SynthDevice::SharedParam;
// A table of the shared rows alone puts each at its SharedParam position.
constexpr int shared(SharedParam param) { return static_cast<int>(param); }
// One log entry. Which fields carry meaning depends on op: a noteOff fills in only voice and note,
// and whatever an op does not use stays at zero.
struct VoiceCall {
    int voice;
    std::string op;
    int note = 0, velocity = 0;
    float detune = 0.0f, pan = 0.0f;
    int offset = 0, frames = 0;  // run: first frame of the piece and its length
    double position = 0.0;
};

// Test double: records what the instrument asks of it and adds a marker to every frame it
// renders, so tests can see which frames each voice covered.
class RecordingVoice : public Voice {
public:
    RecordingVoice(SynthDevice* owner, int index, std::vector<VoiceCall>& log,
                   const float* blockStart)
        : Voice(owner), index(index), log(log), blockStart(blockStart) {}

    // The offset is the distance between the output pointer received and the start of the left
    // buffer, so it is right only when the block is rendered into that same buffer. Adding rather
    // than assigning lets voices stack: three voices on a frame leave 3 on the left and 30 on the
    // right, provided the outputs were cleared first.
    void run(double songPosition, float** outputs, int numSamples) override {
        log.push_back({index, "run", note, 0, 0.0f, 0.0f, static_cast<int>(outputs[0] - blockStart),
                       numSamples, songPosition});
        for (int i = 0; i < numSamples; ++i) {
            outputs[0][i] += 1.0f;
            outputs[1][i] += 10.0f;
        }
    }
    void noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) override {
        // This class never sets note itself; the value that later run and noteOff entries log
        // comes from the inherited handling.
        Voice::noteOn(noteNumber, velocity, detuneSemitones, panPosition);
        log.push_back({index, "noteOn", noteNumber, velocity, detuneSemitones, panPosition});
    }
    // Does not call the base version, so the voice's fate is decided here alone: it remains active
    // unless the test has set endsOnNoteOff.
    void noteOff() override {
        log.push_back({index, "noteOff", note});
        if (endsOnNoteOff) active = false;  // otherwise it stays active, in its "release"
    }

    int index;
    bool endsOnNoteOff = false;
    std::vector<VoiceCall>& log;
    const float* blockStart;
};

constexpr int kFrames = 64;

class TestSynth : public SynthDevice {
public:
    // Passing the shared table alone makes parameter indices equal to SharedParam values. Each
    // voice keeps a reference to this object's log and a pointer into its left buffer, so the
    // object must stay where it was built.
    TestSynth() : SynthDevice(sharedParams()) {
        for (int i = 0; i < kPoolSize; ++i)
            voices[i] = std::make_unique<RecordingVoice>(this, i, log, left.data());
        // Neither fill value is one the voices can produce: -7 surviving in the main pair means a
        // frame was not cleared, and 3 in the side pair means it was not touched.
        for (int i = 0; i < kFrames; ++i) {
            left[i] = right[i] = -7.0f;
            sideLeft[i] = sideRight[i] = 3.0f;
        }
    }
    // Counts and then delegates, so a test can tell one clear per block from one clear per piece.
    void clearOutputs(float** outputs, int numSamples) override {
        ++clearCalls;
        SynthDevice::clearOutputs(outputs, numSamples);
    }
    // The cast holds because the constructor puts a RecordingVoice in every pool slot.
    RecordingVoice& voice(int i) { return static_cast<RecordingVoice&>(*voices[i]); }
    // Empties the log first, so it describes just the latest block, and each block is written from
    // frame 0 of the same buffers. The frame count must not exceed kFrames.
    void render(int frames, double songPosition = 0.0) {
        log.clear();
        run(songPosition, buffers, buffers, frames);
    }
    std::vector<VoiceCall> calls(const std::string& op) const {
        std::vector<VoiceCall> result;
        for (const VoiceCall& c : log)
            if (c.op == op) result.push_back(c);
        return result;
    }
    // A slot is free when its type is None; each comparison adds 1 for a slot still in use.
    int usedSlots() const {
        int used = 0;
        for (const VoiceEvent& e : events) used += e.type != VoiceEventType::None;
        return used;
    }

    std::vector<VoiceCall> log;
    std::array<float, kFrames> left{}, right{}, sideLeft{}, sideRight{};
    float* buffers[4] = {left.data(), right.data(), sideLeft.data(), sideRight.data()};
    int clearCalls = 0;
};

// Gives text such as "0:noteOn(60) 0:run@3+5 ", where run shows offset+length. A space follows
// every entry, including the last, so expected strings must end with one too. A noteOff is printed
// without its note.
std::string describe(const std::vector<VoiceCall>& log) {
    std::string text;
    for (const VoiceCall& c : log) {
        text += std::to_string(c.voice) + ":" + c.op;
        if (c.op == "run") text += "@" + std::to_string(c.offset) + "+" + std::to_string(c.frames);
        if (c.op == "noteOn") text += "(" + std::to_string(c.note) + ")";
        text += " ";
    }
    return text;
}
}  // namespace

TEST(SynthDevice, InitialSettingsAndEmptyQueue) {
    TestSynth synth;
    EXPECT_EQ(synth.voiceCount, 1);
    EXPECT_EQ(synth.detune, 0.0f);
    EXPECT_EQ(synth.panSpread, 0.5f);
    EXPECT_EQ(synth.vibratoFrequency, 7.0);
    EXPECT_EQ(synth.vibratoAmount, 0.0f);
    EXPECT_EQ(synth.pitchOffset, 0.0f);
    EXPECT_EQ(synth.usedSlots(), 0);
    EXPECT_FALSE(synth.voice(0).active);
    EXPECT_EQ(synth.voice(0).vibratoPhase, 0.0);
    EXPECT_EQ(synth.voice(0).owner, &synth);
}

TEST(SynthDevice, BlockIsCutAtEventDeltas) {
    TestSynth synth;
    synth.noteOn(60, 100, 5);
    synth.noteOn(61, 101, 5);
    synth.noteOn(62, 102, 12);
    synth.render(16, 2.0);
    // Pieces of 5 (no voice sounds), 7 and 4 frames; the two events at 5 fire in slot order.
    EXPECT_EQ(describe(synth.log),
              "0:noteOn(60) 1:noteOn(61) 0:run@5+7 1:run@5+7 2:noteOn(62) 0:run@12+4 1:run@12+4 "
              "2:run@12+4 ");
    EXPECT_EQ(synth.log[0].velocity, 100);
    EXPECT_EQ(synth.log[1].velocity, 101);
    // Positions are compared exactly, so the order of the additions matters: the start advances
    // piece by piece, and 2.0 + 12 / sr could differ in the last bit. Entry 2 is voice 0 at frame
    // 5 and entry 6 is voice 1 at frame 12.
    const double sr = DspContext::current().sampleRate;
    EXPECT_EQ(synth.log[2].position, 2.0 + 5 / sr);
    EXPECT_EQ(synth.log[6].position, 2.0 + 5 / sr + 7 / sr);

    // The instrument replaces the main pair and never touches the side-chain pair.
    EXPECT_EQ(synth.clearCalls, 1);
    for (int i = 0; i < 16; ++i) {
        // Frames 0 to 4 must read 0 and not -7: the block is cleared even where no voice sounds.
        const float voicesHere = i < 5 ? 0.0f : i < 12 ? 2.0f : 3.0f;
        EXPECT_EQ(synth.left[i], voicesHere) << "frame " << i;
        EXPECT_EQ(synth.right[i], 10.0f * voicesHere) << "frame " << i;
        EXPECT_EQ(synth.sideLeft[i], 3.0f);
        EXPECT_EQ(synth.sideRight[i], 3.0f);
    }
    EXPECT_EQ(synth.left[16], -7.0f);  // beyond the block
    EXPECT_EQ(synth.usedSlots(), 0);
}

TEST(SynthDevice, EventsFireAtTheirFrameInThisOrALaterBlock) {
    struct Case {
        int delta;
        int block;   // index of the 16-frame block in which the voice starts
        int offset;  // frame of that block
    };
    // Delta 15 is the last frame of the first block, while 16 already belongs to the next one at
    // offset 0. Delta 40 passes two whole blocks and fires at 40 - 32 = 8.
    const Case cases[] = {{0, 0, 0}, {15, 0, 15}, {16, 1, 0}, {20, 1, 4}, {40, 2, 8}};
    for (const Case& c : cases) {
        TestSynth synth;
        synth.noteOn(64, 90, c.delta);
        for (int block = 0; block < 3; ++block) {
            synth.render(16);
            const auto starts = synth.calls("noteOn");
            const auto runs = synth.calls("run");
            if (block < c.block) {
                EXPECT_TRUE(synth.log.empty()) << "delta " << c.delta << " block " << block;
                ASSERT_EQ(synth.usedSlots(), 1);
                // A waiting event is moved closer by the length of each rendered block: delta 40
                // becomes 24, then 8.
                EXPECT_EQ(synth.events[0].delta, c.delta - 16 * (block + 1));
            } else if (block == c.block) {
                ASSERT_EQ(starts.size(), 1u) << "delta " << c.delta;
                EXPECT_EQ(synth.log.front().op, "noteOn");  // before the voice renders
                // A single run, because the piece before the event has no active voice to render.
                ASSERT_EQ(runs.size(), 1u);
                EXPECT_EQ(runs[0].offset, c.offset) << "delta " << c.delta;
                EXPECT_EQ(runs[0].frames, 16 - c.offset);
            } else {
                EXPECT_TRUE(starts.empty());
                ASSERT_EQ(runs.size(), 1u);
                EXPECT_EQ(runs[0].frames, 16);
            }
        }
    }
}

TEST(SynthDevice, ZeroFrameBlockClearsNothingAndFiresNothing) {
    TestSynth synth;
    // Even an event at delta 0 needs a frame to fire in, so it stays queued through an empty
    // block.
    synth.noteOn(60, 100, 0);
    synth.render(0);
    EXPECT_TRUE(synth.log.empty());
    EXPECT_EQ(synth.usedSlots(), 1);
    EXPECT_EQ(synth.left[0], -7.0f);
}

TEST(SynthDevice, UnisonDetuneAndPan) {
    struct Expected {
        float detune, pan;
    };
    struct Case {
        float voiceCountParam, detune, panSpread;
        std::vector<Expected> voices;  // in pool order
    };
    // With n voices, t falls from 1 to 0 in steps of 1 / (n - 1). Detune is t times the setting,
    // and pan moves from panSpread at t = 1 to 1 - panSpread at t = 0. For four voices and a
    // spread of 0.25, t = 2/3 gives 2/3 * 0.25 + 1/3 * 0.75 = 0.4167. A lone voice gets the t = 0
    // values. The count parameter maps to 1 + 15x, so 0.2 means 4 voices and 1/15 means 2.
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, {{0.0f, 0.0f}}},  // one voice: no detune, pan 1 - panSpread
        {0.0f, 1.0f, 0.5f, {{0.0f, 0.5f}}},
        {0.0f, 0.3f, 0.2f, {{0.0f, 0.8f}}},
        {0.2f,
         1.0f,
         1.0f,
         {{1.0f, 1.0f}, {2.0f / 3, 2.0f / 3}, {1.0f / 3, 1.0f / 3}, {0.0f, 0.0f}}},
        {0.2f,
         0.5f,
         0.25f,
         {{0.5f, 0.25f}, {1.0f / 3, 0.5f - 0.5f / 6}, {1.0f / 6, 0.5f + 0.5f / 6}, {0.0f, 0.75f}}},
        {1.0f / 15, 2.0f, 0.5f, {{2.0f, 0.5f}, {0.0f, 0.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("voices param " + std::to_string(c.voiceCountParam));
        TestSynth synth;
        synth.setParam(shared(SharedParam::VoiceCount), c.voiceCountParam);
        synth.setParam(shared(SharedParam::Detune), c.detune);
        synth.setParam(shared(SharedParam::PanSpread), c.panSpread);
        ASSERT_EQ(synth.voiceCount, static_cast<int>(c.voices.size()));
        synth.voice(1).active = true;  // an active voice is skipped, never stolen
        synth.noteOn(57, 64, 0);
        synth.render(4);
        const auto starts = synth.calls("noteOn");
        ASSERT_EQ(starts.size(), c.voices.size());
        int expectedVoice = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Voice 1 was made active by hand, so the new voices land on 0, 2, 3 and so on.
            if (expectedVoice == 1) ++expectedVoice;
            EXPECT_EQ(starts[i].voice, expectedVoice++);
            EXPECT_EQ(starts[i].note, 57);
            EXPECT_FLOAT_EQ(starts[i].detune, c.voices[i].detune) << "voice " << i;
            EXPECT_FLOAT_EQ(starts[i].pan, c.voices[i].pan) << "voice " << i;
            EXPECT_GE(starts[i].detune, 0.0f);
        }
    }
}

TEST(SynthDevice, NearlyFullPoolStartsOnlyTheFreeVoicesWithTheFirstValues) {
    TestSynth synth;
    // Fill the pool as a song does, one note per voice; then two voices end.
    for (int i = 0; i < SynthDevice::kPoolSize; ++i) synth.noteOn(i % 128, 100, 0);
    // All 256 notes are due at frame 0, so one single-frame block empties the queue and occupies
    // the whole pool.
    synth.render(1);
    ASSERT_EQ(synth.calls("noteOn").size(), 256u);
    synth.voice(17).active = false;
    synth.voice(200).active = false;
    // Set directly, without the parameter scaling.
    synth.voiceCount = 4;
    synth.detune = 1.5f;
    synth.panSpread = 1.0f;
    synth.noteOn(70, 100, 0);
    synth.render(8);
    const auto starts = synth.calls("noteOn");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].voice, 17);
    EXPECT_EQ(starts[0].detune, 1.5f);  // t = 1
    EXPECT_EQ(starts[0].pan, 1.0f);
    EXPECT_EQ(starts[1].voice, 200);
    // The spread is still worked out for the four voices requested: the second start gets t = 2/3,
    // where a spread over the two that fit would give it 0.
    EXPECT_FLOAT_EQ(starts[1].detune, 1.0f);  // t = 2/3
    EXPECT_FLOAT_EQ(starts[1].pan, 2.0f / 3);
    // Everything fires at frame 0, so the block is one piece and each of the 256 voices runs once.
    EXPECT_EQ(synth.calls("run").size(), 256u);

    // With the pool full the next note is lost.
    synth.noteOn(72, 100, 0);
    synth.render(8);
    EXPECT_TRUE(synth.calls("noteOn").empty());
}

TEST(SynthDevice, FullQueueDropsFurtherEventsSilently) {
    TestSynth synth;
    // Deltas 1000 to 1255 lie far beyond the block rendered below, so no slot is freed during the
    // test.
    for (int i = 0; i < SynthDevice::kQueueSize; ++i) synth.noteOff(99, 1000 + i);
    EXPECT_EQ(synth.usedSlots(), 256);
    synth.noteOn(60, 100, 0);  // the 257th: dropped
    synth.noteOff(99, 0);
    // Had a late event overwritten a slot, it would show up here as a NoteOn or as a delta of 0.
    for (const VoiceEvent& e : synth.events) {
        EXPECT_EQ(e.type, VoiceEventType::NoteOff);
        EXPECT_EQ(e.note, 99);
        EXPECT_GE(e.delta, 1000);
    }
    synth.render(8);
    EXPECT_TRUE(synth.calls("noteOn").empty());
    // Every slot moved by the 8 rendered frames: 1000 - 8 and 1255 - 8.
    EXPECT_EQ(synth.events[0].delta, 992);
    EXPECT_EQ(synth.events[255].delta, 1247);
}

TEST(SynthDevice, FreedSlotsAreReusedLowestFirst) {
    TestSynth synth;
    synth.noteOn(60, 100, 2);
    synth.noteOn(61, 100, 30);
    synth.noteOn(62, 100, 3);
    synth.render(8);  // slots 0 and 2 fire and are freed; slot 1 waits
    EXPECT_EQ(synth.usedSlots(), 1);
    // The waiting event is now at 30 - 8 = 22, so these two are given the same delta to make all
    // three fall due together.
    synth.noteOn(63, 100, 22);
    synth.noteOn(64, 100, 22);
    EXPECT_EQ(synth.events[0].note, 63);
    EXPECT_EQ(synth.events[1].note, 61);
    EXPECT_EQ(synth.events[2].note, 64);
    // 61 (now at delta 22) and 63, 64 fire together, in slot order.
    synth.render(32);
    const auto starts = synth.calls("noteOn");
    ASSERT_EQ(starts.size(), 3u);
    // Slot order wins over arrival order: 63 was queued after 61 but sits in slot 0, so it starts
    // first.
    EXPECT_EQ(starts[0].note, 63);
    EXPECT_EQ(starts[1].note, 61);
    EXPECT_EQ(starts[2].note, 64);
}

TEST(SynthDevice, NoteOffReachesEveryActiveVoiceOfTheNoteIncludingReleasingOnes) {
    TestSynth synth;
    synth.voiceCount = 2;
    synth.noteOn(60, 100, 0);  // voices 0 and 1
    synth.noteOn(62, 100, 0);  // voices 2 and 3
    synth.noteOff(60, 4);      // 0 and 1 enter their release and stay active
    synth.render(8);
    EXPECT_EQ(describe(synth.calls("noteOff")), "0:noteOff 1:noteOff ");
    synth.noteOn(60, 100, 0);  // voices 4 and 5, same pitch
    synth.noteOff(60, 2);
    synth.noteOff(61, 3);  // nobody plays 61: nothing happens
    synth.render(8);
    // Voices 0 and 1 are still active with note 60, so they receive a second noteOff. A voice must
    // cope with being released again while already in its release.
    EXPECT_EQ(describe(synth.calls("noteOff")), "0:noteOff 1:noteOff 4:noteOff 5:noteOff ");
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(synth.voice(i).active);
}

TEST(SynthDevice, NoteOnAndNoteOffAtTheSameDeltaStartAndReleaseInOneFrame) {
    TestSynth synth;
    synth.noteOn(60, 100, 3);
    synth.noteOff(60, 3);
    synth.render(8);
    // No run appears between the two events, since equal deltas leave no frames to render. The
    // noteOn has to hold the lower slot: a noteOff handled first would find no active voice to
    // release.
    EXPECT_EQ(describe(synth.log), "0:noteOn(60) 0:noteOff 0:run@3+5 ");
}

TEST(SynthDevice, VoiceThatEndsItselfIsNoLongerRunAndIsFreeForTheNextNote) {
    TestSynth synth;
    synth.voice(0).endsOnNoteOff = true;
    synth.noteOn(60, 100, 0);
    synth.noteOff(60, 2);
    synth.noteOn(65, 100, 5);
    synth.render(8);
    // Frames 2 to 4 have no run because the only voice ended at frame 2. The note at 5 takes voice
    // 0 again, as it is the lowest free one.
    EXPECT_EQ(describe(synth.log), "0:noteOn(60) 0:run@0+2 0:noteOff 0:noteOn(65) 0:run@5+3 ");
    EXPECT_EQ(synth.left[3], 0.0f);
}

TEST(SynthDevice, AllNotesOffReleasesSoundingVoicesAndDiscardsPendingEvents) {
    TestSynth synth;
    synth.noteOn(60, 100, 0);
    synth.noteOn(64, 100, 0);
    synth.render(4);
    synth.noteOn(67, 100, 10);
    synth.noteOff(60, 2);
    // allNotesOff calls the voices at once instead of going through the queue, so the log is
    // emptied to leave its calls alone in it.
    synth.log.clear();
    synth.allNotesOff();
    // Only the sounding voices, in pool order; they stay active to finish their release.
    EXPECT_EQ(describe(synth.log), "0:noteOff 1:noteOff ");
    EXPECT_TRUE(synth.voice(0).active);
    EXPECT_EQ(synth.usedSlots(), 0);
    // Sixteen frames cover both discarded deltas, 10 and 2, so either event would have fired here
    // had it survived.
    synth.render(16);
    EXPECT_TRUE(synth.calls("noteOn").empty());
    EXPECT_TRUE(synth.calls("noteOff").empty());
}

TEST(SynthDevice, SharedParamsStoreThroughParamScaleAndReadBack) {
    struct Case {
        int index;
        float x;
        float readBack;
    };
    // Only the voice count reads back changed, because it is stored as a whole number: 0.5 gives
    // 8.5, kept as 9, which reads back as (9 - 1) / 15 = 0.5333.
    const Case cases[] = {
        {0, 0.0f, 0.0f},   {0, 0.5f, 0.5333333611488342f},
        {0, 1.0f, 1.0f},   {1, 0.0f, 0.0f},
        {1, 0.75f, 0.75f}, {1, 1.0f, 1.0f},
        {2, 0.0f, 0.0f},   {2, 0.5f, 0.5f},
        {2, 1.0f, 1.0f},   {3, 0.0f, 0.0f},
        {3, 0.5f, 0.5f},   {3, 1.0f, 1.0f},
        {4, 0.0f, 0.0f},   {4, 0.3f, 0.3f},
        {4, 1.0f, 1.0f},   {5, 0.0f, 0.0f},
        {5, 0.5f, 0.5f},   {5, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        TestSynth synth;
        synth.setParam(c.index, c.x);
        EXPECT_EQ(synth.getParam(c.index), c.readBack) << c.index << " " << c.x;
    }
    TestSynth synth;
    synth.setParam(shared(SharedParam::VoiceCount), 0.5f);
    synth.setParam(shared(SharedParam::VibratoFrequency), 0.5f);
    synth.setParam(shared(SharedParam::PitchOffset), 0.25f);
    EXPECT_EQ(synth.voiceCount, 9);
    // The curve is not linear: halfway gives 7 + 70 * 0.5 * 0.5 = 24.5, where a straight line from
    // 7 to 77 would give 42.
    EXPECT_EQ(synth.vibratoFrequency, 24.5);
    // Pitch offset is stored in normalised form; its conversion to semitones appears only in the
    // parameter row.
    EXPECT_EQ(synth.pitchOffset, 0.25f);
    // Indices outside the six are ignored.
    synth.setParam(6, 0.9f);
    synth.setParam(-1, 0.9f);
    EXPECT_EQ(synth.getParam(6), 0.0f);
    for (int i = 0; i < 6; ++i) EXPECT_NE(synth.getParam(i), 0.9f);
}

TEST(SynthDevice, SharedParamRowsDescribeTheSettings) {
    const auto& rows = SynthDevice::sharedParams();
    const char* names[] = {"voiceCount",       "detune",        "panSpread",
                           "vibratoFrequency", "vibratoAmount", "pitchOffset"};
    TestSynth fresh;
    for (int i = 0; i < SynthDevice::kSharedParamCount; ++i) {
        EXPECT_EQ(rows[i].name, names[i]);
        // Ties the defaults in the table to the values a new synth really starts with, so a change
        // to one must be made to the other.
        EXPECT_EQ(rows[i].defaultValue, fresh.getParam(i)) << names[i];
    }
    EXPECT_EQ(rows[0].unit, "voices");
    EXPECT_EQ(rows[0].toPhysical(0.5f), 9.0);
    EXPECT_EQ(rows[0].toNormalised(16.0), 1.0f);
    EXPECT_EQ(rows[1].unit, "semitones");
    // This row has no conversion, so code that uses the table must test for null before calling
    // toPhysical.
    EXPECT_EQ(rows[2].toPhysical, nullptr);
    EXPECT_EQ(rows[3].unit, "rad/s");
    EXPECT_EQ(rows[3].toPhysical(0.0f), 7.0);
    EXPECT_EQ(rows[3].toNormalised(77.0), 1.0f);
    EXPECT_EQ(rows[4].unit, "semitones");
    EXPECT_EQ(rows[5].unit, "semitones");
    EXPECT_EQ(rows[5].toPhysical(0.5f), 12.0);
    // The normalised range of this row extends below zero: -24 semitones is -1, and 0.5 is 12.
    EXPECT_EQ(rows[5].toNormalised(-24.0), -1.0f);

    // Spliced into a kind's table at its own position.
    const auto table = SynthDevice::withSharedParams(std::array<ParamInfo, 40>{}, 29);
    EXPECT_EQ(table[29].name, "voiceCount");
    EXPECT_EQ(table[34].name, "pitchOffset");
    EXPECT_TRUE(table[28].name.empty());
    EXPECT_TRUE(table[35].name.empty());
}
