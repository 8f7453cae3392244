#pragma once
// Output files that are complete or an error.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

namespace quarnix {

/// Flushes and closes `out`; when anything written to it did not reach the
/// file `name` (a full disk, a lost device, a file that could not be
/// created), ends the run with status 301 and "# Error: cannot write NAME
/// (reason)".
void CloseWritten(std::ofstream& out, const std::string& name);

/// The same for a C stream, which is closed in every case.
void CloseWritten(std::FILE* file, const std::string& name);

/// Creates (or empties) the file `name` and writes `text` into it, whole or
/// the run ends as `CloseWritten` says; a file that cannot be created ends it
/// (301) with `cannot_create` instead when that is given.
void WriteTextFile(const std::string& name, const std::string& text,
                   const std::string& cannot_create = "");

/// Writes all of `bytes` to the descriptor `fd` (again after an interrupted
/// or partial write); false when a write fails (errno set).
bool WriteAll(int fd, std::string_view bytes);

/// A file that a line is appended to after every ion: opened at the first
/// line and kept open, each line flushed to it at once, so that the file
/// reads after every line as if it had been opened, appended to and closed
/// for it.  A file that cannot be opened or written ends the run as
/// `CloseWritten` says; `Close` closes it with the same checks.
class AppendedLines {
public:
    explicit AppendedLines(std::string name) : name_(std::move(name)) {}
    ~AppendedLines();
    AppendedLines(const AppendedLines&) = delete;
    AppendedLines& operator=(const AppendedLines&) = delete;

    /// Appends what `format` and its arguments print (as `std::fprintf`).
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Close();

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

}  // namespace quarnix
