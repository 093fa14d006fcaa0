/*
 * Renders one track block by block: prepare sends due notes and automation to the devices, mix
 * sums the receives into the buffers, the devices work on those in place, and finish applies the
 * volume and moves the clock. That order is needed, since each step uses what the one before left
 * in buffers or samplePosition. Receives read earlier tracks' output of the same block, but later
 * tracks' kept copy of the last one. With a block ring, the main pair moves between slots, so that
 * several blocks can exist at once.
 */
#include "engine/Track.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "devices/ChunkError.h"
#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/SimdTargets.h"
#include "engine/Song.h"
#include "engine/SongData.h"
#include "engine/SongFormatError.h"

namespace {
// Must be a power of two for the mask in zeroedFloats. The 16 floats that slotStride rounds to
// fill one such line, so the two change together.
constexpr std::size_t kLineBytes = 64;

std::string deviceWhere(int track, int device, std::size_t offset) {
    return "song blob, track " + std::to_string(track) + ", device " + std::to_string(device) +
           " (byte " + std::to_string(offset) + "): ";
}

// Starts loading the cache lines of a block of frames values.
void prefetchBlock(const float* values, int frames) {
    constexpr int kLineValues = static_cast<int>(kLineBytes / sizeof(float));
    for (int at = 0; at < frames; at += kLineValues) __builtin_prefetch(values + at);
}
}  // namespace

Track::Track(Song& song, int index, const TrackRecord& record, const std::uint8_t* blob,
             DeviceCreator create)
    : song(song),
      volume(record.volume),
      receives(record.receives),
      events(record.events),
      index(index) {
    for (int c = 0; c < kChannels; ++c) {
        bufferStorage[c] = zeroedFloats(song.sampleRate);
        buffers[c] = bufferStorage[c].get();
    }
    devices.reserve(record.devices.size());
    for (std::size_t i = 0; i < record.devices.size(); ++i) {
        const DeviceRecord& d = record.devices[i];
        const int deviceIndex = static_cast<int>(i);
        // A test double has the row of no kind.
        const DeviceKind* kind = create ? &DeviceKind::foreign() : DeviceKind::find(d.type);
        std::unique_ptr<Device> device;
        if (create)
            device = create(static_cast<DeviceId>(d.type));
        else if (kind != nullptr)
            device = kind->create();
        if (!device)
            throw SongFormatError(deviceWhere(index, deviceIndex, d.offset) + "device kind " +
                                  deviceKindName(d.type) + " (" + std::to_string(d.type) +
                                  ") is not available in this build");
        device->setSampleRate(static_cast<float>(song.sampleRate));
        device->setTempo(song.tempo);
        try {
            // The settings are read from the blob itself at chunkOffset; the record's copy
            // supplies just the length.
            device->setChunk(blob + d.chunkOffset, static_cast<int>(d.chunk.size()));
        } catch (const ChunkError& e) {
            throw SongFormatError(deviceWhere(index, deviceIndex, d.offset) +
                                  deviceKindName(d.type) + " chunk: " + e.what());
        }
        kinds.push_back(kind);
        devices.push_back(std::move(device));
    }
    automations.reserve(record.automations.size());
    for (const AutomationRecord& a : record.automations)
        automations.push_back(
            std::make_unique<Automation>(devices[a.deviceIndex].get(), a.paramIndex, a.points));
}

// The block calloc gave sits in the word just before the values.
void Track::FreeFloats::operator()(float* values) const {
    if (values == nullptr) return;
    void* block = nullptr;
    std::memcpy(&block, reinterpret_cast<char*>(values) - sizeof block, sizeof block);
    std::free(block);
}

