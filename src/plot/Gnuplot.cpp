#include "plot/Gnuplot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    const std::string program = gnuplot.string();
    const std::string directory = workdir.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.messages = std::string("cannot start gnuplot: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0 || ::dup2(fds.script, STDIN_FILENO) < 0 ||
            ::dup2(fds.messages, STDOUT_FILENO) < 0 || ::dup2(fds.messages, STDERR_FILENO) < 0)
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.started = true;
    result.exit_status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.messages = ReadAll(fds.messages);
    return result;
}

}  // namespace quarnix::plot
