#include "songc/format/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string InputFile::read(const std::string& path, std::uint64_t maxBytes,
                            const std::string& kind) {
    const auto fail = [](const std::string& why) { return InputFileError(why); };
    int fd;
    // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) throw fail("no such file");
        throw fail(std::string("cannot open the file: ") + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0)
        throw fail(std::string("cannot read the file: ") + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw fail("is a folder, not a " + kind);
    if (!S_ISREG(status.st_mode))
        throw fail("is not a regular file (a device, pipe or socket), so no " + kind);
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        throw fail("is " + std::to_string(status.st_size) + " bytes, more than the " +
                   std::to_string(maxBytes >> 20) + " MiB a " + kind + " may have");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(std::string("cannot read the file: ") + std::strerror(errno));
        if (n == 0) break;  // it shrank meanwhile: what is there is taken
        done += static_cast<std::size_t>(n);
    }
    // A file that grew meanwhile is taken as it was: the bound holds.
    bytes.resize(done);
    return bytes;
}
