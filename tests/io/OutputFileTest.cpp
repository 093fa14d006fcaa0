// Output targets of every kind, written by the player's export and by songc, and what stop
// signals and concurrent runs leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "io/OutputFile.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kPlayer = SONGSYNTH_SHORT_EXECUTABLE;
// Used where a signal has to arrive while the export is still running.
const std::string kLongPlayer = SONGSYNTH_EXECUTABLE;
const std::string kSongc = SONGC_EXECUTABLE;
const std::string kExample = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml";
// Known old content, so that an untouched target can be told from a replaced one.
const std::vector<std::uint8_t> kOldBytes = {'o', 'l', 'd'};

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed before the function returns and a
    // command started next sees the full content.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Lists names in sorted order, independent of the directory's own order. Hidden names are skipped
// unless they begin with ".partial", so a leftover temporary file makes a comparison fail.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] != '.' ||
            entry.path().filename().string().rfind(".partial", 0) == 0)
            names.insert(entry.path().filename().string());
    return names;
}

// What a target should hold afterwards.
enum class Outcome { Written, Refused, StaysDevice };

// One row of the table. prepare runs before the folder is listed, then the command runs, the
// outcome is compared, and check comes last with the folder still in place.
struct TargetCase {
    const char* name;
    // Prepares the folder and returns the path to give; may wrap the command (closed stdout).
    std::function<std::string(const TempDir&)> prepare;
    Outcome outcome;
    const char* message;  // part of the error line when refused
    // Runs the command with descriptor 1 closed, so no success text can be expected from it.
    bool closeStdout = false;
    // Starts a reader in the background, since opening a FIFO for writing blocks until someone
    // reads it.
    bool readByFifo = false;
    // Further expectations about the target itself, or null when the outcome says enough.
    std::function<void(const TempDir&)> check = nullptr;
};

