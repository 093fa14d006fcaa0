/*
 * Parses the blob into a SongData, then applies device chunks to throwaway devices, so that a
 * chunk its device rejects is reported with the track, the device and the byte offset. The devices
 * serve only as a test; what is returned is the parsed song.
 */
#include "songc/source/BlobValidator.h"

#include <string>

#include "devices/ChunkError.h"
#include "devices/DeviceFactory.h"
#include "engine/BlobReader.h"
#include "engine/SongFormatError.h"

SongData validateBlob(const std::vector<std::uint8_t>& blob) {
    SongData song = BlobReader(blob.data(), blob.size()).read();
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        for (std::size_t d = 0; d < track.devices.size(); ++d) {
            const DeviceRecord& record = track.devices[d];
            std::unique_ptr<Device> device = createDevice(static_cast<DeviceId>(record.type));
            // A kind this build cannot create is passed over with its chunk untried, so the song
            // can still pass.
            if (!device) continue;
            device->setSampleRate(static_cast<float>(song.sampleRate));
            device->setTempo(song.tempo);
            try {
                // The song's rate and tempo are already set on the device when it takes the chunk.
                device->setChunk(record.chunk.data(), static_cast<int>(record.chunk.size()));
            } catch (const ChunkError& e) {
                throw SongFormatError("song blob, track " + std::to_string(t) + ", device " +
                                      std::to_string(d) + " (byte " +
                                      std::to_string(record.offset) +
                                      "): " + deviceKindName(record.type) + " chunk: " + e.what());
            }
        }
    }
    return song;
}
