#pragma once
// quarnix-validate: runs the validation suite and judges its checks.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quarnix::validate {

/// Where the program finds what it needs when the command line does not say.
struct ProgramDefaults {
    std::filesystem::path quarnix;        ///< the simulator executable
    std::filesystem::path suite_dir;      ///< validation/ (cases/, reference/)
    std::filesystem::path densities_dir;  ///< data/density/ (N*.den)
};

/// Exit statuses.
inline constexpr int kAllPassed = 0;
inline constexpr int kChecksFailed = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kRunFailed = 3;  ///< a run, a file or gnuplot failed: the table is incomplete

/// Entry point: `args` are the command-line arguments after the program name.
int RunValidateProgram(const std::vector<std::string>& args, const ProgramDefaults& defaults, std::ostream& out,
                       std::ostream& err);

}  // namespace quarnix::validate
