/*
 * Holds a table of prose that says what each device setting does and how its value is heard, and
 * answers lookups by device kind and setting name. The table is built once, on first use, and then
 * only read; of() returns the first row that fits, and unmatched() looks the other way for rows
 * that fit no real parameter. In the formulas x runs over 0 .. 1. Only names are checked, so when
 * a device's formula changes, its text here must be changed by hand.
 */
#include "songc/format/ParamMeanings.h"

#include <algorithm>

#include "devices/DeviceFactory.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Reverb.h"

namespace {

// One row of the table. param is only a view, so it must point at text that outlives the table,
// such as a string literal.
struct Entry {
    DeviceId kind;
    std::string_view param;  // a name, or a pattern with one '*' for numbered settings
    ParamMeaning meaning;
};

// Compares a setting's name with a row's name or pattern. "osc*Shape" fits "osc2Shape": head
// "osc", tail "Shape", and 9 characters are more than 3 + 5.
bool matches(std::string_view pattern, std::string_view name) {
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == name;
    const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The strict > makes '*' stand for at least one character, so "oscShape" does not fit, and it
    // keeps head and tail from overlapping in a short name. What '*' covers need not be a digit.
    return name.size() > head.size() + tail.size() && name.starts_with(head) &&
           name.ends_with(tail);
}

std::string number(int n) { return std::to_string(n); }
template <class Enum>
std::string number(Enum e) {
    // An argument that is not exactly an int picks this template, not only an enum, so a
    // fractional value would lose its fraction.
    return std::to_string(static_cast<int>(e));
}

// Shared by the cutoff and cut settings. The square gives the low range more travel: x = 0.5 lies
// at 20 + 4995 = 5015 Hz, a quarter of the way up.
const char* const kFrequencyHeard = "Hz, 20 + 19980·x²";
// Short times get the finer control: x = 0.1 is still only 51 ms.
const char* const kEnvelopeTimeHeard = "ms, 1 + 5000·x²: 0 → 1 ms, 0.5 → 1251 ms, 1 → 5001 ms";

// The four rows of an envelope whose settings start with prefix; subject says what it moves.
void addEnvelope(std::vector<Entry>& out, DeviceId kind, std::string_view attack,
                 std::string_view decay, std::string_view sustain, std::string_view release,
                 const std::string& subject, const std::string& end) {
    // subject is spliced into the middle of the sentence, so it has to be a noun phrase that reads
    // well after "time" and "where".
    out.push_back({kind,
                   attack,
                   {"time " + subject +
                        " takes to rise in a straight line from 0 to full at "
                        "the note's start",
                    kEnvelopeTimeHeard}});
    out.push_back({kind,
                   decay,
                   {"time " + subject +
                        " then takes to fall from full to the sustain level, "
                        "fast at first (a parabola)",
                    kEnvelopeTimeHeard}});
    out.push_back({kind,
                   sustain,
                   {"where " + subject + " stays while the note is held",
                    "a fraction of full, linear: 0.5 is half (-6 dB), 0 falls silent"}});
    // end is appended after "fast at first", so it carries its own punctuation. The loudness
    // envelopes use it to say that the voice ends; the others pass an empty string.
    out.push_back({kind,
                   release,
                   {"time " + subject +
                        " takes to fall from where it is at the note's end to 0, "
                        "fast at first" +
                        end,
                    kEnvelopeTimeHeard}});
}

// The six settings every synthesizer shares.
void addShared(std::vector<Entry>& out, DeviceId kind) {
    // x = 0.2 gives 1 + 3 = 4 voices. With all 16 voices per note, the pool of 256 covers 16 notes
    // at a time.
    out.push_back({kind,
                   "voiceCount",
                   {"voices started for each note (unison); with detune and panSpread a thicker, "
                    "wider sound",
                    "1 + round(15·x) voices, 1 .. 16, taken from the instrument's 256"}});
    // Three voices at 0.2 semitones lie at 0.2, 0.1 and 0, so unison raises the average pitch
    // instead of spreading around the note.
    out.push_back({kind,
                   "detune",
                   {"unison detune: the voices of one note are spread in pitch",
                    "semitones: the voices lie evenly from 0 up to this value, the first voice "
                    "highest; no effect with one voice"}});
    // The squares of the two gains add up to 1 at each position. In the centre p = 0.5 gives √0.5,
    // about 0.707, on both sides.
    out.push_back({kind,
                   "panSpread",
                   {"where the voices sit in the stereo field (the instrument's only pan)",
                    "one voice sits at 1 − x: 0 = right, 0.5 = centre, 1 = left; several voices "
                    "run evenly from x (the most detuned one; 0 = left) to 1 − x. Equal power: "
                    "a voice at p (0 = left) has gain √(1 − p) on the left and √p on the right"}});
    // The constant 0.1 keeps the speed above zero: x = 0 still gives 7 radians per second. The
    // value 30 is reached near x = 0.57.
    out.push_back({kind,
                   "vibratoFrequency",
                   {"vibrato speed",
                    "radians per second, (x² + 0.1)·70 = 7 .. 77; in cycles per second it is "
                    "the value ÷ 2π: 7 → 1.11 Hz, 30 → 4.77 Hz, 77 → 12.25 Hz"}});
    out.push_back({kind,
                   "vibratoAmount",
                   {"vibrato depth",
                    "semitones: the pitch swings by ± this much around the note, as a sine"}});
    // Seven semitones are therefore stored as 7 ÷ 24, about 0.2917.
    out.push_back({kind,
                   "pitchOffset",
                   {"transposes every note up",
                    "semitones, 0 .. 24 (kept as a fraction of 24); fractions detune, and "
                    "automated it bends the notes that sound"}});
}

// Builds the rows device by device. Their order decides which row of() returns if two patterns of
// one kind fit the same name, and it is also the order of the list from unmatched().
std::vector<Entry> buildEntries() {
    std::vector<Entry> out;
    const DeviceId fm = DeviceId::FmSynth;
    // The modulator and carrier rows share the shape, ratio and fine texts, so a change here shows
    // in both.
    const std::string shape =
        "0 = sine … 1 = sine plus odd partials (brighter): the 3rd and 5th "
        "at 1/3 and 1/5; between: a blend";
    // The factor 32.99 instead of 33 keeps the top in range: x = 1 gives floor(32.99) + 1 = 33,
    // where 33 would give 34. The advice (n − 0.5) ÷ 33 aims at the middle of a step, so rounding
    // does no harm: n = 2 gives 0.045, then floor(1.4995) + 1 = 2.
    const std::string ratio =
        "a frequency ratio to the note, floor(x·32.99) + 1 = 1 .. 33 in whole steps of about "
        "0.0303: 0 → 1, 0.05 → 2, 0.1 → 4, 0.25 → 9, 0.5 → 17, 1 → 33; for ratio n write "
        "(n − 0.5) ÷ 33. The fine setting adds to it";
    // The cube is flat around the middle, which makes small offsets easy to set. The semitone at
    // ratio 1 needs x of about 0.695, since (0.195·2)³ is about 0.059.
    const std::string fine =
        "adds ((x − 0.5)·2)³ to the ratio: 0.5 → 0 (exact), 0.6 → +0.008, 0.75 → +0.125, "
        "1 → +1, 0 → −1. An offset of the ratio, not cents: at ratio 1, +0.0595 is a semitone. "
        "Coarse 0 with fine 0 is ratio 0: the operator stands still";
    out.push_back({fm, "modulatorShape", {"waveform of the modulator", shape}});
    out.push_back({fm,
                   "modulatorCoarse",
                   {"the modulator's frequency against the note's, which decides which "
                    "overtones the modulation adds (whole ratios sound harmonic)",
                    ratio}});
    out.push_back({fm,
                   "modulatorFine",
                   {"fine tuning of the modulator's ratio; off-whole ratios sound bell-like or "
                    "beating",
                    fine}});
    // By the square, half the setting gives only a quarter of the feedback gain: 0.125 instead of
    // 0.5.
    out.push_back({fm,
                   "modulatorFeedback",
                   {"the modulator modulates itself: from a sine towards a buzzy, then noisy tone",
                    "its output is fed back into its phase with gain 0.5·x²: at 1 the phase "
                    "moves by up to 6.6 radians at full modulator level"}});
    out.push_back({fm,
                   "modulationDepth",
                   {"how strongly the modulator bends the carrier: 0 = the plain carrier, more = "
                    "brighter, more overtones",
                    "modulation index 13.25·x² radians at full modulator level: 0.2 → 0.53, "
                    "0.5 → 3.3, 1 → 13.25"}});
    // The end text stays empty because the voice's life hangs on the carrier envelope, not on this
    // one.
    addEnvelope(out, fm, "modulatorAttack", "modulatorDecay", "modulatorSustain",
                "modulatorRelease", "the modulator envelope (how bright the note is)", "");
    out.push_back({fm, "carrierShape", {"waveform of the carrier, the operator you hear", shape}});
    out.push_back({fm,
                   "carrierCoarse",
                   {"the carrier's frequency against the note's: the pitch you hear is the "
                    "note's times this ratio (2 = an octave up, 3 = an octave and a fifth); 0 "
                    "plays in tune",
                    ratio}});
    out.push_back({fm,
                   "carrierFine",
                   {"fine tuning of the carrier's ratio, and so of the pitch you hear", fine}});
    out.push_back({fm,
                   "carrierFeedback",
                   {"the carrier modulates itself: from a sine towards a buzzy, then noisy tone",
                    "as modulatorFeedback: gain 0.5·x², up to 6.6 radians at full level"}});
    addEnvelope(out, fm, "carrierAttack", "carrierDecay", "carrierSustain", "carrierRelease",
                "the note's loudness", "; the voice ends then");
    // The 12 dB follow from the square: half of x is a quarter of the gain, and 20·log10(0.25) is
    // about -12.
    out.push_back({fm,
                   "masterVolume",
                   {"the instrument's level",
                    "gain (0.4·x)²: 1 → 0.16 (-15.9 dB), 0.8 → 0.1024 (-19.8 dB); halving x "
                    "lowers the level by 12 dB"}});
    addShared(out, fm);

    const DeviceId sub = DeviceId::SubtractiveSynth;
    // One row serves the numbered oscillators alike through the '*'. The same holds for the other
    // osc rows and for the equalizer's bands.
    out.push_back({sub,
                   "osc*Shape",
                   {"waveform of the oscillator",
                    "0 = sawtooth … 1 = pulse of the oscillator's width; between: a blend"}});
    out.push_back({sub,
                   "osc*Width",
                   {"pulse width: how long the pulse is high in each cycle; heard only when the "
                    "shape is above 0",
                    "a fraction of the cycle: 0.5 = square, near 0 or 1 thin and nasal; 0 and 1 "
                    "both give the thinnest pulse, one sample wide"}});
    out.push_back({sub,
                   "osc*Volume",
                   {"the oscillator's level in the mix",
                    "gain x²: 0.5 → 0.25 (-12 dB); 0 switches the oscillator off and it stands "
                    "still"}});
    // Multiplying by 24.99 leaves room for rounded input: 0.29 gives floor(7.247) = 7 although 7 ÷
    // 24 is 0.2917. At x = 1 the result is still 24.
    out.push_back({sub,
                   "osc*Coarse",
                   {"transposes the oscillator in whole semitones (intervals, octaves)",
                    "floor(x·24.99) semitones up, 0 .. 24: write n ÷ 24 for n semitones "
                    "(0.5 = 12, an octave; 0.2917 = 7, a fifth)"}});
    // It only raises the pitch. To sit 10 cents below a semitone step, take coarse one step lower
    // and fine 0.9.
    out.push_back({sub,
                   "osc*Fine",
                   {"fine tuning of the oscillator, for beating against the others",
                    "adds x semitones: 0 .. 100 cents up (0.1 = 10 cents)"}});
    out.push_back({sub,
                   "noiseVolume",
                   {"level of white noise in the mix (breath, hiss, percussion)",
                    "gain x², as the oscillators"}});
    // The numbers come from the enumerators, so the text follows if the enum is renumbered.
    out.push_back({sub,
                   "filterType",
                   {"what the filter lets through",
                    number(StateVariableType::Lowpass) + " = lowpass, " +
                        number(StateVariableType::Highpass) + " = highpass, " +
                        number(StateVariableType::Bandpass) + " = bandpass, " +
                        number(StateVariableType::Notch) + " = notch"}});
    // The std::string wrapper is needed because two character pointers cannot be joined with +.
    // The other rows that extend this text do the same.
    out.push_back({sub,
                   "filterCutoff",
                   {"where the filter acts (a lowpass: higher is brighter)",
                    std::string(kFrequencyHeard) +
                        "; with the filter envelope added the filter gets 0 .. 19980 Hz"}});
    out.push_back({sub,
                   "filterResonance",
                   {"emphasis around the cutoff, a whistling peak when high",
                    "the filter's damping is 1 − x: 0 = none, towards 1 a sharp ringing peak; "
                    "the lowpass passband drops with it to (1 − x) of the level (0.5: -6 dB)"}});
    // At 0.75 the factor is 2·0.75 − 1 = 0.5, so a full envelope raises the cutoff by 9990 Hz
    // before the limit applies.
    out.push_back({sub,
                   "filterEnvAmount",
                   {"how far, and which way, the filter envelope moves the cutoff",
                    "cutoff + envelope level × 19980 Hz × (2·x − 1): 0.5 = no movement, 1 = up "
                    "by up to 19980 Hz, 0 = down by as much; kept within 0 .. 19980 Hz"}});
    addEnvelope(out, sub, "ampAttack", "ampDecay", "ampSustain", "ampRelease",
                "the note's loudness", "; the voice ends then");
    addEnvelope(out, sub, "filterAttack", "filterDecay", "filterSustain", "filterRelease",
                "the filter envelope (moving the cutoff by filterEnvAmount)", "");
    // At equal x this gain is 16 times that of the FM synth's masterVolume, about 24 dB more, so
    // values do not carry over between the two.
    out.push_back({sub,
                   "masterVolume",
                   {"the instrument's level",
                    "gain 16·(0.4·x)² = 2.56·x², polarity inverted: 0.5 → 0.64 (-3.9 dB), "
                    "1 → 2.56 (+8.2 dB); halving x lowers the level by 12 dB"}});
    addShared(out, sub);
    addEnvelope(out, sub, "pitchAttack", "pitchDecay", "pitchSustain", "pitchRelease",
                "the pitch envelope (bending the pitch by pitchEnvAmount)", "");
    // The sustain level scales the bend too: +24 with sustain 0.5 settles 12 semitones above the
    // note.
    out.push_back({sub,
                   "pitchEnvAmount",
                   {"how far the pitch envelope bends the pitch; with sustain 0 and a short "
                    "decay, a falling zap or a tom",
                    "semitones, -36 .. +36: the pitch moves by envelope level × this value"}});

    const DeviceId dist = DeviceId::Distortion;
    // The two branches do not meet in slope but the upper one starts at gain 1 for x = 0.2. At 0.4
    // it is 1 + 5·(5·0.2)² = 6.
    out.push_back({dist,
                   "drive",
                   {"how hard the sound is driven into the shaper: more is more distorted",
                    "gain before shaping: below 0.2 a slight cut (0.8 at 0), above it "
                    "1 + 5·(5·(x − 0.2))²: 0.4 → 6, 0.6 → 21, 1 → 81 (+38 dB)"}});
    // Lowering the level also pushes the shaper harder: leaving drive aside, an input of 0.1
    // reaches it as 0.4 when level is 0.25.
    out.push_back({dist,
                   "level",
                   {"clip level: lower clips earlier and quieter",
                    "output level; 0 gives silence. The sound is divided by x before shaping "
                    "and multiplied by x after, so the output peaks at ± x"}});
    out.push_back({dist,
                   "foldAmount",
                   {"in fold mode, how strongly peaks beyond the clip level are folded back "
                    "instead of cut",
                    "0 = a plain hard clip, 1 = mirrored back in full (once, then clipped); no "
                    "effect in the other modes"}});
    // At level 0.5 and mix 0.5 the dry part is 0.5 ÷ 0.5 = 1, so the dry sound stays at full
    // strength.
    out.push_back({dist,
                   "mix",
                   {"how much of the distorted sound is heard",
                    "x·shaped + (1 − x)·dry, the dry part divided by level as well (at level "
                    "0.5 it is twice as loud)"}});
    out.push_back({dist,
                   "mode",
                   {"the shaper", number(DistortionMode::Fold) + " = fold, " +
                                      number(DistortionMode::ScaledClip) + " = scaled clip, " +
                                      number(DistortionMode::Cube) +
                                      " = cube; every mode then clips at ± level"}});

    const DeviceId eq = DeviceId::Equalizer;
    // Both halves meet at Q 1: 0.33 + 1.34·0.5 = 1 from below and 1 + 22·0 = 1 from above. The
    // flattest corner, 0.707, lies near x = 0.28.
    const char* const qHeard =
        "Q 0.33 .. 12: 0.33 + 1.34·x below x = 0.5, 1 + 22·(x − 0.5) above (0.5 → Q 1)";
    out.push_back({eq,
                   "lowCutFrequency",
                   {"low cut: removes what lies below (a 12 dB per octave high-pass)",
                    std::string(kFrequencyHeard) + "; 20 Hz leaves the sound as it is"}});
    out.push_back({eq,
                   "lowCutQ",
                   {"shape of the low cut's corner: 0.707 is the flattest, higher adds a peak "
                    "at the corner",
                    qHeard}});
    out.push_back({eq, "band*Frequency", {"centre of the band", kFrequencyHeard}});
    // For +6 dB x is 0.625: (1.25 − 1)·24 = 6.
    out.push_back({eq,
                   "band*Gain",
                   {"boost or cut of the band",
                    "dB, (2·x − 1)·24 = -24 .. +24; 0 dB switches the band off"}});
    out.push_back({eq, "band*Q", {"width of the band: higher is narrower", qHeard}});
    out.push_back({eq,
                   "highCutFrequency",
                   {"high cut: removes what lies above (a 12 dB per octave low-pass)",
                    std::string(kFrequencyHeard) + "; 20000 Hz leaves the sound as it is"}});
    out.push_back({eq,
                   "highCutQ",
                   {"shape of the high cut's corner: 0.707 is the flattest, higher adds a peak "
                    "at the corner",
                    qHeard}});

    const DeviceId crush = DeviceId::BitCrusher;
    // The exponent need not be whole: x = 0.5 gives 16 − 7.5 = 8.5 bits, and 2^8.5 is about 362.
    out.push_back({crush,
                   "bitReduction",
                   {"coarser amplitude steps: grit and hiss",
                    "rounds to steps of 2^-(16 − 15·x): 0 → 1/65536 (16 bits), 0.5 → about "
                    "1/362, 1 → 0.5 (1 bit)"}});
    // The interval grows without bound towards x = 1, where the divisor becomes 0; hence the held
    // value that is not replaced.
    out.push_back({crush,
                   "rateReduction",
                   {"a lower sample rate: metallic, aliased highs",
                    "a new sample every 1 ÷ (1 − x)² frames, held in between: 0 → every frame, "
                    "0.5 → every 4th, 0.75 → every 16th, 1 → never again (the held value "
                    "stays)"}});
    out.push_back(
        {crush, "mix", {"how much of the crushed sound is heard", "x·crushed + (1 − x)·dry"}});

    const DeviceId delay = DeviceId::StereoDelay;
    for (const char* side : {"left", "right"}) {
        // s may be used inside the meaning's texts, which are built as strings, but param must not
        // view it: s dies at the end of each pass. The conditionals below therefore choose between
        // literals.
        const std::string s = side;
        // 15000 is a quarter of the 60000 ms in a minute. At 120 bpm 3 steps plus 20 ms give 3·125
        // + 20 = 395 ms.
        out.push_back(
            {delay,
             s == "left" ? "leftSteps" : "rightSteps",
             {"the " + s + " echo's time in steps of the song's tempo",
              "a step is a sixteenth note, 15000 ÷ tempo ms (125 ms at 120 bpm); the " + s +
                  " echo comes after " + s + "Steps steps plus " + s + "Milliseconds"}});
        out.push_back({delay,
                       s == "left" ? "leftMilliseconds" : "rightMilliseconds",
                       {"time added to the " + s +
                            " steps, for times off the grid or a small offset between the sides",
                        "ms, 0 .. 200 in whole milliseconds; steps and milliseconds both 0 give "
                        "a delay of one sample"}});
    }
    // The filters sit inside the feedback loop, so their effect adds up with each repeat; the
    // delay's highCutFrequency works the same way.
    out.push_back({delay,
                   "lowCutFrequency",
                   {"removes lows from the echoes; each repeat is filtered again, so later "
                    "repeats get thinner",
                    std::string(kFrequencyHeard) + "; the dry sound is not filtered"}});
    out.push_back({delay,
                   "highCutFrequency",
                   {"removes highs from the echoes; each repeat is darker than the last",
                    std::string(kFrequencyHeard) + "; the dry sound is not filtered"}});
    out.push_back({delay,
                   "feedback",
                   {"how many echoes: the share of each echo that comes back",
                    "each repeat is x times the one before (0.5: -6 dB a repeat); 0 = one echo, "
                    "1 = endless but for the filters"}});
    out.push_back({delay,
                   "crossFeed",
                   {"how much of each side's echo goes to the other side",
                    "0 = each side repeats on itself, 1 = ping-pong (each echo moves to the other "
                    "side), 0.5 = both sides repeat the mean"}});
    out.push_back({delay,
                   "mix",
                   {"echoes against the dry sound",
                    "x·echo + (1 − x)·dry: 1 = echoes only, for a send bus (a track that receives "
                    "others), where the dry sound reaches the mix its own way"}});

    const DeviceId comp = DeviceId::Compressor;
    // Used for input and output gain. x = 0.75 is +6 dB and doubles the level; the ends, -12 and
    // +12 dB, are a quarter and four times.
    const char* const gainHeard =
        "dB, (2·x − 1)·12 = -12 .. +12; the gain is 2^(dB ÷ 6), so +6 dB doubles";
    out.push_back({comp,
                   "sideChain",
                   {"what the compressor listens to",
                    "0 = off (the track's own sound drives it), 1 = on (the side-chain pair "
                    "drives it); the side-chain pair holds the tracks received with into: "
                    "sidechain, for ducking"}});
    out.push_back(
        {comp, "inputGain", {"level into the compressor: more drives it harder", gainHeard}});
    // Halfway, x = 0.5 is -18 dB, a level of 2^-3 = 1/8.
    out.push_back({comp,
                   "threshold",
                   {"the level above which it turns the sound down",
                    "dB below full scale, (x − 1)·36 = -36 .. 0; as a level 2^(dB ÷ 6): -6 → 0.5, "
                    "-12 → 0.25, -36 → 1/64"}});
    // The division works on the level, not on decibels: with a threshold of 0.5 and ratio 4, a
    // level of 0.9 comes down to 0.5 + 0.4 ÷ 4 = 0.6. Ratio 4 lies at x = 1/3.
    out.push_back({comp,
                   "ratio",
                   {"how far it turns the sound down above the threshold",
                    "2 + 18·x² (4 means 4:1): the part of the level above the threshold is "
                    "divided by it"}});
    // At equal x the attack is five times as fast as the release: x = 0.1 gives 10.2 ms here and
    // 51 ms there.
    out.push_back({comp,
                   "attack",
                   {"how fast it reacts to a louder sound",
                    "ms the detector takes to rise by full scale, a straight ramp: "
                    "(1 + 5000·x²) ÷ 5 = 0.2 .. 1000.2 ms"}});
    out.push_back({comp,
                   "release",
                   {"how fast it lets go (with sideChain: how fast a ducked sound comes back)",
                    "ms the detector takes to fall by full scale: 1 + 5000·x² = 1 .. 5001 ms"}});
    out.push_back({comp, "outputGain", {"level after the compressor (make-up gain)", gainHeard}});

    const DeviceId reverb = DeviceId::Reverb;
    // Both lists are put together from the reverb's own constants, so the text follows when sizes
    // or line lengths change. The conditional puts a comma before each item but the first.
    std::string sizes, lengths;
    for (int size = 0; size < Reverb::kSizeCount; ++size)
        sizes +=
            (size ? ", " : "") + number(size) + " = lines ×" + number(Reverb::kSizeFactors[size]);
    for (std::size_t k = 0; k < Reverb::reverbLineMilliseconds.size(); ++k)
        lengths += (k ? ", " : "") + number(Reverb::reverbLineMilliseconds[k]);
    // The range printed below multiplies only its upper end by a factor, the last one. It is right
    // as long as the smallest factor is 1 and the last is the largest.
    const auto [shortest, longest] = std::minmax_element(Reverb::reverbLineMilliseconds.begin(),
                                                         Reverb::reverbLineMilliseconds.end());
    out.push_back({reverb,
                   "size",
                   {"the room's size: how long its delay lines are; a change restarts the tail",
                    sizes + " (longer lines: a larger room); the lines are " + lengths +
                        " ms times that factor (" + number(*shortest) + " .. " +
                        number(*longest * Reverb::kSizeFactors.back()) + " ms)"}});
    // The gain 0.88 belongs to x = 0.76. At 1.1 dB a pass, a fall of 60 dB takes about 54 passes.
    out.push_back({reverb,
                   "feedback",
                   {"how long the tail rings",
                    "gain per pass through a delay line, (x + 1) ÷ 2 = 0.5 .. 1: the tail falls "
                    "by -20·log10(gain) dB a pass (0.88: 1.1 dB); 1 never dies away"}});
    out.push_back({reverb,
                   "lowCutFrequency",
                   {"removes lows before the sound enters the room (the tail is not filtered)",
                    kFrequencyHeard}});
    out.push_back(
        {reverb,
         "highCutFrequency",
         {"removes highs before the sound enters the room: a darker room", kFrequencyHeard}});
    out.push_back({reverb,
                   "mix",
                   {"reverb against the dry sound",
                    "x·reverb + (1 − x)·dry: 100% on a send bus (a track that receives others "
                    "for reverb), where the dry sound reaches the mix its own way"}});
    return out;
}

// Building on first call avoids depending on the order in which static objects of different source
// files are set up, and C++ makes that first call thread-safe. The reference stays valid until the
// program ends.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = buildEntries();
    return table;
}

