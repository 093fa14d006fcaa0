/*
 * Maps the fixed words of a song source to engine values and back, and supplies names and
 * parameter chunks where a source gives none. Reading and writing share the constants below, so a
 * word has one spelling for both directions. The reading functions answer nullopt for a word they
 * do not know and leave the report to the caller. No state is kept between calls.
 */
#include "songc/format/SourceFormat.h"

#include <array>
#include <cstring>
#include <memory>

#include "devices/DeviceFactory.h"
#include "engine/Receive.h"

namespace sourceformat {

namespace {
constexpr std::string_view kEmptyWord = "...";
constexpr std::array<std::string_view, 4> kOffWords = {"off", "OFF", "===", "^^^"};
constexpr std::string_view kNoteOnWord = "on";
constexpr std::string_view kNoteOffWord = "off";
constexpr std::string_view kMainWord = "main";
constexpr std::string_view kSideChainWord = "sidechain";
constexpr int kMain = static_cast<int>(ReceiveChannel::Main);
constexpr int kStraddling = static_cast<int>(ReceiveChannel::Straddling);
constexpr int kSideChain = static_cast<int>(ReceiveChannel::SideChain);
}  // namespace

std::optional<CellKind> markerKind(std::string_view word) {
    // An empty word passes this test, as it holds nothing but dots, and so counts as an empty
    // cell. A mix such as ".-" passes neither test.
    const bool dots = word.find_first_not_of('.') == std::string_view::npos;
    const bool dashes = word.find_first_not_of('-') == std::string_view::npos;
    if (dots || dashes) return CellKind::Empty;
    for (std::string_view off : kOffWords)
        if (word == off) return CellKind::Off;
    return std::nullopt;
}

std::string_view markerWord(CellKind kind) {
    switch (kind) {
        case CellKind::Empty:
            return kEmptyWord;
        case CellKind::Off:
            return kOffWords.front();
        case CellKind::Note:
            break;
    }
    return {};
}

std::optional<EventType> eventTypeOf(std::string_view word) {
    if (word == kNoteOnWord) return EventType::NoteOn;
    if (word == kNoteOffWord) return EventType::NoteOff;
    return std::nullopt;
}

std::string eventTypeWord(int type) {
    if (type == static_cast<int>(EventType::NoteOn)) return std::string(kNoteOnWord);
    if (type == static_cast<int>(EventType::NoteOff)) return std::string(kNoteOffWord);
    // eventTypeOf does not read such a number back; it returns nullopt, and the caller has to
    // parse the digits.
    return std::to_string(type);
}

bool isNoteEvent(int type) {
    return type == static_cast<int>(EventType::NoteOn) ||
           type == static_cast<int>(EventType::NoteOff);
}

std::optional<int> channelOf(std::string_view word) {
    if (word == kMainWord) return kMain;
    if (word == kSideChainWord) return kSideChain;
    if (word == std::to_string(kStraddling)) return kStraddling;
    return std::nullopt;
}

std::string channelWord(int channel) {
    if (channel == kMain) return std::string(kMainWord);
    if (channel == kSideChain) return std::string(kSideChainWord);
    return std::to_string(channel);
}

std::string defaultTrackName(std::size_t index) { return "track" + std::to_string(index); }

std::string blobTrackName(std::size_t index, std::size_t trackCount) {
    // Comparing index + 1 avoids subtracting from a trackCount of 0, which would wrap. Three
    // tracks become track0, track1 and master.
    return index + 1 == trackCount ? "master" : defaultTrackName(index);
}

std::optional<std::vector<std::uint8_t>> defaultChunk(DeviceId kind, int sampleRate, int tempo) {
    if (std::unique_ptr<Device> device = createDevice(kind)) {
        device->setSampleRate(static_cast<float>(sampleRate));
        device->setTempo(tempo);
        void* data = nullptr;
        const int size = device->getChunk(&data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The bytes are copied while the device still exists; it is destroyed on leaving this
        // block, and the pointer from getChunk is not kept.
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    const auto table = deviceParams(kind);
    if (table.empty()) return std::nullopt;
    // A parameter chunk: the values as floats, then the chunk's own size.
    std::vector<std::uint8_t> chunk(4 * table.size() + 4);
    for (std::size_t i = 0; i < table.size(); ++i)
        std::memcpy(chunk.data() + 4 * i, &table[i].defaultValue, 4);
    // The size counts its own four bytes: three parameters give 3 * 4 + 4 = 16.
    const auto size = static_cast<std::int32_t>(chunk.size());
    std::memcpy(chunk.data() + 4 * table.size(), &size, 4);
    return chunk;
}

std::optional<DeviceId> deviceKindNamed(std::string_view name) {
    // Relies on the kinds being numbered from 0 without gaps, as the index is cast straight to
    // DeviceId.
    for (int k = 0; k < kDeviceKindCount; ++k)
        if (name == deviceKindName(k)) return static_cast<DeviceId>(k);
    return std::nullopt;
}

std::vector<std::string> deviceKindNames() {
    std::vector<std::string> names;
    for (int k = 0; k < kDeviceKindCount; ++k) names.emplace_back(deviceKindName(k));
    return names;
}

}  // namespace sourceformat
