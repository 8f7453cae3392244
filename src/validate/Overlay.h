#pragma once
// The figure of the suite: one panel per comparison group, the depth
// profiles of its runs overlaid, with the Gaussians of the reference moments.

#include <map>
#include <string>
#include <vector>

#include "validate/IonLines.h"
#include "validate/ReferenceTable.h"
#include "validate/Statistics.h"
#include "validate/Suite.h"

namespace quarnix::validate {

/// A gnuplot script writing `png_name` (relative to gnuplot's working
/// directory).  Every value is inline data; the only text from outside is
/// the labels, written as single-quoted gnuplot strings.  Panels whose runs
/// are all missing are left out; an empty text when no panel remains.
std::string BuildOverlayScript(const Suite& suite, const std::map<std::string, std::vector<FinishedIon>>& ions,
                               const std::map<std::string, RunStatistics>& runs,
                               const std::vector<ReferenceMoments>& references, const std::string& png_name,
                               const std::string& title);

}  // namespace quarnix::validate
