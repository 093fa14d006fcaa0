#pragma once
// Turns song records back into a song source that compiles to the same bytes. Notes become
// patterns of one bar where their frames lie on a row grid; anything the source cannot say
// otherwise (foreign chunks, off-grid or unpaired events, out-of-range values) is written in its
// raw form. Sampler recordings are written as GSM 06.10 WAV files beside the source.
#include <ostream>
#include <string>
#include <vector>

#include "engine/SongData.h"
#include "songc/format/SongClock.h"

class SongDumper {
public:
    // Recordings go to sourceDir, named samplePrefix + "-<track>-<device>.wav"; the source
    // refers to them relative to sourceDir.
    SongDumper(std::string sourceDir, std::string samplePrefix)
        : sourceDir(std::move(sourceDir)), samplePrefix(std::move(samplePrefix)) {}

    // The source text; origin names the blob in the header comment. Throws std::runtime_error
    // if the text would not compile back to the same records.
    std::string dump(const SongData& song, const std::string& origin);

    const std::vector<std::string>& writtenFiles() const { return written; }

private:
    std::string render(const SongData& song, const std::string& origin,
                       const std::vector<bool>& rawEvents);

    // One writer per section of the source; the track's entries are written in this order.
    static void writeSong(std::ostream& out, const SongData& song, const SongClock& clock,
                          int rowsPerBeat);
    static void writeReceives(std::ostream& out, const SongData& song, std::size_t track,
                              const std::vector<std::string>& trackNames);
    void writeDevices(std::ostream& out, const SongData& song, std::size_t track,
                      const std::vector<std::string>& deviceNames);
    // A sampler's recording as a WAV file beside the source; false when its chunk cannot be
    // written so and goes out as hex.
    bool writeSample(std::ostream& out, const DeviceRecord& record, std::size_t track,
                     std::size_t device);
    static void writeParams(std::ostream& out, const SongData& song, const DeviceRecord& record);
    static void writeNotes(std::ostream& out, const TrackRecord& track,
                           const std::vector<std::string>* order);
    static void writeAutomation(std::ostream& out, const TrackRecord& track,
                                const std::vector<std::string>& deviceNames,
                                const SongClock& clock);

    std::string sourceDir;
    std::string samplePrefix;
    std::vector<std::string> written;
};