// Returns false where the process may not create device nodes, which usually takes privileges; the
// case is then skipped.
bool makeCharacterDevice(const std::string& path) {
    // The null device's numbers: writing to it is harmless, and replacing it is visible.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// The cases differ in what stands at the path beforehand. The 250-character name is near the usual
// limit of 255 bytes, so a temporary name made by adding a long suffix to it could not be created.
std::vector<TargetCase> targetCases() {
    return {
        {"new file", [](const TempDir& d) { return d / "new.out"; }, Outcome::Written, ""},
        {"existing file with mode 0600",
         [](const TempDir& d) {
             writeBytes(d / "private.out", kOldBytes);
             chmod((d / "private.out").c_str(), 0600);
             return d / "private.out";
         },
         Outcome::Written, "", false, false,
         [](const TempDir& d) {
             struct stat status {};
             ASSERT_EQ(stat((d / "private.out").c_str(), &status), 0);
             // The mask drops the file type but keeps the special bits, so the mode must match the
             // old file's exactly even if the file was replaced.
             EXPECT_EQ(status.st_mode & 07777, 0600u);
         }},
        {"symlink",
         [](const TempDir& d) {
             fs::create_directory(d.path / "real");
             writeBytes(d / "real/target.out", kOldBytes);
             // The link text is relative and resolves against the link's own folder, not the
             // working directory of the command.
             fs::create_symlink("real/target.out", d.path / "link.out");
             return d / "link.out";
         },
         Outcome::Written, "", false, false,
         [](const TempDir& d) {
             // The link must survive with the same text while the file behind it takes the new
             // bytes. Its folder is listed here because the table itself lists only the outer one.
             EXPECT_TRUE(fs::is_symlink(d.path / "link.out"));
             EXPECT_EQ(fs::read_symlink(d.path / "link.out"), "real/target.out");
             EXPECT_EQ(entries(d.path / "real"), std::set<std::string>{"target.out"});
         }},
        {"character device",
         [](const TempDir& d) {
             // The empty path tells the table that no device could be made.
             if (!makeCharacterDevice(d / "device")) return std::string();
             return d / "device";
         },
         Outcome::StaysDevice, ""},
        {"FIFO read by a reader",
         [](const TempDir& d) {
             mkfifo((d / "fifo").c_str(), 0600);
             return d / "fifo";
         },
         Outcome::Written, "", false, true,
         [](const TempDir& d) {
             struct stat status {};
             // lstat looks at the entry itself: a regular file renamed over the FIFO would show
             // here.
             ASSERT_EQ(lstat((d / "fifo").c_str(), &status), 0);
             EXPECT_TRUE(S_ISFIFO(status.st_mode));
         }},
        {"folder",
         [](const TempDir& d) {
             fs::create_directory(d.path / "folder.out");
             return d / "folder.out";
         },
         Outcome::Refused, "Is a directory"},
        {"empty path", [](const TempDir&) { return std::string(); }, Outcome::Refused,
         "the name is empty"},
        {"250-character name", [](const TempDir& d) { return d / std::string(250, 'n'); },
         Outcome::Written, ""},
        {"closed standard output", [](const TempDir& d) { return d / "quiet.out"; },
         Outcome::Written, "", true},
    };
}

// Runs every target case through a command line built by command(path), comparing with the
// bytes the same command writes to a fresh file.
void runTargetTable(const std::function<std::string(const std::string&)>& command,
                    const std::string& successText) {
    // The reference is made in a folder of its own, so the first case still starts with an empty
    // one.
    std::vector<std::uint8_t> reference;
    {
        TempDir dir;
        const auto result = runCommand(command(dir / "reference"), dir);
        ASSERT_EQ(result.status, 0) << result.err;
        reference = readFile(dir / "reference");
        // Without a real reference the comparisons below would prove little, so the whole table
        // stops here.
        ASSERT_GT(reference.size(), 44u);
    }
    for (const TargetCase& c : targetCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.prepare(dir);
        // The outcome is tested too, because the empty path is a case of its own that must be
        // refused and not skipped.
        if (c.outcome == Outcome::StaysDevice && path.empty()) {
            std::printf("skipped: no character device can be made here\n");
            continue;
        }
        std::string line = command(path);
        // The subshell closes its standard output before the command starts, so the first file the
        // command opens could be given descriptor 1.
        if (c.closeStdout) line = "(exec >&-; " + line + ")";
        // The command's status is saved before the wait, which would overwrite it. Waiting for the
        // reader ensures that the copy is complete when it is compared.
        if (c.readByFifo)
            line = "cat '" + path + "' > '" + (dir / "copy") + "' & reader=$!; " + line +
                   "; status=$?; wait $reader; exit $status";
        // Taken after prepare and before the command, so the prepared entries count as expected
        // and the reader's copy does not exist yet.
        const std::set<std::string> before = entries(dir.path);
        const auto result = runCommand("(" + line + ")", dir);
        // A FIFO keeps no bytes once they are read, so the reader's copy is compared in its place.
        const std::string written = c.readByFifo ? dir / "copy" : path;
        switch (c.outcome) {
            case Outcome::Written:
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");
                if (!c.closeStdout && !successText.empty()) {
                    EXPECT_NE(result.out.find(successText), std::string::npos) << result.out;
                }
                EXPECT_TRUE(readFile(written) == reference);
                break;
            case Outcome::StaysDevice: {
                EXPECT_EQ(result.status, 0) << result.err;
                struct stat status {};
                ASSERT_EQ(lstat(path.c_str(), &status), 0);
                EXPECT_TRUE(S_ISCHR(status.st_mode));
                // The device number must be unchanged as well as the type, which rules out a
                // replacement by another device.
                EXPECT_EQ(status.st_rdev, makedev(1, 3));
                break;
            }
            case Outcome::Refused:
                EXPECT_EQ(result.status, 1);
                if (!successText.empty()) {
                    // A refused run must not also claim success.
                    EXPECT_EQ(result.out.find(successText), std::string::npos) << result.out;
                }
                EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
                // The message has to quote the path as given; for the empty path that is a bare
                // pair of quotation marks.
                EXPECT_NE(result.err.find("\"" + path + "\""), std::string::npos) << result.err;
                break;
        }
        // Nothing appears but the target (and the FIFO reader's copy).
        std::set<std::string> after = entries(dir.path);
        after.erase("copy");
        std::set<std::string> expected = before;
        // A written target adds its own name, which changes nothing if it was there before.
        // Refused cases and devices may add no entry at all.
        if (c.outcome == Outcome::Written && fs::path(path).parent_path() == dir.path)
            expected.insert(fs::path(path).filename().string());
        EXPECT_EQ(after, expected);
        if (c.check) c.check(dir);
    }
}

// Keeps spaces and special characters from the shell. The text must not contain a single quote
// itself, as that would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

TEST(OutputFile, PlayerExportToEveryKindOfTarget) {
    // "Enjoy." is expected on standard output after a successful export and must be absent after a
    // refusal.
    runTargetTable([](const std::string& path) { return quoted(kPlayer) + " -w " + quoted(path); },
                   "Enjoy.");
}

TEST(OutputFile, SongcBuildToEveryKindOfTarget) {
    // The empty success text switches off both checks of standard output.
    runTargetTable(
        [](const std::string& path) {
            return quoted(kSongc) + " build " + quoted(kExample) + " -o " + quoted(path);
        },
        "");
}

TEST(OutputFile, DumpRecordingsRefuseAPlantedSymlink) {
    TempDir dir;
    ASSERT_EQ(
        runCommand(
            quoted(kSongc) + " build " + quoted(kExample) + " -o " + quoted(dir / "song.bin"), dir)
            .status,
        0);
    // The dump of song.bin to out.yaml writes its kick recording as out-2-0.wav.
    writeBytes(dir / "victim", kOldBytes);
    // Planted after the build, so the dump finds the link already in the place of its recording.
    fs::create_symlink(dir / "victim", dir.path / "out-2-0.wav");
    const auto result = runCommand(
        quoted(kSongc) + " dump " + quoted(dir / "song.bin") + " -o " + quoted(dir / "out.yaml"),
        dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;
    EXPECT_TRUE(readFile(dir / "victim") == kOldBytes);
    EXPECT_TRUE(fs::is_symlink(dir.path / "out-2-0.wav"));
    // The refusal stops the whole dump: no source file is left that would name a recording never
    // written.
    EXPECT_FALSE(fs::exists(dir.path / "out.yaml"));
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out-2-0.wav", "song.bin", "victim"}));
}

// The player runs in a child process and is hit in the middle of writing. It must remove its
// temporary file and still die of the same signal, so that its parent sees the true cause.
TEST(OutputFile, StopSignalsDuringAnExportLeaveTheTargetAsItWas) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string target = dir / "song.wav";
        writeBytes(target, kOldBytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
            setrlimit(RLIMIT_CORE, &noCore);
            // Points all three standard streams at the null device, which keeps the player's
            // output out of the test's own.
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(kLongPlayer.c_str(), kLongPlayer.c_str(), "-w", target.c_str(), nullptr);
            // Reached only if the player cannot be started. _exit skips the exit handlers
            // inherited from the test process, and the normal exit then fails the check for a
            // signal.
            _exit(127);
        }
        // Wait until the export is under way: its temporary file has appeared and grown.
        bool started = false;
        // Waits at most 1000 times 10 ms, about ten seconds. The size limit makes sure that data
        // has really been written when the signal is sent.
        for (int i = 0; i < 1000 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : fs::directory_iterator(dir.path))
                if (entry.path().filename() != "song.wav" && entry.file_size() > 100000)
                    started = true;
        }
        // An expectation rather than an assertion, so that a child that was slow to start is still
        // killed and collected below.
        EXPECT_TRUE(started);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A handler that cleaned up and then called exit would fail here, because the child must
        // end by the signal itself.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(readFile(target) == kOldBytes);
        // Lists every name, hidden ones included, unlike entries(), so a temporary file is found
        // whatever it is called.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path))
            names.insert(entry.path().filename());
        EXPECT_EQ(names, std::set<std::string>{"song.wav"});
    }
}

