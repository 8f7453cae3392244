#include "validate/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/ChildProcess.h"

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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extra_env) replaced = replaced || NameOf(extra) == NameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());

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
    const ChildExit child = RunChild(argv, &env, workdir.string(), in_fd, out_fd, err_fd);
    close_all();
    if (!child.started) {
        result.message = std::string("cannot start ") + program.string() + ": " + std::strerror(child.error);
        return result;
    }
    result.started = true;
    result.exit_status = child.exit_status;
    if (result.exit_status == 127) result.message = "cannot execute " + program.string();
    return result;
}

}  // namespace quarnix::validate
