#pragma once
// Shared test helpers: temporary directories and running the real executable.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tables/TableKey.h"

namespace quarnix::test {

/// A fresh directory under the system temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    /// Writes `text` to a file of that name inside the directory; returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

/// Runs the rest of a test in a fresh temporary working directory and goes
/// back afterwards (each test runs in a process of its own under ctest).
class InTempDir {
public:
    InTempDir() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    ~InTempDir() { std::filesystem::current_path(previous_); }
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

/// Writes the key file of the table file `table` as the program does after
/// computing it for `key` (the checksum of the file as it is now).
void WriteKeyFor(const std::filesystem::path& table, const TableKey& key);

/// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

/// The outcome of a child process.
struct RunResult {
    int status = -1;  ///< exit status as the parent sees it (one byte), -1 if killed
    std::string out;
    std::string err;
};

/// Runs the executable `exe` with `args` in `workdir`, with optional extra
/// environment entries ("NAME=value") and standard input `input`.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir, const std::vector<std::string>& env = {},
                     const std::string& input = "");

/// `RunProgram` of the quarnix executable.
RunResult RunQuarnix(const std::vector<std::string>& args, const std::filesystem::path& workdir,
                     const std::vector<std::string>& env = {}, const std::string& input = "");

/// The absolute path of a file in the source tree.
std::filesystem::path SourcePath(const std::string& relative);

/// Makes `dir` a table cache seeded with the shipped free-atom densities
/// `densities` ("N05.den", ...) and returns the environment entries that
/// point TABLES3DDIR and EDTDIR at it.
std::vector<std::string> TableCacheIn(const std::filesystem::path& dir,
                                      std::initializer_list<const char*> densities);

/// Atoms per cm² under a depth profile file: the rows "depth (nm)
/// concentration (at/cm³) ..." between comment lines, each concentration
/// times the bin width (the step between the first two depths).
double ProfileDose(const std::filesystem::path& file);

/// A row of a measured stopping table of tests/target/data
/// ("electronic-stopping-<element>.csv", whose header gives the source).
struct StoppingRow {
    std::string ion, kind;
    int z = 0;
    double mass = 0.0, energy_keV = 0.0, stopping_eV_per_nm = 0.0;
};

/// Every row of the stopping table `name` in tests/target/data.
std::vector<StoppingRow> StoppingRows(const std::string& name);

/// Puts `dir` alone, or first, on PATH for the lifetime of the guard.
class PathGuard {
public:
    PathGuard(const std::filesystem::path& dir, bool alone);
    ~PathGuard();
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

/// A stand-in for the plotting program "gnuplot": each start records its
/// arguments (NUL-separated) and everything it reads, in files named after
/// its pid.  Put BinDir() on PATH to use it.
class RecordingPlotter {
public:
    /// Names an X display (DISPLAY=:0) while it lives, so that windows open.
    RecordingPlotter();
    ~RecordingPlotter();
    RecordingPlotter(const RecordingPlotter&) = delete;
    RecordingPlotter& operator=(const RecordingPlotter&) = delete;
    std::filesystem::path BinDir() const { return dir_.path() / "bin"; }

    struct Call {
        std::vector<std::string> argv;
        std::string input;
    };
    /// The recorded starts, in no particular order (read after the pipes are closed).
    std::vector<Call> Calls() const;

private:
    TempDir dir_;
    bool hadDisplay_ = false;
    std::string display_;
};

}  // namespace quarnix::test