// Starts with a blank because it is appended to the summaries of the two synthesizers.
const char* const kNoVelocity =
    " It ignores velocity: every note plays at the same level and with the same sound; shape "
    "loudness with masterVolume, the envelopes, the track's volume or automation.";

}  // namespace

std::string ParamMeanings::kindSummary(DeviceId kind) {
    // Without a default label, compilers can warn when a new DeviceId has no summary; the empty
    // string after the switch covers values that no case names.
    switch (kind) {
        case DeviceId::FmSynth:
            return std::string(
                       "Two-operator FM instrument: a modulator bends the phase of a "
                       "carrier, and only the carrier is heard.") +
                   kNoVelocity;
        case DeviceId::SubtractiveSynth:
            return std::string(
                       "Three oscillators (sawtooth to pulse) and noise through a "
                       "filter, with amplitude, filter and pitch envelopes.") +
                   kNoVelocity;
        case DeviceId::GsmSampler:
            return "Plays its recording (sample:) from the start on every note, at the "
                   "recording's own pitch, equally on both sides, to its end. The note's pitch, "
                   "its velocity and its end are ignored.";
        case DeviceId::Distortion:
            return "Waveshaper: drives the sound into a fold, a scaled clip or a cube, then "
                   "clips it at the clip level.";
        case DeviceId::Equalizer:
            return "A low cut, three peaking bands and a high cut, on both sides alike.";
        case DeviceId::BitCrusher:
            return "Coarser amplitude steps and a lower sample rate (sample and hold).";
        case DeviceId::StereoDelay:
            return "Echo in time with the song: a delay line per side, filtered in the "
                   "feedback path, with ping-pong.";
        case DeviceId::Compressor:
            // The delay is read from the constant and cut to whole milliseconds.
            return "Turns the sound down above a threshold; the sound leaves " +
                   number(static_cast<int>(Compressor::kLookAheadMilliseconds)) +
                   " ms late (look-ahead). With sideChain on, other tracks received with into: "
                   "sidechain drive it: ducking.";
        case DeviceId::Reverb:
            return "Eight delay lines in four feedback pairs; each pair joins the two sides, "
                   "so the tail alternates between them.";
    }
    return "";
}

ParamMeaning ParamMeanings::of(DeviceId kind, std::string_view param) {
    // The kind is compared as well because names such as "mix" and "feedback" occur in several
    // devices with different meanings. The result is a copy, and a setting without a row gives an
    // empty meaning instead of an error.
    for (const Entry& e : entries())
        if (e.kind == kind && matches(e.param, param)) return e.meaning;
    return {};
}

// Guards the table against renamed or removed parameters: an empty result means that each row fits
// at least one real parameter of its kind. It does not list parameters that lack a row.
std::vector<std::string> ParamMeanings::unmatched() {
    std::vector<std::string> out;
    for (const Entry& e : entries()) {
        const auto table = deviceParams(e.kind);
        // The row's name is passed first, as the pattern; the device's name is the plain text. A
        // pattern counts as used once one numbered setting fits, and a stale one is reported with
        // its '*' still in it.
        if (std::none_of(table.begin(), table.end(),
                         [&](const ParamInfo& info) { return matches(e.param, info.name); }))
            out.push_back(std::string(deviceKindName(static_cast<int>(e.kind))) + "." +
                          std::string(e.param));
    }
    return out;
}
