#pragma once
// A file being written that appears under its name only when complete. A regular target is
// written to a unique temporary file beside it, renamed over it by commit(); a temporary file
// that was never committed is removed. Standard output ("-"), devices and FIFOs are written
// directly, since they cannot be renamed or seeked.
#include <cstddef>
#include <stdexcept>
#include <string>

class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Opens the temporary file or the stream. A folder or an empty path, or a file that cannot
    // be created: OutputFileError.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return descriptor; }
    bool isStream() const { return stream; }
    // Writes all of data, or throws OutputFileError.
    void write(const void* data, std::size_t size);
    // Flushes and closes the file, then renames it over the target.
    void commit();

private:
    std::string target;
    std::string temporary;
    int descriptor = -1;
    bool stream = false;
    bool committed = false;
};
