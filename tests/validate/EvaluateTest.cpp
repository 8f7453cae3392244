#include "validate/Evaluate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarnix::validate {
namespace {

RunStatistics Stats(double rp, double rp_error, double peak = 0.0) {
    RunStatistics s;
    s.simulated = s.implanted = 100;
    s.rp_nm = {rp, rp_error};
    s.straggle_nm = {rp / 2.0, 0.0};
    s.peak_nm = {peak, 0.0};
    return s;
}

const std::vector<ReferenceMoments> kReferences = {{"a-Si", "B", 10, 40.0, 20.0, "peer"}};

Suite OneCheck(SuiteCheck check) {
    Suite suite;
    suite.cases = {{"a", "a", 1, 1}, {"b", "b", 1, 1}};
    suite.checks = {std::move(check)};
    return suite;
}

SuiteCheck AgainstPeer(Quantity quantity, Rule rule, double limit) {
    return SuiteCheck{"range", "a", quantity, ReferenceKey{"a-Si", "B", 10, "peer"}, "", rule, limit};
}

SuiteCheck VersusB(Quantity quantity, Rule rule, double limit) {
    return SuiteCheck{"pair", "a", quantity, std::nullopt, "b", rule, limit};
}

TEST(Evaluate, VerdictsAtTheLimitsInFullAndQuickMode) {
    struct Case {
        const char* what;
        SuiteCheck check;
        RunStatistics a, b;
        Mode mode;
        double deviation, limit;
        Verdict verdict;
    };
    const Case cases[] = {
        // Rp 41.9 against 40: +4.75 % inside 5 %; 42.1: +5.25 % outside.
        {"inside", AgainstPeer(Quantity::Rp, Rule::Within, 0.05), Stats(41.9, 0.4), {}, Mode::Full, 0.0475, 0.05,
         Verdict::Pass},
        {"outside", AgainstPeer(Quantity::Rp, Rule::Within, 0.05), Stats(42.1, 0.4), {}, Mode::Full, 0.0525, 0.05,
         Verdict::Fail},
        // Quick mode widens the limit by three standard errors: 3 × 0.4/40.
        {"quick widened", AgainstPeer(Quantity::Rp, Rule::Within, 0.05), Stats(42.1, 0.4), {}, Mode::Quick, 0.0525,
         0.08, Verdict::Pass},
        {"below", AgainstPeer(Quantity::Straggle, Rule::Within, 0.10), Stats(36.4, 0.0), {}, Mode::Full, -0.09,
         0.10, Verdict::Pass},
        {"information", AgainstPeer(Quantity::Rp, Rule::Info, 0.0), Stats(80.0, 0.0), {}, Mode::Full, 1.0, 0.0,
         Verdict::Info},
        // Between runs: the ratio and its propagated error.
        {"pair", VersusB(Quantity::Rp, Rule::Within, 0.02), Stats(40.6, 0.0), Stats(40.0, 0.0), Mode::Full, 0.015,
         0.02, Verdict::Pass},
        {"at least", VersusB(Quantity::Rp, Rule::AtLeast, 2.0), Stats(79.0, 0.0), Stats(40.0, 0.0), Mode::Full,
         1.975, 2.0, Verdict::Fail},
        // 3 × the ratio's error 1.975 × √(0.01² + 0.01²).
        {"at least, quick", VersusB(Quantity::Rp, Rule::AtLeast, 2.0), Stats(79.0, 0.79), Stats(40.0, 0.4),
         Mode::Quick, 1.975, 2.0 - 3.0 * 1.975 * std::sqrt(2e-4), Verdict::Pass},
        {"peak", VersusB(Quantity::Peak, Rule::Within, 0.10), Stats(1.0, 0.0, 32.9), Stats(1.0, 0.0, 30.0), Mode::Full,
         32.9 / 30.0 - 1.0, 0.10, Verdict::Pass},
        // Two engines: the difference against two standard errors of it,
        // √(0.4² + 0.3²) = 0.5 nm, relative to the second run; quick: three.
        {"equivalent", VersusB(Quantity::Rp, Rule::Equivalent, 2.0), Stats(40.8, 0.4), Stats(40.0, 0.3), Mode::Full,
         0.02, 2.0 * 0.5 / 40.0, Verdict::Pass},
        {"not equivalent", VersusB(Quantity::Rp, Rule::Equivalent, 2.0), Stats(41.2, 0.4), Stats(40.0, 0.3),
         Mode::Full, 0.03, 2.0 * 0.5 / 40.0, Verdict::Fail},
        {"equivalent, quick", VersusB(Quantity::Rp, Rule::Equivalent, 2.0), Stats(41.2, 0.4), Stats(40.0, 0.3),
         Mode::Quick, 0.03, 3.0 * 0.5 / 40.0, Verdict::Pass},
    };
    for (const Case& c : cases) {
        std::map<std::string, RunStatistics> runs{{"a", c.a}};
        if (!c.check.other_case.empty()) runs["b"] = c.b;
        const auto rows = EvaluateChecks(OneCheck(c.check), runs, kReferences, c.mode, {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0].deviation, c.deviation, 1e-9) << c.what;
        EXPECT_NEAR(rows[0].limit, c.limit, 1e-9) << c.what;
        EXPECT_EQ(rows[0].verdict, c.verdict) << c.what;
    }
}

TEST(Evaluate, SameDistributionJudgesTheKolmogorovSmirnovProbability) {
    RunStatistics a = Stats(1.0, 0.0), b = Stats(1.0, 0.0), shifted = Stats(1.0, 0.0);
    for (int i = 0; i < 400; ++i) {
        a.depths_nm.push_back(i + 0.25);
        b.depths_nm.push_back(i + 0.75);
        shifted.depths_nm.push_back(i + 60.0);
    }
    const SuiteCheck check = VersusB(Quantity::Distribution, Rule::SameDistribution, 0.01);
    const auto same = EvaluateChecks(OneCheck(check), {{"a", a}, {"b", b}}, kReferences, Mode::Full, {});
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].verdict, Verdict::Pass);
    EXPECT_NEAR(same[0].value, 1.0 / 400, 1e-12);  // the distance D
    const auto apart = EvaluateChecks(OneCheck(check), {{"a", a}, {"b", shifted}}, kReferences, Mode::Full, {});
    EXPECT_EQ(apart[0].verdict, Verdict::Fail);
    EXPECT_NEAR(apart[0].value, 0.15, 1e-12);
    EXPECT_LT(apart[0].deviation, 1e-3);  // the p-value
    EXPECT_NE(FormatTable(apart).find("p >= 0.010"), std::string::npos);
}

