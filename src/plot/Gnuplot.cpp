#include "plot/Gnuplot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/ChildProcess.h"
#include "util/WrittenFile.h"

namespace quarnix::plot {

namespace fs = std::filesystem;

std::optional<fs::path> FindOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        start = end + 1;
        if (directory.empty()) continue;
        const fs::path candidate = fs::path(directory) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

namespace {

/// An anonymous file in `dir`: created, then unlinked at once, so only the
/// descriptor keeps it.  -1 on failure (errno set).
int AnonymousFile(const fs::path& dir) {
    std::string name = (dir / ".quarnix-plot-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

std::string ReadAll(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

/// Closes the descriptors it holds when it goes out of scope.
struct Descriptors {
    int script = -1;
    int messages = -1;
    ~Descriptors() {
        if (script >= 0) ::close(script);
        if (messages >= 0) ::close(messages);
    }
};

}  // namespace

GnuplotResult RunGnuplot(const fs::path& gnuplot, const fs::path& workdir, const std::string& script) {
    GnuplotResult result;
    Descriptors fds;
    fds.script = AnonymousFile(workdir);
    if (fds.script < 0) {
        result.messages = "cannot create a file in " + workdir.string() + ": " + std::strerror(errno);
        return result;
    }
    fds.messages = AnonymousFile(workdir);
    if (fds.messages < 0 || !WriteAll(fds.script, script) || ::lseek(fds.script, 0, SEEK_SET) != 0) {
        result.messages = "cannot write in " + workdir.string() + ": " + std::strerror(errno);
        return result;
    }

    const ChildExit child = RunChild({gnuplot.string()}, nullptr, workdir.string(), fds.script,
                                     fds.messages, fds.messages);
    if (!child.started) {
        result.messages = std::string("cannot start gnuplot: ") + std::strerror(child.error);
        return result;
    }
    result.started = true;
    result.exit_status = child.exit_status;
    result.messages = ReadAll(fds.messages);
    return result;
}

}  // namespace quarnix::plot
