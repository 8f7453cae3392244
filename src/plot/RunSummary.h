#pragma once
// What quarnix-plot says about each profile: legend texts and summary lines.

#include <string>
#include <vector>

#include "plot/RunFiles.h"

namespace quarnix::plot {

/// Ions behind one profile, from the headers of the profile files.
struct IonCounts {
    long virtual_ions = 0;  ///< simulated trajectories
    double real_ions = 0.0; ///< summed statistical weight
    /// A joined profile of several dose steps whose step files are missing:
    /// the joined header carries the last piece's counts only.
    bool last_piece_only = false;
};

/// The counts of `profile`: its own header for a step or running profile;
/// for a joined profile the sum over the step files of its group, or its own
/// header when Parameters.out or a step file is missing.
IonCounts CountIons(const RunContents& run, const Profile& profile);

/// The legend text of a profile: species, which profile, energy and dose
/// (when Parameters.out gives them) and ion counts.  User-supplied parts are
/// reduced to printable ASCII.
std::string ProfileLabel(const RunContents& run, const Profile& profile);

/// The profiles a summary describes: the joined profiles when there are any,
/// else the step profiles, else the running ones.
const std::vector<Profile>& SummarisedProfiles(const RunContents& run);

/// One line per summarised profile, e.g.
/// "B (atom 1), joined profile Histo1D.01_01: Rp = 98.2 nm, ΔRp = 48.1 nm,
/// skewness = 0.155, kurtosis = 2.19, ions simulated = 30, real = 0.1".
std::vector<std::string> SummaryLines(const RunContents& run);

/// `text` with every byte outside printable ASCII replaced by '?'.
std::string PrintableText(const std::string& text);

}  // namespace quarnix::plot
