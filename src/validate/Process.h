#pragma once
// Running quarnix as a child process, without a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace quarnix::validate {

struct ProcessResult {
    bool started = false;  ///< false: fork or exec failed (see `message`)
    int exit_status = -1;  ///< the exit status, -1 when a signal ended the process
    std::string message;
};

/// Runs `program` with `args` in `workdir`, with the environment of this
/// process plus `extra_env` ("NAME=value", overriding), standard input from
/// /dev/null and standard output and error into the files `out_file` and
/// `err_file` (created or truncated).
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workdir, const std::vector<std::string>& extra_env,
                         const std::filesystem::path& out_file, const std::filesystem::path& err_file);

}  // namespace quarnix::validate
