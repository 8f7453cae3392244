#include "driver/PlotPipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace quarnix {

PlotPipe::PlotPipe(PlotPipe&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), pid_(std::exchange(other.pid_, -1)) {}

PlotPipe& PlotPipe::operator=(PlotPipe&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = std::exchange(other.file_, nullptr);
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool PlotPipe::Open(const std::string& program, const std::vector<std::string>& arguments) {
    Close();

    // Close-on-exec on both ends: the child gets the read end as its standard
    // input through dup2 (which clears the flag on the copy), and no later
    // child inherits the write end, which would keep the program's input open.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    bool started = false;
    pid_t pid = -1;
    if (::posix_spawn_file_actions_init(&actions) == 0) {
        if (::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO) == 0)
            started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                     environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ::close(ends[0]);
    if (!started) {
        ::close(ends[1]);
        return false;
    }

    std::FILE* file = ::fdopen(ends[1], "w");
    if (file == nullptr) {
        ::close(ends[1]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    file_ = file;
    pid_ = pid;
    return true;
}

void PlotPipe::Write(std::string_view text) {
    if (file_ != nullptr) std::fwrite(text.data(), 1, text.size(), file_);
}

void PlotPipe::Flush() {
    if (file_ != nullptr) std::fflush(file_);
}

int PlotPipe::Close() {
    if (file_ == nullptr) return -1;
    std::fclose(file_);
    file_ = nullptr;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    pid_ = -1;
    return status;
}

bool WindowDisplayAvailable() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

std::vector<std::string> PlotWindowArguments(const std::string& geometry, const std::string& title) {
    return {"-fn", "8x16", "-geometry", geometry, "-title", title, "-pointsize", "3"};
}

}  // namespace quarnix
