// songc: compiles song sources into song blobs, and shows or decompiles blobs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "devices/SimdLevel.h"
#include "engine/BlobWriter.h"
#include "engine/SongFormatError.h"
#include "engine/WorkerPool.h"
#include "io/OutputFile.h"
#include "songc/audition/AudioEncoder.h"
#include "songc/audition/ClipMeter.h"
#include "songc/audition/LoudnessMeter.h"
#include "songc/audition/PlayCommand.h"
#include "songc/audition/RangeRenderer.h"
#include "songc/audition/RenderCommand.h"
#include "songc/dump/SongDumper.h"
#include "songc/dump/SongSummary.h"
#include "songc/format/ParamReference.h"
#include "songc/format/PresetLibrary.h"
#include "songc/midi/MidiFile.h"
#include "songc/midi/MidiImporter.h"
#include "songc/source/BlobValidator.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SongInput.h"

namespace {

struct LoadedSong {
    SongData data;
    std::size_t byteSize = 0;
    std::vector<std::string> trackNames;
};

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isSource(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".yaml" || ext == ".yml";
}

void printWarnings(const Diagnostics& diagnostics) {
    for (const Warning& w : diagnostics.warnings()) std::cerr << w.toString() << "\n";
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError(path + ": cannot open the file");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A failed run never leaves half a file, nor touches anything but the target.
// Renders the whole song as songsynth -w exports it and measures the 16-bit output.
std::string loudnessOf(const std::string& path) {
    Diagnostics diagnostics;
    SongInput input(path, diagnostics);
    const std::unique_ptr<Song> song = SongInput::load(input.blob);
    RangeRenderer renderer(*song, input.range("", ""));
    LoudnessMeter meter(song->sampleRate);
    ClipMeter clips;
    float pcm[2][RangeRenderer::kBlockFrames];
    while (!renderer.done()) {
        renderer.next();
        const Track& master = *song->tracks.back();
        const int offset = renderer.offset(), count = renderer.count();
        clips.add(master.buffers[0] + offset, master.buffers[1] + offset, count,
                  renderer.produced() - count);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                pcm[c][i] = static_cast<float>(toPcm16(master.buffers[c][offset + i]) / 32768.0);
        meter.add(pcm[0], pcm[1], count);
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "loudness: %.1f LUFS integrated, sample peak %.1f dBFS, %lld clipped samples\n",
                  meter.integratedLoudness(), meter.samplePeak(),
                  static_cast<long long>(clips.clipped()));
    return line;
}

void writeFile(const std::string& path, const void* data, std::size_t size) {
    OutputFile::writeWhole(path, data, size);
}

LoadedSong compileSource(const std::string& path, Diagnostics& diagnostics,
                         std::vector<std::string>* inputs = nullptr) {
    SongCompiler compiler(diagnostics);
    LoadedSong song;
    song.data = compiler.compileFile(path);
    song.byteSize = BlobWriter::write(song.data).size();
    song.trackNames = compiler.trackNames();
    if (inputs) *inputs = compiler.inputFiles();
    return song;
}

LoadedSong loadAny(const std::string& path) {
    if (isSource(path)) {
        Diagnostics diagnostics;
        LoadedSong song = compileSource(path, diagnostics);
        printWarnings(diagnostics);
        return song;
    }
    const std::vector<std::uint8_t> blob = readBytes(path);
    LoadedSong song;
    try {
        song.data = validateBlob(blob);
    } catch (const SongFormatError& e) {
        throw CommandError(path + ": " + e.what());
    }
    song.byteSize = blob.size();
    return song;
}

std::string makeEscapedPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

int build(const std::string& source, const std::string& output, const std::string& depfile) {
    // The targets are checked before the work: a folder or an empty name fails at once.
    OutputFile blobFile(output);
    std::optional<OutputFile> depFile;
    if (!depfile.empty()) depFile.emplace(depfile);
    Diagnostics diagnostics;
    std::vector<std::string> inputs;
    LoadedSong song;
    try {
        song = compileSource(source, diagnostics, &inputs);
    } catch (const SourceError& e) {
        printWarnings(diagnostics);
        std::cerr << e.what() << "\n";
        return 1;
    }
    printWarnings(diagnostics);
    const std::vector<std::uint8_t> blob = BlobWriter::write(song.data);
    blobFile.write(blob.data(), blob.size());
    blobFile.commit();
    if (depFile) {
        std::string rule = makeEscapedPath(output) + ":";
        for (const std::string& input : inputs) rule += " " + makeEscapedPath(input);
        rule += "\n";
        depFile->write(rule.data(), rule.size());
        depFile->commit();
    }
    return 0;
}

int dump(const std::string& blobPath, const std::string& output) {
    std::optional<OutputFile> sourceFile;
    if (!output.empty()) sourceFile.emplace(output);
    const LoadedSong song = loadAny(blobPath);
    std::filesystem::path target =
        output.empty() ? std::filesystem::path(blobPath).filename() : std::filesystem::path(output);
    const std::string dir = output.empty() ? "." : target.parent_path().string();
    SongDumper dumper(dir.empty() ? "." : dir, target.stem().string());
    try {
        const std::string text =
            dumper.dump(song.data, std::filesystem::path(blobPath).filename().string());
        if (sourceFile) {
            sourceFile->write(text.data(), text.size());
            sourceFile->commit();
        } else {
            std::cout << text << std::flush;
            if (!std::cout) throw CommandError("cannot write the source to standard output");
        }
    } catch (...) {
        // Recordings without the source that names them are of no use: a failed dump leaves none.
        for (const std::string& file : dumper.writtenFiles()) std::remove(file.c_str());
        throw;
    }
    for (const std::string& file : dumper.writtenFiles())
        std::cerr << "songc: wrote " << file << "\n";
    return 0;
}

// Writes the source (standard output for "" or "-") and the drum samples it names beside it.
int importMidi(const std::string& midiPath, const std::string& output) {
    const bool toStdout = output.empty() || output == "-";
    std::optional<OutputFile> sourceFile;
    if (!toStdout) sourceFile.emplace(output);
    const std::filesystem::path target =
        toStdout ? std::filesystem::path(midiPath).filename() : std::filesystem::path(output);
    const std::string dir = toStdout ? "." : target.parent_path().string();
    Diagnostics diagnostics;
    MidiImporter importer(diagnostics, target.stem().string());
    ImportedSong song;
    try {
        song = importer.import(MidiFile::load(midiPath), midiPath);
    } catch (const MidiError& e) {
        printWarnings(diagnostics);
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    printWarnings(diagnostics);
    std::vector<std::string> written;
    try {
        for (const ImportedSample& sample : song.samples) {
            const std::string path =
                (std::filesystem::path(dir.empty() ? "." : dir) / sample.fileName).string();
            writeFile(path, sample.file->data, sample.file->size);
            written.push_back(path);
        }
        if (sourceFile) {
            sourceFile->write(song.source.data(), song.source.size());
            sourceFile->commit();
        } else {
            std::cout << song.source << std::flush;
            if (!std::cout) throw CommandError("cannot write the source to standard output");
        }
    } catch (...) {
        // Samples without the source that names them are of no use.
        for (const std::string& file : written) std::remove(file.c_str());
        throw;
    }
    for (const std::string& file : written) std::cerr << "songc: wrote " << file << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OutputFile::openStandardStreams();
    CLI::App app{
        "songc: the song compiler. Compiles song sources (YAML) into song blobs and shows "
        "or decompiles blobs."};
    app.require_subcommand(1);

    std::string source, output, depfile, input;
    CLI::App* buildCommand = app.add_subcommand("build", "Compile a song source into a song blob");
    buildCommand->add_option("source", source, "Song source (.yaml)")->required();
    buildCommand->add_option("-o,--output", output, "Song blob to write")->required();
    buildCommand->add_option("--depfile", depfile, "Also write a make rule listing the files read");

    CLI::App* dumpCommand = app.add_subcommand(
        "dump", "Write a song blob back as a source (sampler recordings as WAV files beside it)");
    dumpCommand->add_option("blob", input, "Song blob")->required();
    dumpCommand->add_option("-o,--output", output, "Source to write (default: standard output)");

    CLI::App* infoCommand = app.add_subcommand("info", "Summarise a song blob or source");
    infoCommand->add_option("song", input, "Song blob, or a source (.yaml)")->required();
    bool loudness = false;
    infoCommand->add_flag("--loudness", loudness,
                          "Also render the song and report its sample peak and integrated "
                          "loudness (LUFS)");

    CLI::App* graphCommand =
        app.add_subcommand("graph", "Print the routing graph in Graphviz DOT (dot -Tpng draws it)");
    graphCommand->add_option("song", input, "Song blob, or a source (.yaml)")->required();
    graphCommand->add_option("-o,--output", output, "DOT file to write (default: standard output)");

    RenderOptions render;
    CLI::App* renderCommand = app.add_subcommand(
        "render", "Render a song (or a range of it) into an audio file, and stems on request");
    renderCommand->add_option("song", render.song, "Song source (.yaml) or blob")->required();
    renderCommand->add_option("-o,--output", render.output,
                              "Audio file to write: .wav, .flac or .ogg; - writes WAV to "
                              "standard output");
    renderCommand
        ->add_option("--format", render.format, "Sample format of .wav and .flac (default s16)")
        ->check(CLI::IsMember({"s16", "s24", "f32"}));
    renderCommand->add_option("--stems", render.stemsDir,
                              "Also write one file per track into this folder: the track's "
                              "output after its volume");
    CLI::App* playCommand =
        app.add_subcommand("play", "Play a song (or a range of it) in real time");
    playCommand->add_option("song", render.song, "Song source (.yaml) or blob")->required();
    playCommand->add_flag("--loop", render.loop, "Repeat the range until Escape");
    for (CLI::App* command : {renderCommand, playCommand}) {
        command->add_option("--from", render.from,
                            "Start at BAR[:BEAT] (17, 17:3) or seconds (12.5s)");
        command->add_option("--to", render.to, "End before BAR[:BEAT] or seconds");
        command->add_option("--solo", render.solo, "Hear only these tracks (NAME[,NAME...])")
            ->delimiter(',');
        command->add_option("--mute", render.mute, "Silence these tracks (NAME[,NAME...])")
            ->delimiter(',');
        command->add_flag("--exact", render.exact,
                          "Render everything before --from, so that the range is the exact "
                          "slice of the whole song (slow far into a song)");
        command
            ->add_option("--preroll", render.preroll,
                         "Without --exact: render DURATION (seconds, or 500ms) before --from so "
                         "that tails and envelopes build up (default 4, 0 allowed)")
            ->capture_default_str();
    }
    renderCommand->add_flag("--watch", render.watch,
                            "Render again whenever the source or one of its samples changes");
    std::string watchMode;
    playCommand
        ->add_flag("--watch{here}", watchMode,
                   "Play each saved version of the source from where playback is (or from "
                   "--from with --watch=restart)")
        ->check(CLI::IsMember({"here", "restart"}));
    playCommand
        ->add_option("--latency", render.latencyMs,
                     "Length of the audio ring in milliseconds: the delay before a sound is heard")
        ->check(CLI::Range(30, 3000))
        ->capture_default_str();

    std::string kind;
    CLI::App* paramsCommand =
        app.add_subcommand("params", "Describe the parameters of every device kind, or of one");
    paramsCommand->add_option("kind", kind, "A device kind, e.g. Reverb");
    bool markdown = false;
    paramsCommand->add_flag("--markdown", markdown,
                            "Write the reference as Markdown (docs/params.md)");

    CLI::App* importCommand = app.add_subcommand(
        "import", "Turn a Standard MIDI File into a song source (drum samples written beside it)");
    importCommand->add_option("midi", input, "MIDI file (.mid), type 0 or 1")->required();
    importCommand->add_option("-o,--output", output,
                              "Source to write (default or -: standard output)");

    std::string presetKind;
    CLI::App* presetsCommand =
        app.add_subcommand("presets", "List the built-in presets, of every device kind or of one");
    presetsCommand->add_option("kind", presetKind, "A device kind, e.g. SubtractiveSynth");

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "Show the help of songc or of one command");
    helpCommand->add_option("command", helpTopic, "A command, e.g. render");

    app.set_version_flag("--version", std::string("songc ") + SONGSYNTH_VERSION);

    CLI11_PARSE(app, argc, argv);
    if (*helpCommand) {
        // What --help prints, for songc or the command named.
        if (helpTopic.empty()) {
            std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                        CLI::AppFormatMode::Normal);
            return 0;
        }
        for (CLI::App* command : app.get_subcommands({}))
            if (command->get_name() == helpTopic) {
                std::cout << command->help(app.get_name());
                return 0;
            }
        std::cerr << "songc: no command named '" << helpTopic << "'; run songc help\n";
        return 1;
    }
    if (*renderCommand || *playCommand) {
        // The renderer's settings from the environment, checked before any work.
        std::string threadsError;
        WorkerPool::configuredThreads(&threadsError);
        for (const std::string& error : {simdLevelError(), threadsError}) {
            if (error.empty()) continue;
            std::cerr << "songc: " << error << "\n";
            return 1;
        }
    }
    if (*renderCommand) {
        if (render.output.empty() && render.stemsDir.empty()) {
            std::cerr << "songc render: give an output file (-o OUT, - for standard output) or "
                         "--stems DIR\n";
            return 1;
        }
        return RenderCommand(render).run();
    }
    if (*playCommand) {
        render.watch = !watchMode.empty();
        render.watchRestart = watchMode == "restart";
        return PlayCommand(render).run();
    }
    if (*paramsCommand) {
        try {
            std::cout << (markdown ? ParamReference::markdown() : ParamReference::text(kind));
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        }
    }
    if (*presetsCommand) {
        try {
            std::cout << PresetLibrary::builtIn().describe(presetKind);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        }
    }
    try {
        if (*importCommand) return importMidi(input, output);
        if (*buildCommand) return build(source, output, depfile);
        if (*dumpCommand) return dump(input, output);
        const LoadedSong song = loadAny(input);
        if (*infoCommand) {
            std::cout << songInfo(song.data, song.byteSize, song.trackNames);
            if (loudness) std::cout << loudnessOf(input);
            return 0;
        }
        const std::string dot = songGraph(song.data, song.trackNames);
        if (output.empty())
            std::cout << dot;
        else
            writeFile(output, dot.data(), dot.size());
        return 0;
    } catch (const SourceError& e) {
        std::cerr << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
    }
    return 1;
}