TEST(OutputFile, AnyNumberOfFilesOpenAtOnceAllGoOnASignal) {
    constexpr int kFiles = 100;
    TempDir dir;
    // Files come and go (a freed place is taken again), and then many are open at once.
    for (int round = 0; round < 3; ++round) {
        // Each round destroys its files at the end of the scope. Those never committed must vanish
        // with their objects.
        std::vector<std::unique_ptr<OutputFile>> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(std::make_unique<OutputFile>(dir / ("f" + std::to_string(i))));
            files.back()->write("x", 1);
        }
        // Commits f0, f2 up to f98. Later rounds write the same names again, so the total stays at
        // 50 and a leftover ".partial" file would raise it.
        for (int i = 0; i < kFiles; i += 2) files[static_cast<std::size_t>(i)]->commit();
    }
    EXPECT_EQ(entries(dir.path).size(), static_cast<std::size_t>(kFiles / 2));
    for (const int signal : {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir open;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // These objects live in the child and their destructors do not run when the signal
            // kills it, so the files can only go through the signal handling.
            std::vector<std::unique_ptr<OutputFile>> files;
            for (int i = 0; i < kFiles; ++i)
                files.push_back(std::make_unique<OutputFile>(open / ("f" + std::to_string(i))));
            // Leaves a gap at index 50, so a clean-up that stopped at the first free place would
            // miss the files after it.
            files[kFiles / 2].reset();  // a free place among the listed ones
            raise(signal);
            // Runs only if the signal did not end the process, which the parent then reports as a
            // failure.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        // Nothing was committed, so neither targets nor temporary files may remain.
        EXPECT_EQ(entries(open.path), std::set<std::string>{});
    }
}

