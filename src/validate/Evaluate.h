#pragma once
// Judging the checks of the suite and printing the table.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "validate/ReferenceTable.h"
#include "validate/Statistics.h"
#include "validate/Suite.h"

namespace quarnix::validate {

enum class Verdict {
    Pass,
    Fail,
    Info,        ///< shown, not judged
    KnownFail,   ///< fails, and listed as a known failure
    KnownPass,   ///< listed as a known failure, but passes now
    Missing,     ///< a run or a reference value it needs is missing
};
const char* VerdictName(Verdict verdict);

/// One row of the table.
struct CheckRow {
    std::string id;
    std::string group;
    std::string case_name;
    std::string quantity;        ///< e.g. "Rp (nm)"
    double value = 0.0;          ///< Quarnix's quantity (nm) or ratio
    double value_error = 0.0;    ///< its standard error
    std::string reference;       ///< the reference as text
    /// Within and Info: relative deviation value/reference − 1; AtLeast: the
    /// ratio; Equivalent: (value − other)/other; SameDistribution: the
    /// p-value (and `value` the distance D).
    double deviation = 0.0;
    double deviation_error = 0.0;
    Rule rule = Rule::Within;
    double limit = 0.0;          ///< the limit applied (widened in quick mode)
    Verdict verdict = Verdict::Missing;
    std::string note;            ///< why a row is missing
};

/// Judges every check.  `runs` holds the statistics of the cases that ran.
/// In quick mode a Within limit grows by three standard errors of the
/// deviation and an AtLeast limit shrinks by three standard errors of the
/// ratio; an Equivalent limit is three standard errors instead of two and a
/// SameDistribution one a tenth of the stated p; in full mode the stated
/// limits apply.  Checks whose id is in
/// `known_failures` and fail are KnownFail; if they pass, KnownPass.
std::vector<CheckRow> EvaluateChecks(const Suite& suite, const std::map<std::string, RunStatistics>& runs,
                                     const std::vector<ReferenceMoments>& references, Mode mode,
                                     const std::set<std::string>& known_failures);

/// The table: check, case, quantity, Quarnix, reference, deviation, tolerance,
/// verdict, one row per check, then a count of the verdicts.
std::string FormatTable(const std::vector<CheckRow>& rows);

/// One line per case: ions simulated, implanted, backscattered, transmitted,
/// abandoned, and Rp, ΔRp, skewness, kurtosis, peak.
std::string FormatRunSummary(const Suite& suite, const std::map<std::string, RunStatistics>& runs);

/// True when no row failed or is missing (known failures do not count).
bool AllPassed(const std::vector<CheckRow>& rows);

/// Reads a list of check ids, one per line; '#' starts a comment.
std::set<std::string> ParseKnownFailures(const std::string& text);

}  // namespace quarnix::validate
