#include "atom/DensityTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "TestHelpers.h"
#include "atom/AtomTestSupport.h"

namespace quarnix::atom {
namespace {

using test::ReadBackTable;
using test::SolvedAtom;

/// The shipped table of element z, as text.
std::string ShippedTable(int z) {
    return quarnix::test::ReadFile(quarnix::test::SourcePath("data/density/" + DensityTableName(z)));
}

/// Largest relative error of the reader's lookup against the solver density
/// over 0.01 .. 10 Å: at 4000 radii evenly spaced in ln r, and at every
/// solver radius and every midpoint between table radii in that range.
double WorstInterpolationError(const AtomResult& atom, const ReadBackTable& table) {
    const double a3 = kBohrRadius_A * kBohrRadius_A * kBohrRadius_A;
    double worst = 0.0;
    auto check = [&](double r_A) {
        if (r_A < 0.01 || r_A > 10.0) return;
        const double truth = DensityAt(atom, r_A / kBohrRadius_A) / a3;
        worst = std::max(worst, std::fabs(table.Interpolate(r_A) / truth - 1.0));
    };
    for (int i = 0; i <= 4000; ++i) check(0.01 * std::pow(1000.0, i / 4000.0));
    for (const double r : atom.grid.r) check(r * kBohrRadius_A);
    for (std::size_t i = 1; i + 1 < table.radius_A.size(); ++i) {
        check(0.5 * (table.radius_A[i] + table.radius_A[i + 1]));
    }
    return worst;
}

// What the simulator needs of every table: at most 2000 rows, radii
// ascending from the nucleus to at least 10 Å and at most 20 Å, the last
// density near 1e-12 e/Å^3 (or 10 Å reached first), all densities positive,
// Z electrons as the reader interpolates them, and that interpolation within
// 0.1 % of the density over 0.01 .. 10 Å.
TEST(DensityTable, ShippedTablesServeTheReader) {
    double worst_error = 0.0, worst_charge = 0.0;
    std::size_t most_rows = 0, bytes = 0;
    for (const int z : test::ElementsToCheck()) {
        SCOPED_TRACE(DensityTableName(z));
        const std::string text = ShippedTable(z);
        ASSERT_FALSE(text.empty());
        const ReadBackTable table = test::ReadTableText(text);
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        ASSERT_EQ(table.radius_A.size(), lines) << "every row read back";
        ASSERT_LE(lines, 2000u);
        ASSERT_GE(lines, 4u);
        EXPECT_EQ(table.radius_A.front(), 0.0);
        EXPECT_LE(table.radius_A[1], 1e-4);
        for (std::size_t i = 1; i < lines; ++i) ASSERT_GT(table.radius_A[i], table.radius_A[i - 1]) << i;
        EXPECT_GE(table.radius_A.back(), 10.0);
        EXPECT_LE(table.radius_A.back(), 20.0);
        const double last_density = std::exp(table.log_density.back());
        EXPECT_TRUE(last_density < 1.2e-12 || table.radius_A.back() < 10.2) << last_density;

        const double charge_error = test::TableCharge(table) - z;
        EXPECT_LE(std::fabs(charge_error), 1e-4);
        const double error = WorstInterpolationError(SolvedAtom(z), table);
        EXPECT_LE(error, 1e-3);

        worst_error = std::max(worst_error, error);
        if (std::fabs(charge_error) > std::fabs(worst_charge)) worst_charge = charge_error;
        most_rows = std::max(most_rows, lines);
        bytes += text.size();
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "[ atom     ] tables: %zu bytes, at most %zu rows; worst lookup error %.2e, worst charge - Z %+.1e\n",
                  bytes, most_rows, worst_error, worst_charge);
    std::cout << line;
}

// Regenerating a light and a heavy element reproduces the shipped files byte
// for byte.
TEST(DensityTable, RegenerationIsByteIdentical) {
    for (const int z : {6, 92}) {
        SCOPED_TRACE(z);
        EXPECT_EQ(FormatDensityTable(SampleDensityTable(SolvedAtom(z))), ShippedTable(z));
    }
}

TEST(DensityTable, NameAndFormat) {
    EXPECT_EQ(DensityTableName(5), "N05.den");
    EXPECT_EQ(DensityTableName(92), "N92.den");
    EXPECT_EQ(FormatDensityTable({{0.0, 2.5}, {1e-5, 1234.5}}),
              "0.000000000e+00 2.500000000e+00\n1.000000000e-05 1.234500000e+03\n");
}

}  // namespace
}  // namespace quarnix::atom
