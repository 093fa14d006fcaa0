/*
 * Describes a song in two forms: songInfo as plain text with totals and a line per track, and
 * songGraph as a Graphviz digraph with tracks as nodes and receives as edges. Both only read the
 * records and share the helpers at the top for names, decibels and device chains. In both, the
 * last track counts as the master, and a receive is late when its source track does not come
 * before the receiving one.
 */
#include "songc/dump/SongSummary.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "devices/DeviceFactory.h"
#include "engine/Event.h"
#include "engine/Receive.h"

namespace {

// Held as int because Receive::destChannel is compared as a plain number.
constexpr int kSideChain = static_cast<int>(ReceiveChannel::SideChain);
constexpr int kStraddling = static_cast<int>(ReceiveChannel::Straddling);

// The list of names may be shorter than the song or empty; index 3 without a name gives "track 3".
std::string nameOf(const std::vector<std::string>& names, std::size_t index) {
    return index < names.size() ? names[index] : "track " + std::to_string(index);
}

std::string fixed(double v, int decimals) {
    char buffer[64];
    // The precision comes from the argument through "%.*f". Output is cut at 63 characters plus
    // the terminator, so the buffer cannot overflow.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

std::string decibels(float gain) {
    if (gain == 0.0f) return "-inf dB";
    if (gain < 0.0f) return "inverted " + decibels(-gain);
    return fixed(20.0 * std::log10(static_cast<double>(gain)), 1) + " dB";
}

std::string chain(const TrackRecord& track, const char* separator) {
    if (track.devices.empty()) return "(no devices)";
    std::string out;
    for (const DeviceRecord& d : track.devices)
        out += (out.empty() ? "" : separator) + std::string(deviceKindName(d.type));
    return out;
}

// Makes a DOT string. A real newline becomes the two characters \n, which Graphviz shows as a line
// break, while quotes and backslashes get a backslash in front so that they cannot end or alter
// the label.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string songInfo(const SongData& song, std::size_t byteSize,
                     const std::vector<std::string>& trackNames) {
    // Ordered maps, so the counts are listed by ascending type number whatever the order in the
    // song.
    std::map<int, int> devices, events;
    int automations = 0, points = 0, receives = 0, sideChain = 0, late = 0, deviceTotal = 0,
        eventTotal = 0;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        for (const DeviceRecord& d : track.devices) ++devices[d.type], ++deviceTotal;
        for (const Event& e : track.events) ++events[e.type], ++eventTotal;
        automations += static_cast<int>(track.automations.size());
        for (const AutomationRecord& a : track.automations)
            points += static_cast<int>(a.points.size());
        for (const Receive& r : track.receives) {
            ++receives;
            if (r.destChannel == kSideChain) ++sideChain;
            // Same rule as in songGraph: track 2 hears tracks 0 and 1 in time, but itself and
            // later tracks one block late.
            if (static_cast<std::size_t>(r.sourceTrack) >= t) ++late;
        }
    }
    const double beats = song.length * song.tempo / 60.0;
    std::ostringstream out;
    out << "tempo        " << song.tempo << " beats per minute\n";
    out << "sample rate  " << song.sampleRate << " Hz\n";
    // Seconds times rate is rounded to the nearest frame, not cut off: 2.5 s at 44100 Hz is 110250
    // frames.
    out << "length       " << fixed(song.length, 3) << " s = " << fixed(beats, 3) << " beats ("
        << static_cast<long long>(std::llround(song.length * song.sampleRate)) << " frames)\n";
    out << "size         " << byteSize << " bytes\n";
    out << "tracks       " << song.tracks.size() << " (the last, "
        << nameOf(trackNames, song.tracks.size() - 1) << ", is the master)\n";
    out << "devices      " << deviceTotal;
    // The separator starts as a colon and turns into a comma after the first entry, so a total of
    // 0 stands alone with nothing after it.
    const char* sep = ": ";
    for (const auto& [type, count] : devices) {
        out << sep << deviceKindName(type) << " " << count;
        sep = ", ";
    }
    out << "\nevents       " << eventTotal;
    sep = ": ";
    for (const auto& [type, count] : events) {
        out << sep
            << (type == static_cast<int>(EventType::NoteOn)    ? "NoteOn"
                : type == static_cast<int>(EventType::NoteOff) ? "NoteOff"
                                                               : "type " + std::to_string(type))
            << " " << count;
        sep = ", ";
    }
    out << "\nautomations  " << automations << " (" << points << " points)\n";
    out << "receives     " << receives << " (" << receives - sideChain << " into main, "
        << sideChain << " into side-chain";
    if (late > 0) out << "; " << late << " heard one block late";
    out << ")\n\n";

    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        // The track number is already printed, so a missing name is left out here instead of going
        // through nameOf, which would repeat the number.
        out << "track " << t << (t < trackNames.size() ? " " + trackNames[t] : std::string())
            << ": " << chain(track, " > ") << "; volume " << decibels(track.volume) << "; "
            << track.events.size() << " events";
        if (!track.automations.empty()) out << "; " << track.automations.size() << " automations";
        out << "\n";
        if (!track.receives.empty()) {
            out << "    receives";
            sep = " ";
            for (const Receive& r : track.receives) {
                out << sep << nameOf(trackNames, static_cast<std::size_t>(r.sourceTrack));
                if (r.volume != 1.0f) out << " at " << decibels(r.volume);
                if (r.destChannel == kSideChain) out << " into side-chain";
                if (r.destChannel == kStraddling) out << " into channels 1-2";
                sep = ", ";
            }
            out << "\n";
        }
    }
    return out.str();
}

std::string songGraph(const SongData& song, const std::vector<std::string>& trackNames) {
    std::ostringstream out;
    out << "digraph song {\n";
    out << "  rankdir=LR;\n";
    out << "  node [shape=box, style=rounded, fontname=\"Helvetica\"];\n";
    out << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
    // For a song without tracks this wraps round to a huge index, but the loops that follow then
    // do not run.
    const std::size_t master = song.tracks.size() - 1;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        // The label is built with real newlines, which quoted turns into escapes when the node is
        // written.
        std::string label = std::to_string(t) + ": " + nameOf(trackNames, t) + "\n" +
                            chain(track, " > ") + "\nvolume " + decibels(track.volume);
        if (!track.events.empty()) label += ", " + std::to_string(track.events.size()) + " events";
        out << "  t" << t << " [label=" << quoted(label);
        // A style given on a node replaces the default set above, so "rounded" has to be repeated
        // next to "bold".
        if (t == master) out << ", style=\"rounded,bold\", peripheries=2";
        out << "];\n";
    }
    // A second pass, so that all nodes are declared in track order before an edge can mention a
    // later track.
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        for (const Receive& r : song.tracks[t].receives) {
            const bool late = static_cast<std::size_t>(r.sourceTrack) >= t;
            std::string label = decibels(r.volume);
            if (r.destChannel == kSideChain) label += "\nside-chain";
            if (r.destChannel == kStraddling) label += "\nchannels 1-2";
            if (late) label += "\n(one block late)";
            out << "  t" << r.sourceTrack << " -> t" << t << " [label=" << quoted(label);
            if (r.destChannel == kSideChain) out << ", style=dashed, color=blue, fontcolor=blue";
            // For a late side-chain edge this comes after the blue, so red wins while the dashes
            // stay. With constraint=false the edge does not affect the ranking, and a backward
            // connection leaves the left-to-right layout alone.
            if (late) out << ", color=red, fontcolor=red, constraint=false";
            out << "];\n";
        }
    }
    out << "}\n";
    return out.str();
}
