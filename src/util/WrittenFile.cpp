#include "util/WrittenFile.h"

#include <cerrno>
#include <cstring>

#include "util/Error.h"

namespace quarnix {

namespace {

[[noreturn]] void CannotWrite(const std::string& name, int error) {
    Fatal(ExitStatus::CannotWrite, "# Error: cannot write " + name + " (" +
                                       (error != 0 ? std::strerror(error) : "write failed") +
                                       ")\n");
}

}  // namespace

// errno keeps the reason of the first failed write (a full disk, a lost
// device) until the streams are closed here.

void CloseWritten(std::ofstream& out, const std::string& name) {
    if (!out.is_open()) CannotWrite(name, errno);
    out.flush();
    const bool written = static_cast<bool>(out);
    const int error = errno;
    out.close();
    if (!written || !out) CannotWrite(name, error != 0 ? error : errno);
}

void WriteTextFile(const std::string& name, const std::string& text,
                   const std::string& cannot_create) {
    errno = 0;
    std::ofstream out(name, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open() && !cannot_create.empty()) Fatal(ExitStatus::CannotWrite, cannot_create);
    if (out.is_open()) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    CloseWritten(out, name);
}

void CloseWritten(std::FILE* file, const std::string& name) {
    if (file == nullptr) CannotWrite(name, errno);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (failed || !closed) CannotWrite(name, error != 0 ? error : errno);
}

}  // namespace quarnix
