#pragma once
// Running another program as a child process, without a shell.

#include <string>
#include <vector>

namespace quarnix {

/// How a child ended.
struct ChildExit {
    bool started = false;  ///< false: fork failed (`error` holds errno)
    int exit_status = -1;  ///< the exit status, -1 when a signal ended it; 127: exec failed, 126: set-up failed
    int error = 0;
};

/// Runs the program at the path `argv[0]` with `argv` in `directory`, with
/// standard input, output and error from the descriptors given, and waits for
/// it.  `env` ("NAME=value") replaces the environment; null keeps this
/// process's.  Everything the child needs is prepared before the fork:
/// between fork and exec only async-signal-safe calls are made.
ChildExit RunChild(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                   const std::string& directory, int in_fd, int out_fd, int err_fd);

}  // namespace quarnix