Track::Floats Track::zeroedFloats(int count) {
    const std::size_t bytes =
        static_cast<std::size_t>(count) * sizeof(float) + kLineBytes + sizeof(void*);
    void* block = std::calloc(bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof block;
    // With 8-byte pointers, a block at 0x1010 puts start at 0x1018, values at 0x1040 and the saved
    // block address at 0x1038. The extra line and word counted in bytes cover the largest shift.
    auto* values = reinterpret_cast<float*>((start + kLineBytes - 1) & ~(kLineBytes - 1));
    std::memcpy(reinterpret_cast<char*>(values) - sizeof block, &block, sizeof block);
    return Floats(values);
}

void Track::run(int frames) {
    prepare(frames);
    mix(frames);
    for (int d = 0; d < static_cast<int>(devices.size()); ++d) runDevice(d, frames);
    finish(frames);
}

void Track::prepare(int frames) {
    const int eventCount = static_cast<int>(events.size());
    while (nextEvent < eventCount) {
        const Event& e = events[nextEvent];
        // Frames from the block's start to the event. With deltas 50 and 80 and blocks of 100, the
        // first event goes out at 50; the second gives 130 and waits, and the next block finds it
        // again at 50 + 80 - 100 = 30.
        const int offset = eventTime + e.delta - samplePosition;
        if (offset >= frames) break;
        if (e.type == static_cast<int>(EventType::NoteOn)) {
            for (auto& device : devices) device->noteOn(e.note, e.velocity, offset);
        } else if (e.type == static_cast<int>(EventType::NoteOff)) {
            for (auto& device : devices) device->noteOff(e.note, offset);
        }
        // Advances for events of unknown type too, because the next delta counts from them.
        eventTime += e.delta;
        ++nextEvent;
    }

    for (auto& automation : automations) automation->run(frames);
}

SONGSYNTH_SIMD_BODY void Track::mixBody(int frames) {
    if (frames > 0)
        for (float* buffer : buffers) std::memset(buffer, 0, sizeof(float) * frames);

    for (const Receive& r : receives) {
        const Track& source = *song.tracks[r.sourceTrack];
        // A silenced source is left out only where a heard track would mix it into channels 0 to
        // 2. Side-chain receives and unheard tracks still take its signal.
        if (source.silenced && heard &&
            r.destChannel != static_cast<int>(ReceiveChannel::SideChain))
            continue;
        // A later track has not rendered this block yet: it is heard as it ended the last one.
        const bool later = r.sourceTrack > index;
        for (int k = 0; k < 2; ++k) {
            const float* in =
                later ? source.previousStorage[k].get() : source.output(bufferSet, k, frames);
            // destChannel 2 fills channels 2 and 3. Receives add up in list order and each sum is
            // rounded to float, so reordering them can change the output.
            float* out = buffers[r.destChannel + k];
            for (int l = 0; l < frames; ++l)
                out[l] = static_cast<float>(static_cast<double>(in[l]) * r.volume + out[l]);
        }
    }
}

// The three variants share one body, so a change to mixBody reaches each of them; mix picks the
// one to run.
void Track::mixBaseline(int frames) { mixBody(frames); }
SONGSYNTH_AVX2 void Track::mixAvx2(int frames) { mixBody(frames); }
SONGSYNTH_AVX512 void Track::mixAvx512(int frames) { mixBody(frames); }

void Track::mix(int frames) {
    bySimdLevel([&] { mixBaseline(frames); }, [&] { mixAvx2(frames); }, [&] { mixAvx512(frames); });
}

void Track::runDevice(int device, int frames) {
    // Gives the position of the block's first frame, as finish moves samplePosition only after the
    // devices have run. The rate comes from the calling thread's current context, so the song's
    // scope must be open there.
    const double songPosition = samplePosition / DspContext::current().sampleRate;
    devices[device]->run(songPosition, buffers, buffers, frames);
}

SONGSYNTH_SIMD_BODY void Track::scaleBody(int frames) {
    for (float* buffer : buffers)
        for (int l = 0; l < frames; ++l)
            buffer[l] = static_cast<float>(static_cast<double>(buffer[l]) * volume);
}

void Track::scaleBaseline(int frames) { scaleBody(frames); }
SONGSYNTH_AVX2 void Track::scaleAvx2(int frames) { scaleBody(frames); }
SONGSYNTH_AVX512 void Track::scaleAvx512(int frames) { scaleBody(frames); }

void Track::finish(int frames) {
    if (volume != 1.0f)
        bySimdLevel([&] { scaleBaseline(frames); }, [&] { scaleAvx2(frames); },
                    [&] { scaleAvx512(frames); });

    // Other silenced tracks are passed over by their receivers' mixes. No such mix stands after
    // the master, so its main pair is cleared here.
    if (silenced && frames > 0 && index + 1 == static_cast<int>(song.tracks.size()))
        for (int c = 0; c < 2; ++c) std::memset(buffers[c], 0, sizeof(float) * frames);

    samplePosition += frames;
}

bool Track::canDrawNoise(int device) const {
    const DeviceKind& kind = *kinds[device];
    if (!kind.drawsNoise) return false;
    // A negative noiseParam means that no setting can turn the noise off. Otherwise a stored 0
    // rules out draws only when no automation drives that parameter, whatever values its points
    // have.
    if (kind.noiseParam < 0 || devices[device]->getParam(kind.noiseParam) != 0.0f) return true;
    for (const auto& automation : automations)
        if (automation->device == devices[device].get() &&
            automation->paramIndex == kind.noiseParam)
            return true;
    return false;
}

void Track::connectReceives() {
    for (const Receive& r : receives) {
        // Only a track that an earlier one receives from needs a copy of its last block. The copy
        // starts zeroed, so the first block hears silence, and several receivers share it.
        if (r.sourceTrack <= index) continue;
        for (auto& storage : song.tracks[r.sourceTrack]->previousStorage)
            if (!storage) storage = zeroedFloats(song.sampleRate);
    }
}

// Overwrites what earlier tracks read as the last block, so it must wait until they have mixed the
// current one, and run before this track's buffers are reused.
void Track::keepPreviousBlock(int frames) {
    for (int k = 0; k < 2; ++k)
        if (previousStorage[k])
            std::memcpy(previousStorage[k].get(), buffers[k], sizeof(float) * frames);
}

// Slots start on cache lines of their own.
int Track::slotStride(int frames) { return (frames + 15) & ~15; }

void Track::addBlockRing() {
    if (ringStorage[0]) return;
    // Room for two blocks of the longest length (a second), so that any render can overlap.
    ringLength = 2 * slotStride(song.sampleRate);
    for (auto& storage : ringStorage) storage = zeroedFloats(ringLength);
}

// At 44100 Hz ringLength is 2 * 44112 = 88224; blocks of 100 frames take slots of 112, so 787 fit.
// Without a ring, output ignores the set and this track sets no limit.
int Track::ringBlocks(int frames) const {
    return ringStorage[0] ? ringLength / slotStride(frames) : std::numeric_limits<int>::max();
}

float* Track::output(int set, int channel, int frames) const {
    if (!ringStorage[0]) return bufferStorage[channel].get();
    return ringStorage[channel].get() + static_cast<std::ptrdiff_t>(set) * slotStride(frames);
}

void Track::prefetchReceives(int set, int frames) const {
    for (const Receive& r : receives) {
        // Later tracks are read from previousStorage, not from a slot.
        if (r.sourceTrack > index) continue;
        const Track& source = *song.tracks[r.sourceTrack];
        for (int k = 0; k < 2; ++k) prefetchBlock(source.output(set, k, frames), frames);
    }
}

void Track::prefetchOutput(int frames) const {
    for (int k = 0; k < 2; ++k) prefetchBlock(buffers[k], frames);
}

// Must precede the block's mix: once a ring exists, receivers look for this track's output there,
// while buffers keeps its old target until this call. The side-chain channels stay in their single
// buffers.
void Track::useBufferSet(int set, int frames) {
    bufferSet = set;
    for (int k = 0; k < 2; ++k) buffers[k] = output(set, k, frames);
}
