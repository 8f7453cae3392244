#pragma once
// The per-ion lines quarnix writes on standard output, read back.
//
// Each finished ion prints one line: the ion number in bold blue, the depth
// (nm, field of 15), the statistical weight (precision 10, which overflows
// its field of 15 and so touches the depth), the path (nm), the cascade time
// and, unless the ion came to rest inside the target, its status name in red.
// These lines are the only output that gives every ion's own depth and fate,
// so the validation reads them rather than the 100-bin profiles.

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace quarnix::validate {

/// How an ion ended.
enum class IonFate {
    Implanted,      ///< at rest inside the target (no status printed)
    Backscattered,  ///< left through the front surface
    Transmitted,    ///< left through the back surface
    NotFollowed,    ///< abandoned (depth or iteration limit)
};

struct FinishedIon {
    long ion_number = 0;
    double depth_nm = 0.0;
    double weight = 0.0;
    IonFate fate = IonFate::Implanted;
};

/// Parses one line; no value for a line that is not an ion line.  A line that
/// starts like an ion line but cannot be read sets `error`.
std::optional<FinishedIon> ParseIonLine(const std::string& line, std::string& error);

/// Every ion line of a run's standard output, in order.  No value (and
/// `error` set, naming the line number) when an ion line cannot be read.
std::optional<std::vector<FinishedIon>> ReadIonLines(std::istream& in, std::string& error);

}  // namespace quarnix::validate
