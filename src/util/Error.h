#pragma once
// Fatal conditions and warnings.
//
// Every fatal condition of the simulator ends the run with one fixed message on
// standard error and one fixed exit status.  Library code raises a FatalError
// through Fatal(); only the entry point catches it, writes the message and
// returns the status.  Tests call library code directly and inspect the
// FatalError they get, without spawning a process.

#include <exception>
#include <string>

namespace quarnix {

/// Every exit status the simulator uses, by family.
enum class ExitStatus : int {
    Success = 0,
    CannotOpen = 300,        ///< a file cannot be opened for reading (or no input file)
    CannotWrite = 301,       ///< a file cannot be created or written
    OutOfMemory = 302,       ///< memory exhausted
    NoTargetAtom = 400,      ///< no target atom for a collision
    TooManyBasisAtoms = 401, ///< too many basis atoms in a crystal
    RareEventLevel = 402,    ///< rare-event level out of range
    NoRealIons = 403,        ///< no real ions to map
    TooManyAtoms = 404,      ///< more than 10 atoms
    NoLayerAtDepth = 405,    ///< no layer at a depth
    JoinFailed = 406,        ///< split-dose profiles cannot be joined
    BeyondTables = 407,      ///< energy or impact parameter beyond the nuclear tables
    Orientation = 500,       ///< orientation needs an explicit FLAT
    DoseDistribution = 501,  ///< dose distribution exceeds the dose
    StoppingModel = 502,     ///< unrecognised stopping model name
    IonizationModel = 503,   ///< unrecognised ionization model name
    BadParameter = 504,      ///< a parameter value the run cannot use
    IncompleteString = 600,  ///< bracketed text not closed before end of file
    UnterminatedList = 601,  ///< list value not ended by 0.0 in time
    BadSwitch = 602,         ///< switch value none of the accepted words
};

/// The one exception type of the simulator: the exact text to write on
/// standard error and the status to end the process with.
class FatalError : public std::exception {
public:
    FatalError(ExitStatus status, std::string message)
        : status_(status), message_(std::move(message)) {}

    ExitStatus status() const noexcept { return status_; }
    /// The exit status as passed to exit(); the parent sees its low byte.
    int code() const noexcept { return static_cast<int>(status_); }
    /// The text exactly as it goes to standard error, line breaks included.
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ExitStatus status_;
    std::string message_;
};

/// Ends the run: raises a FatalError carrying `message` (written verbatim) and `status`.
[[noreturn]] void Fatal(ExitStatus status, std::string message);

}  // namespace quarnix
