#pragma once
// One output file, written so that nothing half-written ever stands at the target and nothing
// but the target is touched.
//
// A regular file or a new path is written to a unique temporary file beside it, which replaces
// the target only at commit, with the mode (and, for root, the owner) of the file it replaces. A
// symlink is followed: the file it points to is replaced that way and the link stays. A character
// device, FIFO or socket is written directly, as a stream. A folder, a block device or an empty
// path is refused at once, before any work is done for it.
//
// While a temporary file exists, SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1 and SIGALRM
// remove it and then end the process as the signal would have (signals the process ignores, or
// handles itself, stay so). Any number of files may be open at once.
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A temporary file's entry in the list the signal handlers walk (OutputFile.cpp).
struct OutputCleanupNode;

// How the target is reached.
enum class OutputKind { Replace, Stream };

class OutputFile {
public:
    // Links followed before the target is taken to loop.
    static constexpr int kMaxLinkHops = 40;

    // Checks the target and opens it for writing. Throws OutputFileError.
    explicit OutputFile(const std::string& path);
    // A symlink at the path is refused instead of followed when followLinks is false: for files
    // the program names itself, where a link can only have been planted.
    OutputFile(const std::string& path, bool followLinks);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return descriptor; }
    bool isStream() const { return kind == OutputKind::Stream; }
    // The path as it was given, for messages.
    const std::string& path() const { return target; }
    // The file written in the end: the path with its links followed.
    const std::string& resolvedPath() const { return finalPath; }

    // Throws OutputFileError when the target is input (links followed on both sides, compared
    // by device and inode): a command never writes over what it reads.
    void refuseInput(const std::string& input) const;

    // Writes all of data or throws OutputFileError.
    void write(const void* data, std::size_t size);
    // Closes and checks the file, then renames the temporary file into place.
    void commit();

    // Opens descriptors 0, 1 and 2 onto /dev/null where they are closed, so that no file opened
    // later takes their place (and receives what is printed). Call first thing in main. A
    // standard output found closed stays refused as a target ("-"): what is written there would
    // be lost.
    static void openStandardStreams();

    // Writes a whole file in one go.
    static void writeWhole(const std::string& path, const void* data, std::size_t size);

private:
    void open(bool followLinks);
    [[noreturn]] void fail(const std::string& action, int error) const;
    void openStream();
    void noteIdentity();
    void createTemporary(const std::string& folder);
    void discard();
    // Hands the temporary file's place in the signal handlers' list back.
    void release();

    std::string target;     // as given
    std::string finalPath;  // the file to replace, links followed
    std::string temporary;  // the temporary file beside it, while it exists
    OutputKind kind = OutputKind::Replace;
    int descriptor = -1;
    OutputCleanupNode* cleanupNode = nullptr;  // where the signal handlers find the path
    bool replacesExisting = false;
    bool identityKnown = false;  // of the file the target is now: device and inode
    dev_t device = 0;
    ino_t inode = 0;
    mode_t existingMode = 0;
    uid_t existingOwner = 0;
    gid_t existingGroup = 0;
};
