#pragma once
// Finding and running gnuplot without a shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnix::plot {

/// The first executable regular file called `name` in the directories of
/// PATH (as execvp searches it; "/bin:/usr/bin" when PATH is unset).  Empty
/// PATH entries, which would mean the working directory, are not searched.
std::optional<std::filesystem::path> FindOnPath(std::string_view name);

/// The outcome of one gnuplot process.
struct GnuplotResult {
    bool started = false;  ///< false: the process could not be created (see `messages`)
    int exit_status = -1;  ///< the exit status, or -1 when a signal ended it
    std::string messages;  ///< everything gnuplot wrote on its standard output and error
};

/// Runs `gnuplot` (an absolute path, executed directly, no shell) in the
/// working directory `workdir`, reading `script` on its standard input.  The
/// script goes through a file made in `workdir` and unlinked before gnuplot
/// starts, so nothing is left behind and no pipe can fill up; file names the
/// script uses are relative to `workdir`.
GnuplotResult RunGnuplot(const std::filesystem::path& gnuplot, const std::filesystem::path& workdir,
                         const std::string& script);

}  // namespace quarnix::plot
