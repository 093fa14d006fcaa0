/*
 * Gives a test a private folder, reads files back and runs shell commands with their output
 * captured through files in that folder.
 */
#pragma once
// A temporary folder for a test, removed with everything in it at the end of the test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <cstdlib>

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place with a unique suffix, so it needs a
        // writable string.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "songsynth-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken away rights on the folder; the owner's are restored first so that
        // its contents can be removed.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

// A file that cannot be opened reads as empty, with no error.
inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const std::string& path) {
    const auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line, capturing its standard output and error.
inline CommandResult runCommand(const std::string& command, const TempDir& scratch) {
    const std::string out = scratch / ".stdout", err = scratch / ".stderr";
    const int raw = std::system((command + " >'" + out + "' 2>'" + err + "' </dev/null").c_str());
    CommandResult result;
    // A shell that did not exit normally gives -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readText(out);
    result.err = readText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}
