#include "validate/Evaluate.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "util/Format.h"

namespace quarnix::validate {

namespace {

Estimate Measure(const RunStatistics& run, Quantity quantity) {
    switch (quantity) {
        case Quantity::Rp: return run.rp_nm;
        case Quantity::Straggle: return run.straggle_nm;
        case Quantity::Peak: return run.peak_nm;
        case Quantity::Tail: return run.tail_share;
        case Quantity::Distribution: return {};
    }
    return {};
}

/// a / b and its standard error from independent errors of a and b.
Estimate Ratio(const Estimate& a, const Estimate& b) {
    const double ratio = a.value / b.value;
    const double relative = std::hypot(a.error / a.value, b.error / b.value);
    return {ratio, std::abs(ratio) * relative};
}

/// Column widths of the table.
constexpr int kIdWidth = 52;

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "PASS";
        case Verdict::Fail: return "FAIL";
        case Verdict::Info: return "info";
        case Verdict::KnownFail: return "FAIL (known)";
        case Verdict::KnownPass: return "PASS (listed as known failure)";
        case Verdict::Missing: return "MISSING";
    }
    return "?";
}

std::vector<CheckRow> EvaluateChecks(const Suite& suite, const std::map<std::string, RunStatistics>& runs,
                                     const std::vector<ReferenceMoments>& references, Mode mode,
                                     const std::set<std::string>& known_failures) {
    std::vector<CheckRow> rows;
    for (const SuiteCheck& check : suite.checks) {
        CheckRow row;
        row.id = check.Id();
        row.group = check.group;
        row.case_name = check.case_name;
        row.rule = check.rule;
        const char* name = QuantityName(check.quantity);
        const auto run = runs.find(check.case_name);
        if (run == runs.end()) {
            row.quantity = name;
            row.note = "no result for " + check.case_name;
            rows.push_back(row);
            continue;
        }
        const Estimate measured = Measure(run->second, check.quantity);
        Estimate compared;  // deviation (relative) or ratio
        if (check.reference) {
            const ReferenceKey& key = *check.reference;
            row.quantity = std::string(name) + " (nm)";
            row.value = measured.value;
            row.value_error = measured.error;
            const ReferenceMoments* ref =
                FindReference(references, key.target, key.ion, key.energy_keV, key.source);
            if (ref == nullptr) {
                row.note = "no reference row " + key.target + " " + key.ion + " " + key.source;
                rows.push_back(row);
                continue;
            }
            const double reference = check.quantity == Quantity::Straggle ? ref->straggle_nm : ref->rp_nm;
            row.reference = Format("%.2f %s", reference, key.source.c_str());
            compared = {measured.value / reference - 1.0, measured.error / reference};
        } else {
            const auto other = runs.find(check.other_case);
            row.quantity = std::string(name) + " (nm)";
            if (other == runs.end()) {
                row.note = "no result for " + check.other_case;
                rows.push_back(row);
                continue;
            }
            if (check.rule == Rule::SameDistribution) {
                // The distance D is shown as the value, the p-value judged.
                const KolmogorovSmirnov ks = TwoSampleKS(run->second.depths_nm, other->second.depths_nm);
                row.quantity = name;
                row.value = ks.distance;
                row.reference = Format("KS vs %s", check.other_case.c_str());
                compared = {ks.p_value, 0.0};
            } else {
                const Estimate base = Measure(other->second, check.quantity);
                row.value = measured.value;
                row.value_error = measured.error;
                if (check.quantity == Quantity::Tail) {
                    row.quantity = name;
                    row.reference = Format("%.2f %% %s", 100.0 * base.value, check.other_case.c_str());
                } else {
                    row.reference = Format("%.2f %s", base.value, check.other_case.c_str());
                }
                if (check.rule == Rule::Equivalent) {
                    // The difference and its standard error, relative to the
                    // other run's value (absolute when that is 0).
                    const double scale = base.value != 0.0 ? std::abs(base.value) : 1.0;
                    compared = {(measured.value - base.value) / scale,
                                std::hypot(measured.error, base.error) / scale};
                } else {
                    const Estimate ratio = Ratio(measured, base);
                    compared = check.rule == Rule::AtLeast ? ratio : Estimate{ratio.value - 1.0, ratio.error};
                }
            }
        }
        row.deviation = compared.value;
        row.deviation_error = compared.error;

        const double widen = mode == Mode::Quick ? 3.0 * compared.error : 0.0;
        bool pass = false;
        switch (check.rule) {
            case Rule::Within:
                row.limit = check.limit + widen;
                pass = std::abs(compared.value) <= row.limit;
                break;
            case Rule::AtLeast:
                row.limit = check.limit - widen;
                pass = compared.value >= row.limit;
                break;
            case Rule::Equivalent:
                // Quick mode: three standard errors instead of two.
                row.limit = (check.limit + (mode == Mode::Quick ? 1.0 : 0.0)) * compared.error;
                pass = std::abs(compared.value) <= row.limit;
                break;
            case Rule::SameDistribution:
                // Quick mode: a tenth of the stated probability.
                row.limit = mode == Mode::Quick ? 0.1 * check.limit : check.limit;
                pass = compared.value >= row.limit;
                break;
            case Rule::Info: break;
        }
        if (check.rule == Rule::Info) {
            row.verdict = Verdict::Info;
        } else if (known_failures.count(row.id)) {
            row.verdict = pass ? Verdict::KnownPass : Verdict::KnownFail;
        } else {
            row.verdict = pass ? Verdict::Pass : Verdict::Fail;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string FormatTable(const std::vector<CheckRow>& rows) {
    std::ostringstream out;
    out << Format("%-*s %-9s %17s  %-30s %17s %10s  %s\n", kIdWidth, "check (group/case/quantity/reference)",
                  "quantity", "Quarnix", "reference", "deviation", "tolerance", "verdict");
    std::string group;
    int counts[6] = {0, 0, 0, 0, 0, 0};
    for (const CheckRow& row : rows) {
        if (row.group != group) {
            out << '\n';
            group = row.group;
        }
        ++counts[static_cast<int>(row.verdict)];
        if (row.verdict == Verdict::Missing) {
            out << Format("%-*s %-9s %17s  %-30s %17s %10s  %s (%s)\n", kIdWidth, row.id.c_str(),
                          row.quantity.c_str(), "-", row.reference.c_str(), "-", "-", VerdictName(row.verdict),
                          row.note.c_str());
            continue;
        }
        std::string value = Format("%.2f ± %.2f", row.value, row.value_error);
        if (row.quantity == "tail") value = Format("%.2f %% ± %.2f", 100.0 * row.value, 100.0 * row.value_error);
        std::string deviation;
        std::string tolerance;
        // "±" is two bytes in UTF-8: the fields that hold it are one wider.
        int width = 18;
        if (row.rule == Rule::SameDistribution) {
            value = Format("D %.4f", row.value);
            deviation = Format("p = %.3f", row.deviation);
            tolerance = Format("p >= %.3f", row.limit);
            width = 17;
        } else if (row.rule == Rule::AtLeast) {
            deviation = Format("x%.3f ± %.3f", row.deviation, row.deviation_error);
            tolerance = Format(">= %.3f", row.limit);
        } else {
            deviation = Format("%+.1f %% ± %.1f", 100.0 * row.deviation, 100.0 * row.deviation_error);
            tolerance = row.rule == Rule::Info ? std::string("-") : Format("%.1f %%", 100.0 * row.limit);
        }
        out << Format("%-*s %-9s %*s  %-30s %*s %10s  %s\n", kIdWidth, row.id.c_str(), row.quantity.c_str(),
                      width, value.c_str(), row.reference.c_str(), width, deviation.c_str(), tolerance.c_str(),
                      VerdictName(row.verdict));
    }
    out << Format("\nchecks: %d passed, %d failed, %d known failures, %d listed but passing, %d missing, %d for "
                  "information\n",
                  counts[static_cast<int>(Verdict::Pass)], counts[static_cast<int>(Verdict::Fail)],
                  counts[static_cast<int>(Verdict::KnownFail)], counts[static_cast<int>(Verdict::KnownPass)],
                  counts[static_cast<int>(Verdict::Missing)], counts[static_cast<int>(Verdict::Info)]);
    return out.str();
}

std::string FormatRunSummary(const Suite& suite, const std::map<std::string, RunStatistics>& runs) {
    std::ostringstream out;
    out << Format("%-24s %7s %7s %6s %6s %6s %9s %9s %7s %7s %9s\n", "case", "ions", "stopped", "back",
                  "trans", "lost", "Rp nm", "dRp nm", "skew", "kurt", "peak nm");
    for (const SuiteCase& c : suite.cases) {
        const auto run = runs.find(c.name);
        if (run == runs.end()) {
            out << Format("%-24s (no result)\n", c.name.c_str());
            continue;
        }
        const RunStatistics& s = run->second;
        out << Format("%-24s %7ld %7ld %6ld %6ld %6ld %9.2f %9.2f %7.3f %7.3f %9.2f\n", c.name.c_str(), s.simulated,
                      s.implanted, s.backscattered, s.transmitted, s.not_followed, s.rp_nm.value,
                      s.straggle_nm.value, s.skewness, s.kurtosis, s.peak_nm.value);
    }
    return out.str();
}

bool AllPassed(const std::vector<CheckRow>& rows) {
    for (const CheckRow& row : rows)
        if (row.verdict == Verdict::Fail || row.verdict == Verdict::Missing) return false;
    return true;
}

std::set<std::string> ParseKnownFailures(const std::string& text) {
    std::set<std::string> ids;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string id;
        if (words >> id) ids.insert(id);
    }
    return ids;
}

}  // namespace quarnix::validate