TEST(Evaluate, KnownFailuresAndMissingRuns) {
    const SuiteCheck check = AgainstPeer(Quantity::Rp, Rule::Within, 0.05);
    const std::string id = "range/a/Rp/peer";
    ASSERT_EQ(check.Id(), id);
    const Suite suite = OneCheck(check);
    auto verdict = [&](double rp, const std::set<std::string>& known) {
        const auto rows = EvaluateChecks(suite, {{"a", Stats(rp, 0.0)}}, kReferences, Mode::Full, known);
        return rows.at(0).verdict;
    };
    EXPECT_EQ(verdict(60.0, {id}), Verdict::KnownFail);
    EXPECT_EQ(verdict(40.0, {id}), Verdict::KnownPass);
    EXPECT_EQ(verdict(60.0, {"range/a/dRp/peer"}), Verdict::Fail);

    const auto missing_run = EvaluateChecks(suite, {}, kReferences, Mode::Full, {});
    EXPECT_EQ(missing_run.at(0).verdict, Verdict::Missing);
    const auto missing_reference = EvaluateChecks(suite, {{"a", Stats(40.0, 0.0)}}, {}, Mode::Full, {});
    EXPECT_EQ(missing_reference.at(0).verdict, Verdict::Missing);

    // Known failures and information do not fail the suite; a failure or a gap does.
    std::vector<CheckRow> rows(3);
    rows[0].verdict = Verdict::Pass;
    rows[1].verdict = Verdict::KnownFail;
    rows[2].verdict = Verdict::Info;
    EXPECT_TRUE(AllPassed(rows));
    for (Verdict bad : {Verdict::Fail, Verdict::Missing}) {
        rows[2].verdict = bad;
        EXPECT_FALSE(AllPassed(rows));
    }
    EXPECT_EQ(ParseKnownFailures("# comment\n  range/a/Rp/peer   # why\n\nx/y\n"),
              (std::set<std::string>{"range/a/Rp/peer", "x/y"}));
}

TEST(Evaluate, TableShowsEveryRowAndTheCounts) {
    const Suite suite = OneCheck(AgainstPeer(Quantity::Rp, Rule::Within, 0.05));
    const auto rows = EvaluateChecks(suite, {{"a", Stats(42.2, 0.4)}}, kReferences, Mode::Full, {});
    const std::string table = FormatTable(rows);
    for (const char* text : {"range/a/Rp/peer", "42.20 ± 0.40", "40.00 peer", "+5.5 % ± 1.0", "5.0 %", "FAIL",
                             "checks: 0 passed, 1 failed"})
        EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
}

}  // namespace
}  // namespace quarnix::validate