TEST(OutputFile, ConcurrentBuildsToOneTargetNeverLeaveTheOtherRunsFile) {
    TempDir dir;
    // Two sources of different songs: the example and the example at another tempo.
    std::string text = readText(kExample);
    const auto at = text.find("tempo:");
    ASSERT_NE(at, std::string::npos);
    // Replaces the text from "tempo:" to the end of that line and leaves the rest of the example
    // as it was.
    text.replace(at, text.find('\n', at) - at, "tempo: 97");
    std::ofstream(dir / "other.yaml") << text;
    fs::copy_file(kExample, dir.path / "example.yaml");
    // Both sources sit in the same folder, so one copy of the recording serves the two.
    fs::copy_file(fs::path(kExample).parent_path() / "example-kick.wav",
                  dir.path / "example-kick.wav");
    // What each source gives when built alone; the shared target is compared with these below.
    std::vector<std::uint8_t> outputs[2];
    const std::string sources[2] = {dir / "example.yaml", dir / "other.yaml"};
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(runCommand(quoted(kSongc) + " build " + quoted(sources[s]) + " -o " +
                                 quoted(dir / ("alone" + std::to_string(s))),
                             dir)
                      .status,
                  0);
        outputs[s] = readFile(dir / ("alone" + std::to_string(s)));
    }
    // Equal outputs would make it impossible to tell whose file is in the target.
    ASSERT_FALSE(outputs[0] == outputs[1]);
    const std::string target = dir / "shared.bin";
    // Repeated because the order in which the two runs meet varies. From the second round on, the
    // target usually exists already.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const auto result =
            runCommand(quoted(kSongc) + " build " + quoted(sources[0]) + " -o " + quoted(target) +
                           " & a=$!; " + quoted(kSongc) + " build " + quoted(sources[1]) + " -o " +
                           quoted(target) + "; b=$?; wait $a; a=$?; echo $a $b",
                       dir);
        // Start values that no exit status can have, so a missing number is not taken for success.
        int statusA = -1, statusB = -1;
        ASSERT_EQ(std::sscanf(result.out.c_str(), "%d %d", &statusA, &statusB), 2) << result.out;
        const auto final = readFile(target);
        // If just one run reports success, the target must hold that run's bytes. If both do,
        // either result is accepted, but it must be complete and not a mixture.
        if (statusA == 0 && statusB != 0) {
            EXPECT_TRUE(final == outputs[0]);
        } else if (statusB == 0 && statusA != 0) {
            EXPECT_TRUE(final == outputs[1]);
        } else if (statusA == 0 && statusB == 0) {
            EXPECT_TRUE(final == outputs[0] || final == outputs[1]);
        }
        // Two runs may get in each other's way, but they must not both fail.
        EXPECT_EQ(statusA == 0 || statusB == 0, true) << result.err;
        EXPECT_EQ(entries(dir.path).count("shared.bin"), 1u);
        for (const auto& name : entries(dir.path))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
}

// A new file gets the lowest free descriptor. With 0 to 2 closed, an output file could become
// standard output and take in whatever is printed, so openStandardStreams has to run before any
// file is opened.
TEST(OutputFile, ClosedStandardStreamsAreReopenedOntoTheNullDevice) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        OutputFile::openStandardStreams();
        bool clear = false;
        {
            // The next file opened must not take descriptor 1.
            OutputFile file(dir / "x");
            // The file must lie above the standard range, and fcntl returning -1 would mean that
            // descriptor 0 or 1 is still closed.
            clear = file.fd() > 2 && fcntl(1, F_GETFD) != -1 && fcntl(0, F_GETFD) != -1;
        }
        // Comes after the inner scope because _exit runs no destructors: the file has to be
        // destroyed first for its temporary file to go.
        _exit(clear ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(entries(dir.path).empty());  // never committed: the temporary file is gone
}

TEST(OutputFile, WriteErrorsOfAStreamAreReported) {
    // /dev/full refuses every write: the failure must surface at the write.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutputFile file("/dev/full");
    // The device is written to directly, with no temporary file that could be renamed over it.
    EXPECT_TRUE(file.isStream());
    const char data[16] = {};
    try {
        // Even 16 bytes must reach the device within this call; an error held back in a buffer
        // until later would arrive outside the try block.
        file.write(data, sizeof data);
        ADD_FAILURE() << "write to /dev/full succeeded";
    } catch (const OutputFileError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
            << e.what();
    }
}
