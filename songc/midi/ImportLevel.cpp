/*
 * Measures how loud a song gets by taking its source through the compiler, the blob writer and the
 * loader, then folding the last track's samples into one running maximum after each rendered
 * block. The length comes from the compiled data, the sound from the loaded song.
 */
#include "songc/midi/ImportLevel.h"

#include <algorithm>
#include <cmath>

#include "engine/BlobWriter.h"
#include "engine/Song.h"
#include "engine/Track.h"
#include "io/WavWriter.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SongInput.h"

double ImportLevel::renderPeak(const std::string& source, const std::string& fileName,
                               const std::string& baseDir) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    const SongData data = compiler.compileText(source, fileName, baseDir);
    const std::vector<std::uint8_t> blob = BlobWriter::write(data);
    const std::unique_ptr<Song> song = SongInput::load(blob);
    const std::int64_t frames = WavWriter::frameCount(data.sampleRate, data.length);
    double peak = 0.0;
    for (std::int64_t done = 0; done < frames;) {
        const int count =
            static_cast<int>(std::min<std::int64_t>(Song::kExportBlockFrames, frames - done));
        song->renderBlock(count);
        // Samples are read from index 0 after every render, so each block has to be measured
        // before the next one.
        const Track& master = *song->tracks.back();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < count; ++i)
                peak = std::max(peak, static_cast<double>(std::fabs(master.buffers[channel][i])));
        done += count;
    }
    return peak;
}
