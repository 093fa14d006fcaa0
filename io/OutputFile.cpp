#include "io/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

// Short on purpose: the target's own name may be as long as the system allows.
constexpr char kTemporaryPattern[] = ".partial-XXXXXX";
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;

// The signal handlers cannot allocate or lock, so the paths of the temporary files that exist
// stand in a list they can walk at any moment: nodes are only ever added at its head, fully made
// before they are published, and never freed; a node whose file is gone is marked free and taken
// again by the next file. So there are as many nodes as files ever open at once, and no bound.
constexpr std::size_t kPathBytes = 4096 + sizeof kTemporaryPattern;

}  // namespace

struct OutputCleanupNode {
    char path[kPathBytes];
    std::atomic<int> inUse{0};
    OutputCleanupNode* next = nullptr;
};

namespace {

using CleanupNode = OutputCleanupNode;
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<CleanupNode*>::is_always_lock_free,
              "the signal handlers read these");
std::atomic<CleanupNode*> cleanupList{nullptr};
std::mutex cleanupListLock;  // between threads that add or take nodes; never in a handler
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM};
bool handlersInstalled = false;
bool standardOutputClosed = false;

// inUse: 0 free, 1 naming a temporary file, 2 claimed while its path is written.
constexpr int kNodeFree = 0;
constexpr int kNodeListed = 1;
constexpr int kNodeClaimed = 2;

extern "C" void removeTemporariesAndStop(int signal) {
    for (CleanupNode* node = cleanupList.load(std::memory_order_acquire); node; node = node->next)
        if (node->inUse.load(std::memory_order_acquire) == kNodeListed) unlink(node->path);
    // The signal stays blocked until this handler returns; then it strikes again with its
    // default action, so the process ends with the status the signal gives.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

// Claims a node for a new temporary file, adding one to the list when every one is taken.
CleanupNode* claimCleanupNode() {
    std::lock_guard<std::mutex> lock(cleanupListLock);
    for (CleanupNode* node = cleanupList.load(std::memory_order_acquire); node; node = node->next)
        if (node->inUse.load(std::memory_order_relaxed) == kNodeFree) {
            node->inUse.store(kNodeClaimed, std::memory_order_relaxed);
            return node;
        }
    auto* node = new CleanupNode;
    node->inUse.store(kNodeClaimed, std::memory_order_relaxed);
    node->next = cleanupList.load(std::memory_order_relaxed);
    cleanupList.store(node, std::memory_order_release);
    return node;
}

void installHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    for (int signal : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        // An ignored signal (nohup) stays ignored; a handler of the program's own stays too.
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction handler {};
        handler.sa_handler = removeTemporariesAndStop;
        sigemptyset(&handler.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&handler.sa_mask, other);
        sigaction(signal, &handler, nullptr);
    }
}

// Holds the cleanup signals back while a temporary file comes or goes, so that the handlers
// never see a file that exists but is not listed, nor remove a file already renamed into place.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kCleanupSignals) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous;
};

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : OutputFile(path, true) {}

OutputFile::OutputFile(const std::string& path, bool followLinks) : target(path) {
    // A constructor that throws gets no destructor call: a temporary file made on the way goes
    // here.
    try {
        open(followLinks);
    } catch (...) {
        discard();
        throw;
    }
}

void OutputFile::open(bool followLinks) {
    if (target.empty()) throw OutputFileError("cannot write \"\": the name is empty");
    if (target.back() == '/') fail("cannot write", EISDIR);

    finalPath = target;
    // "-" is the standard output, written as a stream.
    if (target == "-") {
        if (standardOutputClosed)
            throw OutputFileError("cannot write to standard output: it is closed");
        kind = OutputKind::Stream;
        descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) fail("cannot write", errno);
        noteIdentity();
        return;
    }
    struct stat status {};
    // Whatever a path leads to that is not a file or a folder is written where it stands; the
    // system follows the links, also those that name no path (/dev/stdout to a pipe).
    if (stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
        struct stat link {};
        if (!followLinks && lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw OutputFileError("cannot write \"" + target +
                                  "\": a symbolic link stands there; it is not followed");
        if (S_ISBLK(status.st_mode))
            throw OutputFileError("cannot write \"" + target +
                                  "\": it is a block device, which is never overwritten");
        kind = OutputKind::Stream;
        openStream();
        noteIdentity();
        return;
    }
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (lstat(finalPath.c_str(), &status) != 0) {
            if (errno != ENOENT) fail("cannot write", errno);
            break;  // a new file, or a missing folder that creating the file reports
        }
        exists = true;
        if (!S_ISLNK(status.st_mode)) break;
        if (!followLinks)
            throw OutputFileError("cannot write \"" + target +
                                  "\": a symbolic link stands there; it is not followed");
        if (hops == kMaxLinkHops) fail("cannot write", ELOOP);
        std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) +
                               1);
        const ssize_t length = readlink(finalPath.c_str(), link.data(), link.size());
        if (length < 0) fail("cannot write", errno);
        if (static_cast<std::size_t>(length) >= link.size()) fail("cannot write", ENAMETOOLONG);
        const std::string destination(link.data(), static_cast<std::size_t>(length));
        finalPath = destination.front() == '/' ? destination : folderOf(finalPath) + destination;
        exists = false;
    }

    if (!exists || S_ISREG(status.st_mode)) {
        if (exists) {
            replacesExisting = true;
            identityKnown = true;
            device = status.st_dev;
            inode = status.st_ino;
            existingMode = status.st_mode & kPermissionBits;
            existingOwner = status.st_uid;
            existingGroup = status.st_gid;
        }
        createTemporary(folderOf(finalPath));
        return;
    }
    if (S_ISDIR(status.st_mode)) fail("cannot write", EISDIR);
    // Replaced between the two looks: take it as it is now.
    if (S_ISBLK(status.st_mode))
        throw OutputFileError("cannot write \"" + target +
                              "\": it is a block device, which is never overwritten");
    kind = OutputKind::Stream;
    openStream();
    noteIdentity();
}

