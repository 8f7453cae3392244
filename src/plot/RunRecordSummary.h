#pragma once
// What quarnix-plot says from the run record (run.json), when the run wrote one.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quarnix::plot {

/// Largest run.json quarnix-plot reads, bytes (a record holds one block per
/// dose step and species and the key texts of the tables).
inline constexpr std::uintmax_t kMaxRunRecordBytes = 16 * 1024 * 1024;

/// One line per dose step and species of `dir`/run.json: the moments of the
/// implanted ions with their standard errors and the count and share of each
/// fate, e.g. "B (atom 1), dose step 1 (run.json): Rp = 41.2 ± 0.8 nm,
/// ΔRp = 25.1 ± 0.6 nm, skewness = 1.05 ± 0.1, kurtosis = 4.9 ± 0.7;
/// implanted 998 (99.80 %), backscattered 2 (0.20 %), transmitted 0 (0.00 %),
/// not followed 0 (0.00 %)".  None when the directory holds no run.json; a
/// record that is too large or cannot be read gives none and one line on
/// `warn`.
std::vector<std::string> RunRecordLines(const std::filesystem::path& dir, std::ostream& warn);

}  // namespace quarnix::plot
