#include "util/WrittenFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "util/Error.h"

#include <unistd.h>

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

AppendedLines::~AppendedLines() {
    // Left open only when the run ends on an error: closed without checks.
    if (file_ != nullptr) std::fclose(file_);
}

void AppendedLines::Print(const char* format, ...) {
    errno = 0;
    if (file_ == nullptr) file_ = std::fopen(name_.c_str(), "a");
    if (file_ == nullptr) CannotWrite(name_, errno);
    std::va_list arguments;
    va_start(arguments, format);
    const bool printed = std::vfprintf(file_, format, arguments) >= 0;
    va_end(arguments);
    if (!printed || std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        const int error = errno;
        std::fclose(file_);
        file_ = nullptr;
        CannotWrite(name_, error);
    }
}

void AppendedLines::Close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    file_ = nullptr;
    CloseWritten(file, name_);
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quarnix
