/*
 * Renders a song as source text, compiles that text again and compares the blobs, so a text is
 * returned only when it yields the same bytes. The dump method drives this and render writes one
 * complete text, each writer adding its section to the same stream. Sampler files are written
 * during render, so they are on disk before the text naming them is compiled. The rawEvents flags
 * carry the outcome of one attempt into the next, and the list of written files lasts across the
 * attempts. The time, length and gain formatters choose a readable form only where it gives back
 * the exact value.
 */
#include "songc/dump/SongDumper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "devices/ChunkError.h"
#include "devices/DeviceFactory.h"
#include "devices/instruments/SamplerChunk.h"
#include "engine/BlobWriter.h"
#include "engine/Event.h"
#include "engine/Receive.h"
#include "songc/dump/GridFitter.h"
#include "songc/dump/PatternWriter.h"
#include "songc/format/ParamValue.h"
#include "songc/format/SongClock.h"
#include "songc/format/SourceFormat.h"
#include "songc/format/SourceValues.h"
#include "songc/samples/SamplerRecording.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"

namespace {

using sourcevalues::formatDouble;
using sourcevalues::formatFloat;
using sourcevalues::noteName;
// The words and defaults shared with the compiler.
using namespace sourceformat;

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Two lowercase digits a byte, high half first, so the bytes 10 and 255 give "0aff".
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// A gain as dB where a short text reproduces the float, else linear; the shorter wins.
std::string formatGain(float gain) {
    const std::string linear = formatFloat(gain);
    // Zero and negative gains have no logarithm. The negated test also catches NaN, which a plain
    // gain <= 0 would let through.
    if (!(gain > 0.0f) || !std::isfinite(gain)) return linear;
    const double db = 20.0 * std::log10(static_cast<double>(gain));
    // The accepting test repeats the conversion back to a float, so a rounded figure is taken only
    // if no bit is lost. The float nearest 0.1 is about -19.9999999 dB, yet -20 leads to the same
    // float and will do.
    const auto text = sourcevalues::shortestAccepted(db, 9, [gain](double parsed) {
        return static_cast<float>(std::pow(10.0, parsed / 20.0)) == gain;
    });
    // The lengths are compared without the " dB" suffix, and a tie goes to dB.
    if (text && text->size() <= linear.size()) return *text + " dB";
    return linear;
}

// A frame as a beat position when a small row grid reproduces it, else in frames.
std::string formatTime(const SongClock& clock, std::int64_t frame) {
    // The first grid in the order of kRowGrids that holds the frame wins, and the position is row
    // / q: row 6 at 4 rows per beat is beat 6/4.
    for (int q : GridFitter::kRowGrids)
        if (const std::optional<std::int64_t> row = GridFitter::frameRow(clock, frame, q))
            return Rational(*row, q).toString();
    // A frame number is exact, so an off-grid time loses nothing here.
    return std::to_string(frame) + " frames";
}

// Writes the length in beats if some grid gives back the very same double, else in seconds. At
// tempo 120 a length of 8.25 s is 16.5 beats, which a grid of 4 rows per beat holds as 66/4.
std::string formatLength(const SongClock& clock, double length) {
    const double beats = length * clock.tempo / 60.0;
    for (int q : GridFitter::kRowGrids) {
        const double scaled = std::nearbyint(beats * q);
        // Keeps the value well inside the range of int64 before the cast below. The loop then ends
        // and the length is written in seconds.
        if (std::fabs(scaled) > 1e15) break;
        const Rational r(static_cast<std::int64_t>(scaled), q);
        // The comparison is exact on purpose: a length that is off by the last bit would change
        // the compiled blob.
        if (clock.secondsAtBeat(r) == length) return r.toString() + " beats";
    }
    return formatDouble(length) + " s";
}

std::string scalarValue(const FormattedParam& value) {
    return value.raw ? std::string(kRawTag) + " " + value.text : value.text;
}

// Device names for automation: the kind, numbered where a kind repeats in the track.
std::vector<std::string> deviceNames(const TrackRecord& track) {
    std::vector<std::string> names;
    std::map<int, int> total, seen;
    // The kinds are counted before any name is made, so that the first of a repeated kind is
    // numbered too: kinds A, B, A become A1, B, A2.
    for (const DeviceRecord& d : track.devices) ++total[d.type];
    for (const DeviceRecord& d : track.devices) {
        std::string name = deviceKindName(d.type);
        if (total[d.type] > 1) name += std::to_string(++seen[d.type]);
        names.push_back(name);
    }
    return names;
}

// Whether every value of a parameter chunk is a finite number. A source value is always finite:
// a chunk from elsewhere holding infinities or NaNs is written byte for byte instead.
bool allFinite(const std::vector<std::uint8_t>& chunk) {
    // The bound leaves out the last four bytes, which are not checked as a value here: a chunk of
    // 12 bytes has two values, at offsets 0 and 4. The loop in writeParams uses the same bound.
    for (std::size_t i = 0; 4 * i + 4 < chunk.size(); ++i) {
        float value;
        std::memcpy(&value, chunk.data() + 4 * i, sizeof value);
        if (!std::isfinite(value)) return false;
    }
    return true;
}

}  // namespace

