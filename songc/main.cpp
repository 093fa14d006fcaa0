// songc: compiles song sources into song blobs, and shows or decompiles blobs.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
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
#include "songc/format/InputFile.h"
#include "songc/format/ParamReference.h"
#include "songc/format/PresetLibrary.h"
#include "songc/midi/MidiFile.h"
#include "songc/midi/MidiImporter.h"
#include "songc/samples/DrumKit.h"
#include "songc/source/BlobValidator.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SongInput.h"

namespace {

// A song ready to be shown or written, whichever kind of file it came from. trackNames stays empty
// for a blob, and byteSize is the size of the song in blob form, even when it was compiled from a
// source.
struct LoadedSong {
    SongData data;
    std::size_t byteSize = 0;
    std::vector<std::string> trackNames;
};

// A failure whose message is complete for the user. It travels up to the last handler in main,
// which puts "songc: " before it and exits with 1.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The extension alone decides, in lower case; a path with another ending is read as a blob.
bool isSource(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".yaml" || ext == ".yml";
}

// Warnings go to standard error, so they do not mix with a source, summary or graph written to
// standard output.
void printWarnings(const Diagnostics& diagnostics) {
    for (const Warning& w : diagnostics.warnings()) std::cerr << w.toString() << "\n";
}

std::vector<std::uint8_t> readBlob(const std::string& path) {
    try {
        const std::string bytes = InputFile::read(path, InputFile::kMaxBlobBytes, "song blob");
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const InputFileError& e) {
        // The path is added here because the reader's message is passed on to a user who may have
        // named several files.
        throw CommandError(path + ": " + e.what());
    }
}

// Standard output as an output file: a closed one, or a write that fails, is an error.
void writeStandardOutput(const std::string& text) {
    OutputFile out("-");
    out.write(text.data(), text.size());
    out.commit();
}

// Renders the whole song as songsynth -w exports it and measures the 16-bit output.
std::string loudnessOf(const std::string& path) {
    Diagnostics diagnostics;
    // The song is read from its path again, apart from the copy loadAny made, because rendering
    // needs a playable Song rather than SongData.
    SongInput input(path, diagnostics);
    const std::unique_ptr<Song> song = SongInput::load(input.blob);
    RangeRenderer renderer(*song, input.range("", ""));
    LoudnessMeter meter(song->sampleRate);
    ClipMeter clips;
    float pcm[2][RangeRenderer::kBlockFrames];
    // next() comes first in each round: offset, count and the master's buffers are read for the
    // block it has just rendered.
    while (!renderer.done()) {
        renderer.next();
        // The master is the last track, so its buffers hold the finished mix.
        const Track& master = *song->tracks.back();
        const int offset = renderer.offset(), count = renderer.count();
        // Clipping is counted on the float samples, before conversion to 16 bits. The last
        // argument is the total produced less this block's count.
        clips.add(master.buffers[0] + offset, master.buffers[1] + offset, count,
                  renderer.produced() - count);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                pcm[c][i] = static_cast<float>(toPcm16(master.buffers[c][offset + i]) / 32768.0);
        // The loudness meter gets the samples after a trip through 16 bits and back, scaled by
        // 32768 so that -32768 becomes -1.0. It thus measures what the exported file holds, not
        // the float mix.
        meter.add(pcm[0], pcm[1], count);
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "loudness: %.1f LUFS integrated, sample peak %.1f dBFS, %lld clipped samples\n",
                  meter.integratedLoudness(), meter.samplePeak(),
                  static_cast<long long>(clips.clipped()));
    return line;
}

// Compiles a source and gathers what the commands show about it. Warnings are left in diagnostics
// for the caller to print. If compiling throws, inputs is not touched, since it is filled after
// success.
LoadedSong compileSource(const std::string& path, Diagnostics& diagnostics,
                         std::vector<std::string>* inputs = nullptr) {
    SongCompiler compiler(diagnostics);
    LoadedSong song;
    song.data = compiler.compileFile(path);
    // Serialised here for its length alone; build writes the bytes itself from the same data.
    song.byteSize = BlobWriter::write(song.data).size();
    song.trackNames = compiler.trackNames();
    if (inputs) *inputs = compiler.inputFiles();
    return song;
}

// The song of a source or a blob; inputs receives the files read.
LoadedSong loadAny(const std::string& path, std::vector<std::string>* inputs = nullptr) {
    // A blob has just itself as input. For a source, compileSource replaces this list with the
    // files the compiler read.
    if (inputs) *inputs = {path};
    if (isSource(path)) {
        Diagnostics diagnostics;
        LoadedSong song = compileSource(path, diagnostics, inputs);
        printWarnings(diagnostics);
        return song;
    }
    const std::vector<std::uint8_t> blob = readBlob(path);
    LoadedSong song;
    try {
        // A blob comes from outside the compiler, so it is validated before its data is used; a
        // format error is rethrown with the path in front.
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

// Compiles source into output, and on request writes a dependency rule. The steps run in a fixed
// order: open the targets, compile, compare the targets with the files read, write the blob, then
// the rule. It returns 1 for an error in the source; other failures are thrown to main.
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
        // Caught here rather than in main so that the warnings gathered before the error are still
        // printed, ahead of it.
        printWarnings(diagnostics);
        std::cerr << e.what() << "\n";
        return 1;
    }
    printWarnings(diagnostics);
    // The list of files read is known only after compiling, so this check cannot move up to where
    // the targets are opened. It has to stay before the writes, or a target could replace a sample
    // or the source itself.
    for (const std::string& input : inputs) {
        blobFile.refuseInput(input);
        if (depFile) depFile->refuseInput(input);
    }
    const std::vector<std::uint8_t> blob = BlobWriter::write(song.data);
    blobFile.write(blob.data(), blob.size());
    blobFile.commit();
    // The rule is written after the blob is committed, so a failure on the blob does not leave a
    // fresh rule for it.
    if (depFile) {
        // The form is "out.blob: song.yaml kick.wav", the target first and then the files it
        // depends on.
        std::string rule = makeEscapedPath(output) + ":";
        for (const std::string& input : inputs) rule += " " + makeEscapedPath(input);
        rule += "\n";
        depFile->write(rule.data(), rule.size());
        depFile->commit();
    }
    return 0;
}

// Writes a song as source text, with its recordings as separate files. The output is opened and
// compared with the input before loading, so a bad target fails early. Loading goes through
// loadAny, so a source is accepted here as well as a blob.
int dump(const std::string& blobPath, const std::string& output) {
    std::optional<OutputFile> sourceFile;
    if (!output.empty()) sourceFile.emplace(output);
    if (sourceFile) sourceFile->refuseInput(blobPath);
    const LoadedSong song = loadAny(blobPath);
    std::filesystem::path target =
        output.empty() ? std::filesystem::path(blobPath).filename() : std::filesystem::path(output);
    // Recordings go beside the source written, and take their stem from it. With "-o out/a.yaml"
    // that is folder "out" and stem "a"; without -o it is the current folder and the stem of the
    // blob's own name.
    const std::string dir = output.empty() ? "." : target.parent_path().string();
    // A bare file name such as "a.yaml" has an empty parent path, which stands for the current
    // folder.
    SongDumper dumper(dir.empty() ? "." : dir, target.stem().string());
    try {
        const std::string text =
            dumper.dump(song.data, std::filesystem::path(blobPath).filename().string());
        if (sourceFile) {
            sourceFile->write(text.data(), text.size());
            sourceFile->commit();
        } else {
            writeStandardOutput(text);
        }
    } catch (...) {
        // Recordings without the source that names them are of no use: a failed dump leaves none.
        for (const std::string& file : dumper.writtenFiles()) std::remove(file.c_str());
        // Rethrown unchanged, so main reports the original cause after the recordings are removed.
        throw;
    }
    // Reported once the source is out, and on standard error because the source itself may be on
    // standard output.
    for (const std::string& file : dumper.writtenFiles())
        std::cerr << "songc: wrote " << file << "\n";
    return 0;
}

// What the import command line gives, before it is checked. importMidi copies midiOptions and
// turns the quantize text into a number there.
struct ImportOptions {
    std::string midi;
    std::string output;  // "" or "-": standard output
    // Tells -o "" apart from no -o at all. Both leave output empty, but the first is an error and
    // the second means standard output.
    bool outputGiven = false;
    std::string samplesDir;
    bool force = false;
    std::string quantize;  // "1/16"
    MidiImportOptions midiOptions;
};

// "1/16" -> 16; throws CommandError for anything else.
int noteValueOf(const std::string& text) {
    const std::string prefix = "1/";
    // Stays 0 for a text of the wrong form, so one test below refuses that together with "1/0". At
    // most four digits are read, so stoi cannot go out of range.
    int value = 0;
    if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size() &&
        text.size() <= prefix.size() + 4 &&
        std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        value = std::stoi(text.substr(prefix.size()));
    if (value < 1)
        throw CommandError("--quantize '" + text + "' is not a note value such as 1/16 or 1/12");
    return value;
}

// True when path holds exactly data: an earlier import's sample, which can stay.
bool holdsExactly(const std::string& path, const EmbeddedFile& file) {
    std::error_code error;
    // The size is compared first: it spares reading a file of another length. With an error code
    // the call does not throw, and a missing file simply counts as different.
    if (std::filesystem::file_size(path, error) != file.size || error) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(file.size);
    return in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) &&
           std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(file.data));
}

