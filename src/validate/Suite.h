#pragma once
// The validation suite: the runs it makes, the checks it applies to them and
// the profile overlays it draws.

#include <optional>
#include <string>
#include <vector>

namespace quarnix::validate {

/// Quick: few ions, tolerances widened by the statistical error (for the
/// normal test run).  Full: enough ions for the stated tolerances.
enum class Mode { Quick, Full };

/// One run of quarnix: validation/cases/<name>.in.
struct SuiteCase {
    std::string name;
    std::string label;  ///< short description for tables and legends
    long quick_ions = 0;
    long full_ions = 0;
    long Ions(Mode mode) const { return mode == Mode::Quick ? quick_ions : full_ions; }
};

/// Tail: the share of the implanted ions deeper than 2·Rp.  Distribution:
/// the whole depth distribution (compared with a two-sample test).
enum class Quantity { Rp, Straggle, Peak, Tail, Distribution };
const char* QuantityName(Quantity quantity);

/// How a check is judged.
enum class Rule {
    Within,   ///< |value / reference − 1| ≤ limit
    AtLeast,  ///< value / reference ≥ limit
    Info,     ///< shown, not judged
    /// The two runs agree: |value − other| ≤ limit standard errors of the
    /// difference (statistically identical engines).
    Equivalent,
    /// Two-sample Kolmogorov-Smirnov test of the depths: p ≥ limit.
    SameDistribution,
};

/// A row of the reference table (validation/reference/range-moments.csv).
struct ReferenceKey {
    std::string target;
    std::string ion;
    double energy_keV = 0.0;
    std::string source;
};

struct SuiteCheck {
    std::string group;      ///< family of checks: range, radius, window, cell, poly, channel, engine
    std::string case_name;
    Quantity quantity = Quantity::Rp;
    /// The reference: a published value, or the same quantity of another case.
    std::optional<ReferenceKey> reference;
    std::string other_case;
    Rule rule = Rule::Within;
    double limit = 0.0;

    /// Stable name of the check, e.g. "range/aSi_B10/Rp/peer" or
    /// "radius/aSi_B10_ir220/Rp/aSi_B10".
    std::string Id() const;
};

/// One figure panel: the profiles of some cases on one set of axes, with the
/// Gaussians of some reference rows.
struct SuitePanel {
    std::string title;
    std::vector<std::string> cases;
    std::vector<ReferenceKey> references;
    bool log_scale = false;
};

struct Suite {
    std::vector<SuiteCase> cases;
    std::vector<SuiteCheck> checks;
    std::vector<SuitePanel> panels;

    const SuiteCase* FindCase(const std::string& name) const;
    /// The suite reduced to the checks whose id contains `pattern`, the cases
    /// they need and the panels that show any of those cases.
    Suite Select(const std::string& pattern) const;
};

/// The suite as shipped.
Suite DefaultSuite();

}  // namespace quarnix::validate