// Writes the complete text for one choice of rawEvents, which needs one flag per track. It may run
// several times in one dump, and its only effect beyond the text is the sampler files from
// writeSample.
std::string SongDumper::render(const SongData& song, const std::string& origin,
                               const std::vector<bool>& rawEvents) {
    const SongClock clock(song.tempo, song.sampleRate);
    std::vector<std::string> trackNames;
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        trackNames.push_back(blobTrackName(t, song.tracks.size()));
    // Patterns first, since tracks name them.
    const PatternWriter patterns(song, clock, rawEvents, trackNames);

    std::ostringstream out;
    out << "# Song source written by songc dump from " << origin << ".\n";
    out << "# Compile it back with: songc build <this file> -o song.bin\n\n";
    writeSong(out, song, clock, patterns.rowsPerBeat());
    if (!patterns.patterns().empty()) out << "\npatterns:\n" << patterns.patterns();

    out << "\ntracks:\n";
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        out << "  - name: " << trackNames[t] << "\n";
        // A volume of exactly 1 is left out. The comparison in dump would show it if the compiler
        // filled in anything else.
        if (track.volume != 1.0f) out << "    volume: " << formatGain(track.volume) << "\n";
        writeReceives(out, song, t, trackNames);
        // Made once and handed to both writers below, so that the automation refers to devices by
        // the same names the device list gives them.
        const std::vector<std::string> names = deviceNames(track);
        writeDevices(out, song, t, names);
        // A null order makes writeNotes fall back to raw events.
        writeNotes(out, track, patterns.hasOrder(t) ? &patterns.order(t) : nullptr);
        writeAutomation(out, track, names, clock);
    }
    return out.str();
}

void SongDumper::writeSong(std::ostream& out, const SongData& song, const SongClock& clock,
                           int rowsPerBeat) {
    out << "song:\n";
    out << "  tempo: " << song.tempo << "\n";
    out << "  sampleRate: " << song.sampleRate << "\n";
    out << "  length: " << formatLength(clock, song.length) << "\n";
    out << "  rowsPerBeat: " << rowsPerBeat << "\n";
    out << "  beatsPerBar: " << kDefaultBeatsPerBar << "\n";
}

void SongDumper::writeReceives(std::ostream& out, const SongData& song, std::size_t t,
                               const std::vector<std::string>& trackNames) {
    const TrackRecord& track = song.tracks[t];
    if (track.receives.empty()) return;
    out << "    receives:\n";
    for (const Receive& r : track.receives) {
        out << "      - {from: " << trackNames[static_cast<std::size_t>(r.sourceTrack)];
        if (r.volume != 1.0f) out << ", gain: " << formatGain(r.volume);
        if (r.destChannel != static_cast<int>(ReceiveChannel::Main))
            out << ", into: " << channelWord(r.destChannel);
        // A source at or after the receiving track is marked late, the track itself included: on
        // track 2, sources 2 and 5 are late while 0 and 1 are not.
        if (static_cast<std::size_t>(r.sourceTrack) >= t) out << ", late: true";
        out << "}\n";
    }
}

void SongDumper::writeDevices(std::ostream& out, const SongData& song, std::size_t t,
                              const std::vector<std::string>& names) {
    const TrackRecord& track = song.tracks[t];
    if (!track.devices.empty()) out << "    devices:\n";
    for (std::size_t d = 0; d < track.devices.size(); ++d) {
        const DeviceRecord& record = track.devices[d];
        const auto kind = static_cast<DeviceId>(record.type);
        out << "      - kind: " << deviceKindName(record.type) << "\n";
        // The name is written only where deviceNames had to add a number; otherwise the kind
        // serves as the name.
        if (names[d] != deviceKindName(record.type)) out << "        name: " << names[d] << "\n";
        if (kind == DeviceId::GsmSampler) {
            // A sampler with an empty chunk needs no more than its kind. If writeSample refuses
            // the chunk it has written nothing yet, so writeParams can still put its own entry
            // under this device.
            if (record.chunk.empty() || writeSample(out, record, t, d)) continue;
        }
        writeParams(out, song, record);
    }
}