// Writes the source and the drum samples it names: beside the source, or in --samples-dir. All
// files are written to temporary files first and put in place together at the end; a sample
// that exists is kept when it is the same drum, refused when it differs (--force overwrites).
int importMidi(const ImportOptions& options) {
    // Must come before toStdout is worked out, where an empty name would pass for standard output.
    if (options.outputGiven && options.output.empty())
        throw CommandError("cannot write \"\": the name is empty (- writes to standard output)");
    const bool toStdout = options.output.empty() || options.output == "-";
    OutputFile sourceFile(toStdout ? "-" : options.output);
    sourceFile.refuseInput(options.midi);
    std::string sampleDir, sampleFolder;
    if (!options.samplesDir.empty()) {
        sampleDir = options.samplesDir;
        // sampleDir is where the samples are written, sampleFolder the prefix the source uses to
        // name them. The slash is added only if missing: "kits" and "kits/" both give "kits/".
        // Without --samples-dir the prefix stays empty and the source uses bare file names.
        sampleFolder = sampleDir.back() == '/' ? sampleDir : sampleDir + "/";
    } else if (!sourceFile.isStream()) {
        // Beside the file written, links followed, where the source names them.
        sampleDir = std::filesystem::path(sourceFile.resolvedPath()).parent_path().string();
    }
    // The song is named after the file being written, or after the MIDI file when the source goes
    // to standard output.
    const std::filesystem::path named =
        toStdout ? std::filesystem::path(options.midi) : std::filesystem::path(options.output);
    Diagnostics diagnostics;
    MidiImportOptions midiOptions = options.midiOptions;
    if (!options.quantize.empty()) midiOptions.quantize = noteValueOf(options.quantize);
    MidiImporter importer(diagnostics, named.stem().string(), sampleFolder, midiOptions);
    ImportedSong song;
    try {
        song = importer.import(MidiFile::load(options.midi), options.midi);
    } catch (const MidiError& e) {
        // A MIDI error ends the import before a file has been committed; the warnings gathered so
        // far are printed first, as in build.
        printWarnings(diagnostics);
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    printWarnings(diagnostics);
    // Checked after the import because it matters only if the song uses drum samples; one without
    // them may go to a stream freely.
    if (sourceFile.isStream() && options.samplesDir.empty() && !song.samples.empty())
        throw CommandError(
            "the source goes to a stream, so its drum samples have no folder "
            "beside it: give one with --samples-dir DIR");
    if (!options.samplesDir.empty() && !song.samples.empty()) {
        std::error_code error;
        // An existing folder is not an error for create_directories, so repeated imports can use
        // the same one.
        std::filesystem::create_directories(options.samplesDir, error);
        if (error)
            throw CommandError("cannot create the folder \"" + options.samplesDir +
                               "\": " + error.message());
    }
    std::vector<std::unique_ptr<OutputFile>> sampleFiles;
    std::vector<std::string> kept;
    for (const ImportedSample& sample : song.samples) {
        // An empty sampleDir means the source was given as a bare name, so its samples go to the
        // current folder.
        const std::string path =
            (std::filesystem::path(sampleDir.empty() ? "." : sampleDir) / sample.fileName).string();
        struct stat status {};
        // lstat looks at the name itself and not at what a link points to, so a link is not taken
        // for an earlier sample. With --force the comparison is skipped and the sample is written
        // again.
        if (!options.force && lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (!holdsExactly(path, *sample.file))
                throw CommandError("cannot write \"" + path +
                                   "\": a different file of that name is there (--force "
                                   "overwrites it)");
            kept.push_back(path);
            continue;
        }
        // A link standing at a sample's name was planted: it is not followed.
        sampleFiles.push_back(std::make_unique<OutputFile>(path, false));
        sampleFiles.back()->refuseInput(options.midi);
        // Written but not yet committed: a later sample that is refused throws out of this loop
        // before the commits below.
        sampleFiles.back()->write(sample.file->data, sample.file->size);
    }
    sourceFile.write(song.source.data(), song.source.size());
    // Samples are put in place before the source, so by the time the new source appears, the files
    // it names are there.
    for (auto& file : sampleFiles) file->commit();
    sourceFile.commit();
    for (const auto& file : sampleFiles) std::cerr << "songc: wrote " << file->path() << "\n";
    for (const std::string& path : kept)
        std::cerr << "songc: kept " << path << ", the same drum as before\n";
    return 0;
}

}  // namespace

