#pragma once
#include <stdexcept>
#include <string>

// A song blob that breaks the format or its limits; the message says what and where.
class SongFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