bool SongDumper::writeSample(std::ostream& out, const DeviceRecord& record, std::size_t t,
                             std::size_t d) {
    std::optional<SamplerChunk> chunk;
    try {
        chunk = SamplerChunk::parse(record.chunk.data(), static_cast<int>(record.chunk.size()));
    } catch (const ChunkError&) {
    }
    // A chunk may parse and still hold bytes the parsed form does not keep. Only one that
    // serialises to the identical bytes may be replaced by a WAV file.
    if (!chunk || chunk->bytes() != record.chunk) return false;
    SamplerRecording recording;
    recording.format = chunk->format;
    recording.data = chunk->compressedData;
    // Track and device index make the name unique within the song: device 0 of track 3 gets the
    // prefix followed by "-3-0.wav".
    const std::string file =
        samplePrefix + "-" + std::to_string(t) + "-" + std::to_string(d) + ".wav";
    const std::string path = (std::filesystem::path(sourceDir) / file).string();
    // Later renders in the same dump come by here again with the same recording, so a file already
    // in the list is not written twice.
    if (std::find(written.begin(), written.end(), path) == written.end()) {
        recording.writeWav(path);
        written.push_back(path);
    }
    // Only the bare file name goes into the source, not the path, so source and recordings can be
    // moved together.
    out << "        sample: " << sourcevalues::yamlQuoted(file) << "\n";
    // Written only where the limit differs from the sample count the recording itself gives.
    if (chunk->maxSamples != recording.sampleCount())
        out << "        maxSamples: " << chunk->maxSamples << "\n";
    return true;
}

// The values that differ from the kind's defaults by name, or the whole chunk as hex when it is
// not a parameter chunk of this build's shape.
void SongDumper::writeParams(std::ostream& out, const SongData& song, const DeviceRecord& record) {
    const auto kind = static_cast<DeviceId>(record.type);
    // The defaults are built for this song's sample rate and tempo, so a parameter left out below
    // stands for the default at those settings.
    const auto defaults = defaultChunk(kind, song.sampleRate, song.tempo);
    // The sizes are compared first, since the checks after it read both chunks at the same
    // offsets. The last four bytes must equal those of the default chunk because no parameter line
    // can express them.
    if (!defaults || defaults->size() != record.chunk.size() ||
        std::memcmp(defaults->data() + defaults->size() - 4,
                    record.chunk.data() + record.chunk.size() - 4, 4) != 0 ||
        !allFinite(record.chunk)) {
        out << "        chunk: \"" << hex(record.chunk) << "\"\n";
        return;
    }
    const auto table = deviceParams(kind);
    bool header = false;
    for (std::size_t i = 0; 4 * i + 4 < record.chunk.size(); ++i) {
        // Compares bits rather than float values, so -0.0 against a default of 0.0 counts as a
        // difference and is written out.
        if (std::memcmp(record.chunk.data() + 4 * i, defaults->data() + 4 * i, 4) == 0) continue;
        float value;
        std::memcpy(&value, record.chunk.data() + 4 * i, 4);
        // The heading waits for the first difference, so a device with all its defaults gets no
        // empty params section.
        if (!header) out << "        params:\n";
        header = true;
        // Values past the end of the name table are written under their index, so they survive
        // without a name.
        if (i < table.size())
            out << "          " << table[i].name << ": "
                << scalarValue(formatParamValue(table[i], value)) << "\n";
        else
            out << "          \"" << kParamIndexPrefix << i
                << "\": " << scalarValue(formatNormalised(value)) << "\n";
    }
}

