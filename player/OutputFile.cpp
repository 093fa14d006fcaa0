/*
 * Gives a writer one descriptor to write to, whatever the target is. The constructor chooses
 * between standard output, an existing device, FIFO or socket, and a temporary file for anything
 * else. All writes must come before commit(), which closes the temporary file and renames it to
 * the target. If commit() is not reached or fails, the destructor removes the temporary file.
 */
#include "player/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr mode_t kCreateMode = 0666;

std::string reason(int error) { return std::strerror(error); }
}  // namespace

OutputFile::OutputFile(const std::string& path) : target(path) {
    if (path.empty()) throw OutputFileError("no output file named");
    if (path == "-") {
        descriptor = STDOUT_FILENO;
        stream = true;
        return;
    }
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            throw OutputFileError("cannot write \"" + path + "\": " + reason(EISDIR));
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode) || S_ISSOCK(existing.st_mode)) {
            // Without O_CREAT, only what already exists is opened. Opening a FIFO waits here until
            // a reader has it open.
            descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (descriptor < 0)
                throw OutputFileError("cannot open \"" + path + "\": " + reason(errno));
            stream = true;
            return;
        }
    }
    const auto slash = path.find_last_of('/');
    // The temporary file shares the target's folder because rename cannot cross file systems:
    // "out/a.wav" is written as "out/.a.wav.partial-" plus six characters.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw OutputFileError("cannot write \"" + path + "\": " + reason(EISDIR));
    std::string pattern = folder + "." + base + ".partial-XXXXXX";
    // mkstemp replaces the six X in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor = mkstemp(name.data());
    if (descriptor < 0) throw OutputFileError("cannot create \"" + path + "\": " + reason(errno));
    temporary = name.data();
    // mkstemp creates the file for its owner only; the result gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, kCreateMode & ~mask);
}

OutputFile::~OutputFile() {
    if (!stream && descriptor >= 0) close(descriptor);
    if (!temporary.empty() && !committed) unlink(temporary.c_str());
}

void OutputFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw OutputFileError("cannot write \"" + target + "\": " + reason(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::commit() {
    if (stream) {
        committed = true;
        return;
    }
    // The data is forced to disk before the rename, so that a crash cannot leave the target's name
    // on incomplete contents.
    if (fsync(descriptor) != 0)
        throw OutputFileError("cannot write \"" + target + "\": " + reason(errno));
    const int result = close(descriptor);
    // Cleared before the result is checked, so the destructor does not close a number that may by
    // then belong to another file.
    descriptor = -1;
    if (result != 0) throw OutputFileError("cannot write \"" + target + "\": " + reason(errno));
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw OutputFileError("cannot replace \"" + target + "\": " + reason(errno));
    committed = true;
}
