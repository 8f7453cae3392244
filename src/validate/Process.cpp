#include "validate/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quarnix::validate {

namespace {

/// The name part of "NAME=value".
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workdir, const std::vector<std::string>& extra_env,
                         const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
    ProcessResult result;
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are made.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extra_env) replaced = replaced || NameOf(extra) == NameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto close_all = [&] {
        for (int fd : {out_fd, err_fd, in_fd})
            if (fd >= 0) ::close(fd);
    };
    if (out_fd < 0 || err_fd < 0 || in_fd < 0) {
        result.message = std::string("cannot open the output files of the run: ") + std::strerror(errno);
        close_all();
        return result;
    }
    const std::string directory = workdir.string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.message = std::string("cannot start ") + program.string() + ": " + std::strerror(errno);
        close_all();
        return result;
    }
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0 || ::dup2(in_fd, STDIN_FILENO) < 0 ||
            ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    close_all();
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.started = true;
    result.exit_status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.exit_status == 127) result.message = "cannot execute " + program.string();
    return result;
}

}  // namespace quarnix::validate