// The notes as an order list where the track has one, else as raw events.
void SongDumper::writeNotes(std::ostream& out, const TrackRecord& track,
                            const std::vector<std::string>* order) {
    if (track.events.empty()) return;
    if (order) {
        out << "    order: [";
        for (std::size_t k = 0; k < order->size(); ++k) out << (k ? ", " : "") << (*order)[k];
        out << "]\n";
        return;
    }
    // One event a line in a single block: a list would cost the compiler five YAML nodes an
    // event when the dump is compiled back.
    out << "    events: |  # frame, type, note, velocity\n";
    // Events store the distance from the previous event while the text gives absolute frames:
    // deltas 0, 100, 50 are written as 0, 100, 150.
    std::int64_t frame = 0;
    for (const Event& e : track.events) {
        frame += e.delta;
        const bool noteEvent = isNoteEvent(e.type);
        // The raw mark covers the whole line, so a velocity above kHighestNote sets it even where
        // the note itself is in range and still gets its name.
        const bool raw = noteEvent && (e.note > kHighestNote || e.velocity > kHighestNote);
        out << "      " << (raw ? std::string(kRawTag) + " " : "") << frame << " "
            << eventTypeWord(e.type) << " "
            << (noteEvent && e.note <= kHighestNote ? noteName(e.note) : std::to_string(e.note))
            << " " << e.velocity << "\n";
    }
}

void SongDumper::writeAutomation(std::ostream& out, const TrackRecord& track,
                                 const std::vector<std::string>& names, const SongClock& clock) {
    if (track.automations.empty()) return;
    out << "    automation:\n";
    for (const AutomationRecord& a : track.automations) {
        const DeviceRecord& record = track.devices[a.deviceIndex];
        const auto table = deviceParams(static_cast<DeviceId>(record.type));
        // An index outside the table, negative ones included, has no name. It is written raw with
        // its number, and its points as normalised values.
        const bool named =
            a.paramIndex >= 0 && static_cast<std::size_t>(a.paramIndex) < table.size();
        out << "      - device: " << names[a.deviceIndex] << "\n";
        if (named)
            out << "        param: " << table[a.paramIndex].name << "\n";
        else
            out << "        param: " << kRawTag << " \"" << kParamIndexPrefix << a.paramIndex
                << "\"\n";
        out << "        points: [";
        for (std::size_t p = 0; p < a.points.size(); ++p) {
            const AutomationPoint& point = a.points[p];
            const FormattedParam value = named ? formatParamValue(table[a.paramIndex], point.value)
                                               : formatNormalised(point.value);
            out << (p ? ", " : "") << "[" << formatTime(clock, point.time) << ", "
                << scalarValue(value) << "]";
        }
        out << "]\n";
    }
}

std::string SongDumper::dump(const SongData& song, const std::string& origin) {
    // Cleared here and not in render, so the list covers all renders of this dump but nothing from
    // an earlier one.
    written.clear();
    std::vector<bool> rawEvents(song.tracks.size(), false);
    const std::vector<std::uint8_t> expected = BlobWriter::write(song);
    // Patterns are a reconstruction: compile the text back and fall back to raw events for any
    // track whose notes come out differently.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string text = render(song, origin, rawEvents);
        Diagnostics quiet;
        SongCompiler compiler(quiet);
        SongData back;
        try {
            back = compiler.compileText(text, "(dump)", sourceDir);
        } catch (const std::exception& e) {
            if (attempt == 1)
                throw std::runtime_error(std::string("dump does not compile back: ") + e.what());
            // A failed compile does not tell which track caused it, so all tracks go to raw events
            // for the second attempt.
            std::fill(rawEvents.begin(), rawEvents.end(), true);
            continue;
        }
        // The whole blob is compared, not just the notes, so a difference in devices, receives or
        // automation also keeps the text from being returned.
        if (BlobWriter::write(back) == expected) return text;
        bool changed = false;
        for (std::size_t t = 0; t < song.tracks.size() && t < back.tracks.size(); ++t) {
            const auto& a = song.tracks[t].events;
            const auto& b = back.tracks[t].events;
            const bool same =
                a.size() == b.size() &&
                std::equal(a.begin(), a.end(), b.begin(), [](const Event& x, const Event& y) {
                    return x.delta == y.delta && x.type == y.type && x.note == y.note &&
                           x.velocity == y.velocity;
                });
            // Counts only tracks that were not raw already. If only track 1 of three comes back
            // different, the next render writes its events raw and the other two keep their
            // patterns.
            if (!same && !rawEvents[t]) rawEvents[t] = changed = true;
        }
        if (!changed && attempt == 1) break;
    }
    // Reached when both attempts failed to match. The second may have marked more tracks, so one
    // last text is made with the final flags; this time any difference or compile error ends the
    // dump with an exception.
    const std::string text = render(song, origin, rawEvents);
    Diagnostics quiet;
    SongCompiler compiler(quiet);
    if (BlobWriter::write(compiler.compileText(text, "(dump)", sourceDir)) != expected)
        throw std::runtime_error("dump cannot reproduce the blob byte for byte");
    return text;
}