void OutputFile::noteIdentity() {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return;
    identityKnown = true;
    device = status.st_dev;
    inode = status.st_ino;
}

void OutputFile::refuseInput(const std::string& input) const {
    struct stat status {};
    if (!identityKnown || stat(input.c_str(), &status) != 0) return;
    if (status.st_dev == device && status.st_ino == inode)
        throw OutputFileError("cannot write \"" + target + "\": it is \"" + input +
                              "\", which this command reads");
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& action, int error) const {
    throw OutputFileError(action + " \"" + target + "\": " + std::strerror(error));
}

void OutputFile::createTemporary(const std::string& folder) {
    const std::string pattern = folder + kTemporaryPattern;
    if (pattern.size() >= kPathBytes) fail("cannot create", ENAMETOOLONG);
    SignalBlock block;
    installHandlers();
    CleanupNode* node = claimCleanupNode();
    std::memcpy(node->path, pattern.c_str(), pattern.size() + 1);
    // Listed before the file exists: a handler running on another thread meanwhile finds no file
    // of that name yet, or the new one, never one that exists unlisted.
    node->inUse.store(kNodeListed, std::memory_order_release);
    descriptor = mkostemp(node->path, O_CLOEXEC);
    if (descriptor < 0) {
        node->inUse.store(kNodeFree, std::memory_order_release);
        fail("cannot create", errno);
    }
    cleanupNode = node;
    temporary = node->path;

    // mkstemp makes the file private; it gets the mode the target has, or a new file's usual
    // mode. Only root may give a file away, and chown clears set-id bits, so it goes first.
    if (replacesExisting) {
        if (geteuid() == 0) {
            if (fchown(descriptor, existingOwner, existingGroup) != 0) fail("cannot create", errno);
        } else {
            [[maybe_unused]] const int ignored =
                fchown(descriptor, static_cast<uid_t>(-1), existingGroup);
        }
        if (fchmod(descriptor, existingMode) != 0) fail("cannot create", errno);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(descriptor, kNewFileMode & ~mask) != 0) fail("cannot create", errno);
    }
}

void OutputFile::openStream() {
    struct stat status {};
    if (stat(finalPath.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (finalPath.size() >= sizeof address.sun_path) fail("cannot connect to", ENAMETOOLONG);
        std::memcpy(address.sun_path, finalPath.c_str(), finalPath.size() + 1);
        descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0) fail("cannot connect to", errno);
        if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fail("cannot connect to", errno);
        return;
    }
    // A FIFO waits here until a reader opens it.
    do {
        descriptor = ::open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) fail("cannot write", errno);
}

void OutputFile::write(const void* data, std::size_t size) {
    if (descriptor < 0) throw OutputFileError("cannot write \"" + target + "\": it is closed");
    // A reader that went away must give an error to report, not end the process silently:
    // SIGPIPE is held back while writing, and one it raised is taken off again.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (isStream()) pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const auto* bytes = static_cast<const char*>(data);
    int error = 0;
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (written == 0) {
            error = ENOSPC;
            break;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    if (isStream()) {
        if (error == EPIPE) {
            const timespec now{};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (error != 0) fail("cannot write", error);
}

void OutputFile::commit() {
    if (descriptor < 0) throw OutputFileError("cannot write \"" + target + "\": it is closed");
    if (!isStream() && fsync(descriptor) != 0) fail("cannot write", errno);
    const int result = close(descriptor);
    descriptor = -1;
    if (result != 0 && errno != EINTR) fail("cannot write", errno);
    if (isStream()) return;
    SignalBlock block;
    if (std::rename(temporary.c_str(), finalPath.c_str()) != 0) fail("cannot replace", errno);
    release();
}

void OutputFile::discard() {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
    if (!cleanupNode) return;
    SignalBlock block;
    unlink(temporary.c_str());
    release();
}

void OutputFile::release() {
    cleanupNode->inUse.store(kNodeFree, std::memory_order_release);
    cleanupNode = nullptr;
    temporary.clear();
}

void OutputFile::openStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) standardOutputClosed = true;
        // Opened in order, each takes the lowest free descriptor: the closed one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void OutputFile::writeWhole(const std::string& path, const void* data, std::size_t size) {
    OutputFile file(path);
    file.write(data, size);
    file.commit();
}
