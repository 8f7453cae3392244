#pragma once
// A pipe to the standard input of the external plotting program.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace quarnix {

/// The write end of a pipe to a plotting program started as a child process.
///
/// The program is started directly with its arguments (posix_spawnp, found
/// on PATH), never through a command interpreter, so no character of an
/// argument is interpreted.  A program that cannot be started leaves the
/// pipe absent: `IsOpen` is false, `File` is null and writes are dropped, and
/// the run goes on without its plots.  Closing (or destroying) the pipe ends
/// the program's input and waits for it to exit.
class PlotPipe {
public:
    PlotPipe() = default;
    ~PlotPipe() { Close(); }
    PlotPipe(const PlotPipe&) = delete;
    PlotPipe& operator=(const PlotPipe&) = delete;
    PlotPipe(PlotPipe&& other) noexcept;
    PlotPipe& operator=(PlotPipe&& other) noexcept;

    /// Starts `program` with `arguments` (not including the program name) and
    /// its standard input on a new pipe; an open pipe is closed first.
    /// Returns true when the program was started.  The program inherits
    /// standard output and standard error.  Once a pipe is open, SIGPIPE is
    /// ignored by the process, so that a plotting program that quits early
    /// makes later writes fail instead of ending the run.
    bool Open(const std::string& program, const std::vector<std::string>& arguments);

    bool IsOpen() const { return file_ != nullptr; }
    /// The write end as a stdio stream; null when absent.
    std::FILE* File() const { return file_; }

    /// Writes `text`; nothing when absent.
    void Write(std::string_view text);
    /// Flushes what was written; nothing when absent.
    void Flush();

    /// Closes the write end and waits for the program.  Returns its wait
    /// status, or -1 when the pipe was absent.
    int Close();

private:
    std::FILE* file_ = nullptr;
    pid_t pid_ = -1;
};

/// The arguments the run starts the plotting program with: "-fn" "8x16",
/// "-geometry" `geometry`, "-title" `title`, "-pointsize" "3".
std::vector<std::string> PlotWindowArguments(const std::string& geometry, const std::string& title);

/// True when plot windows can be shown: an X display is named (DISPLAY set).
bool WindowDisplayAvailable();

/// The line written (once) when plot windows are skipped for want of a display.
inline constexpr const char* kNoDisplayLine =
    "# No X display (DISPLAY is not set): plot windows are skipped; quarnix-plot draws the "
    "figures of a finished run into PNG files\n";

}  // namespace quarnix
