#include "util/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quarnix {

ChildExit RunChild(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                   const std::string& directory, int in_fd, int out_fd, int err_fd) {
    std::vector<char*> arguments;
    for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    if (env != nullptr) {
        for (const std::string& e : *env) environment.push_back(const_cast<char*>(e.c_str()));
        environment.push_back(nullptr);
    }
    char** envp = env != nullptr ? environment.data() : environ;

    ChildExit result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0 || ::dup2(in_fd, STDIN_FILENO) < 0 ||
            ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
            ::_exit(126);
        ::execve(arguments[0], arguments.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.started = true;
    result.exit_status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quarnix
