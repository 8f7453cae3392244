#pragma once
// Names of the depth-profile files, shared by the writers, the plots and the join.

#include <string>

namespace quarnix {

/// printf "%02d": two digits at least, more stay whole.
std::string TwoDigits(int value);

/// The profile prefix of dose step `step`: `hstFile` followed by the step
/// number in two digits.
std::string StepPrefix(const std::string& hstFile, int step);

/// The depth profile of a species: "<outputDirectory>/.<prefix>_<species>".
std::string ProfileFileName(const std::string& outputDirectory, const std::string& prefix, int species);

}  // namespace quarnix