// Declares the commands, parses the line and runs the chosen one. Help, render, play, params, kit
// and presets are handled first and return on their own; import, build, dump, info and graph
// follow inside one try block that turns exceptions into a message and status 1.
int main(int argc, char** argv) {
    OutputFile::openStandardStreams();
    CLI::App app{
        "songc: the song compiler. Compiles song sources (YAML) into song blobs and shows "
        "or decompiles blobs."};
    // Exactly one command per run. That is why several commands can bind their options to the same
    // variables, such as input, output and render, without disturbing each other.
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
    CLI::Option* playPreroll = nullptr;
    // The range, track and preroll options are declared once for both commands, so render and play
    // accept the same forms.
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
        CLI::Option* preroll =
            command
                ->add_option("--preroll", render.preroll,
                             "Without --exact: render DURATION (seconds, or 500ms) before --from "
                             "so that tails and envelopes build up (default 4, 0 allowed; play "
                             "--watch: 2 for each saved version unless given)")
                ->capture_default_str();
        // Kept to find out later whether the user typed --preroll for play; the value alone cannot
        // tell, as it may equal the default.
        if (command == playCommand) playPreroll = preroll;
    }
    renderCommand->add_flag("--watch", render.watch,
                            "Render again whenever the source or one of its samples changes");
    std::string watchMode;
    // The braces give the value of a bare --watch, so it stores "here", while --watch=restart
    // stores "restart". An empty watchMode means the flag was not given.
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
    ImportOptions import;
    importCommand->add_option("midi", import.midi, "MIDI file (.mid), type 0 or 1")->required();
    CLI::Option* importOutput = importCommand->add_option(
        "-o,--output", import.output, "Source to write (default or -: standard output)");
    importCommand->add_option("--samples-dir", import.samplesDir,
                              "Write the drum samples into this folder (needed when the source "
                              "goes to standard output); the source names them by this path");
    importCommand->add_flag("--force", import.force,
                            "Overwrite drum samples of the same name that differ");
    importCommand->add_option("--quantize", import.quantize,
                              "Snap onsets and lengths to a note value: 1/16, 1/12, 1/32, ...");
    importCommand
        ->add_option("--grid-tolerance", import.midiOptions.gridToleranceMilliseconds,
                     "Without --quantize, move onsets and ends this many milliseconds or less "
                     "off a coarser row grid onto it (0: keep every tick)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    // The exclamation mark makes this a negative flag: giving --keep-master sets levelMaster to
    // false.
    importCommand->add_flag("!--keep-master", import.midiOptions.levelMaster,
                            "Keep the master at -12 dB instead of rendering the import to set it "
                            "so that the song peaks at -1 dBFS");

    std::string presetKind;
    CLI::App* presetsCommand =
        app.add_subcommand("presets", "List the built-in presets, of every device kind or of one");
    presetsCommand->add_option("kind", presetKind, "A device kind, e.g. SubtractiveSynth");
    std::string presetsFrom;
    presetsCommand->add_option("--from", presetsFrom,
                               "Write the presets of a file a plugin host saved (.ttl) in the "
                               "source's preset file form instead");

    CLI::App* kitCommand = app.add_subcommand(
        "kit", "List the drum sounds songc carries, which a source plays as sample: kit:NAME");

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "Show the help of songc or of one command");
    helpCommand->add_option("command", helpTopic, "A command, e.g. render");

    app.set_version_flag("--version", std::string("songc ") + SONGSYNTH_VERSION);

    // The macro returns from main on a parse error and also after --help or --version, so the code
    // below runs with one valid command.
    CLI11_PARSE(app, argc, argv);
    if (*helpCommand) {
        // What --help prints, for songc or the command named.
        if (helpTopic.empty()) {
            // app.help() would pass the request on to the parsed subcommand, which is help itself,
            // so the formatter is called directly for the top level.
            std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                        CLI::AppFormatMode::Normal);
            return 0;
        }
        // The empty filter returns the declared commands; without an argument the call would give
        // just the one parsed.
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
        // An empty text means the setting is fine. The first problem ends the run, so a bad
        // environment value is reported before a song is loaded.
        for (const std::string& error : {simdLevelError(), threadsError}) {
            if (error.empty()) continue;
            std::cerr << "songc: " << error << "\n";
            return 1;
        }
    }
    if (*renderCommand) {
        // Either target is enough on its own: --stems without -o is valid. Neither is marked
        // required above, so the case of having none is caught here.
        if (render.output.empty() && render.stemsDir.empty()) {
            std::cerr << "songc render: give an output file (-o OUT, - for standard output) or "
                         "--stems DIR\n";
            return 1;
        }
        return RenderCommand(render).run();
    }
    if (*playCommand) {
        // The text of the flag becomes two settings: whether to watch at all, and whether a new
        // version starts over instead of carrying on.
        render.watch = !watchMode.empty();
        render.watchRestart = watchMode == "restart";
        // Set only when --preroll was typed; otherwise restartPreroll keeps its own default, which
        // the option's help gives as 2 seconds and not 4.
        if (playPreroll->count() > 0) render.restartPreroll = render.preroll;
        return PlayCommand(render).run();
    }
    if (*paramsCommand) {
        try {
            // The Markdown reference is written whole; a kind given along with --markdown has no
            // effect on it.
            std::cout << (markdown ? ParamReference::markdown() : ParamReference::text(kind));
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        }
    }
    if (*kitCommand) {
        try {
            std::cout << DrumKit::describe();
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        }
    }
    if (*presetsCommand) {
        try {
            if (!presetsFrom.empty()) {
                // Starts from an empty library, not builtIn(), so the output holds the presets of
                // the given file alone.
                PresetLibrary library;
                Diagnostics ignored;
                // No source line names this file, so the position carries the file's own name with
                // line and column 0. Warnings from reading it are collected in a local object and
                // not shown.
                library.addFile(presetsFrom, {presetsFrom, 0, 0}, ignored);
                std::cout << library.fileText();
                return 0;
            }
            // An empty presetKind, left when no kind is typed, is passed on as it is; an unknown
            // name throws and ends in the handler below.
            std::cout << PresetLibrary::builtIn().describe(presetKind);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        }
    }
    try {
        if (*importCommand) {
            import.outputGiven = importOutput->count() > 0;
            return importMidi(import);
        }
        if (*buildCommand) return build(source, output, depfile);
        if (*dumpCommand) return dump(input, output);
        // The graph's file is checked before the work, and never replaces what is read.
        std::optional<OutputFile> graphFile;
        if (*graphCommand && !output.empty()) {
            // Compared with the input at once; the other files a source reads are not known until
            // it is compiled and are checked further down.
            graphFile.emplace(output);
            graphFile->refuseInput(input);
        }
        std::vector<std::string> inputs;
        // From here on the command is info or graph, since the others have returned. Both accept a
        // source or a blob.
        const LoadedSong song = loadAny(input, &inputs);
        if (*infoCommand) {
            // The whole text, loudness included, is built before the write, so a failing render
            // does not leave half a summary on standard output.
            writeStandardOutput(songInfo(song.data, song.byteSize, song.trackNames) +
                                (loudness ? loudnessOf(input) : std::string()));
            return 0;
        }
        const std::string dot = songGraph(song.data, song.trackNames);
        if (!graphFile) {
            writeStandardOutput(dot);
            return 0;
        }
        // The list now holds the files read while compiling, so the graph cannot overwrite one of
        // them either.
        for (const std::string& file : inputs) graphFile->refuseInput(file);
        graphFile->write(dot.data(), dot.size());
        graphFile->commit();
        return 0;
    } catch (const SourceError& e) {
        // Printed without the "songc: " prefix, just as build prints its source errors.
        std::cerr << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
    }
    // Reached only through the handlers above, so a caught exception ends with status 1.
    return 1;
}
