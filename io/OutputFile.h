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
// While a temporary file exists, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it and then end the
// process as the signal would have (signals the process ignores stay ignored).
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

    // Writes all of data or throws OutputFileError.
    void write(const void* data, std::size_t size);
    // Closes and checks the file, then renames the temporary file into place.
    void commit();

    // Opens descriptors 0, 1 and 2 onto /dev/null where they are closed, so that no file opened
    // later takes their place (and receives what is printed). Call first thing in main.
    static void openStandardStreams();

    // Writes a whole file in one go.
    static void writeWhole(const std::string& path, const void* data, std::size_t size);

private:
    void open(bool followLinks);
    [[noreturn]] void fail(const std::string& action, int error) const;
    void openStream();
    void createTemporary(const std::string& folder);
    void discard();

    std::string target;     // as given
    std::string finalPath;  // the file to replace, links followed
    std::string temporary;  // the temporary file beside it, while it exists
    OutputKind kind = OutputKind::Replace;
    int descriptor = -1;
    int cleanupSlot = -1;  // where the signal handlers find the temporary path
    bool replacesExisting = false;
    mode_t existingMode = 0;
    uid_t existingOwner = 0;
    gid_t existingGroup = 0;
};
