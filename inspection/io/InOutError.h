#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarsik {

// Raised when the signature database exists but cannot be opened or read. The code is a system
// error code (2 file not found, 3 invalid name, 4 too many open files, 5 access denied, ...) or
// one of the run-time codes 100, 101 and 106.
class EInOutError : public std::runtime_error {
public:
    // The message that belongs to the code (InOutErrorMessage).
    explicit EInOutError(int code);
    // A message of the caller's own: an operating-system error with no counterpart among the
    // codes above keeps its own number, which may collide with one of them (EIO is 5 on POSIX
    // and must not read "File access denied").
    EInOutError(int code, const std::string& message);
    int Code() const { return code_; }

private:
    int code_;
};

// Raised when the inspected file cannot be read, for any reason but its end (a failing disk, a
// network file system that went away). The code is the system's, the message the system's text
// for it; a file whose read fails must not pass for a file that holds fewer bytes. No kin of
// EInOutError: a failing disk is that file's error, never the database's, whatever order the
// handlers are in.
class EFileReadError : public std::runtime_error {
public:
    EFileReadError(int code, const std::string& message);
    int Code() const { return code_; }

private:
    int code_;
};

// The message for a code: "File not found", ..., otherwise "I/O error <code>".
std::string InOutErrorMessage(int code);

// The default error box's text: the message with a full stop appended when its last character's
// code is above that of the full stop.
std::string WithFullStop(std::string_view message);

}  // namespace tarsik
