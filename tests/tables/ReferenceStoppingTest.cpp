// The measured random stopping curves the electronic stopping is scaled to.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestHelpers.h"
#include "tables/ReferenceStopping.h"

namespace quarnix {
namespace {

// At its points a curve gives its values (per atom of silicon); below the
// first it is proportional to the speed, between points a power of it, and
// pairs without a curve give none.
TEST(ReferenceStopping, CurvesInterpolateAsPowersOfTheSpeed) {
    const StoppingCurve* arsenic = ReferenceStoppingCurve(33, 14);
    ASSERT_NE(arsenic, nullptr);
    EXPECT_EQ(arsenic->mass_amu, 74.922);
    const double per_nm = arsenic->atoms_per_nm3 / 100.0;  // eV·Å² -> eV/nm
    for (const StoppingPoint& point : arsenic->points) {
        const double v = CurveSpeedAu(*arsenic, point.energy_keV);
        EXPECT_NEAR(StoppingCrossSection(*arsenic, v) * per_nm, point.stopping_eV_per_nm, 1e-9)
            << point.energy_keV;
    }
    const double v1 = CurveSpeedAu(*arsenic, 1.0);
    EXPECT_NEAR(StoppingCrossSection(*arsenic, 0.5 * v1) * per_nm, 0.5 * 20.26, 1e-9);
    EXPECT_EQ(StoppingCrossSection(*arsenic, 0.0), 0.0);

    // Between 100 and 200 keV: S = S(100)·(v/v100)^k with k from both ends.
    const double v100 = CurveSpeedAu(*arsenic, 100.0), v200 = CurveSpeedAu(*arsenic, 200.0);
    const double k = std::log(333.24 / 202.63) / std::log(v200 / v100);
    const double v150 = CurveSpeedAu(*arsenic, 150.0);
    EXPECT_NEAR(StoppingCrossSection(*arsenic, v150) * per_nm, 202.63 * std::pow(v150 / v100, k), 1e-9);

    for (int z1 : {1, 2, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 18, 30, 31, 32, 33, 34, 49, 50, 51, 52, 54}) {
        EXPECT_NE(ReferenceStoppingCurve(z1, 14), nullptr) << z1;
        EXPECT_NE(ReferenceStoppingCurve(z1, 8), nullptr) << z1;
    }
    EXPECT_EQ(ReferenceStoppingCurve(79, 14), nullptr);
    EXPECT_EQ(ReferenceStoppingCurve(5, 22), nullptr);
}

// The shipped curves are the tables of tests/target/data (whose headers give
// the source), each point to its last digit: silicon in eV/nm at 49.9388
// atoms/nm³, the other elements as cross-sections (eV/nm at 10 atoms/nm³).
TEST(ReferenceStopping, CurvesAreThoseOfTheDataFiles) {
    const struct {
        const char* file;
        int z2;
        double atoms_per_nm3;
        std::size_t rows;
    } tables[] = {
        {"electronic-stopping-si.csv", 14, 49.9388, 288},
        {"electronic-stopping-o.csv", 8, 10.0, 288},
        {"electronic-stopping-c.csv", 6, 10.0, 288},
        {"electronic-stopping-n.csv", 7, 10.0, 288},
        {"electronic-stopping-ga.csv", 31, 10.0, 288},
        {"electronic-stopping-ge.csv", 32, 10.0, 288},
        {"electronic-stopping-as.csv", 33, 10.0, 288},
    };
    for (const auto& table : tables) {
        const std::vector<test::StoppingRow> rows = test::StoppingRows(table.file);
        for (const test::StoppingRow& row : rows) {
            const StoppingCurve* curve = ReferenceStoppingCurve(row.z, table.z2);
            ASSERT_NE(curve, nullptr) << row.ion << " in " << table.file;
            EXPECT_EQ(curve->mass_amu, row.mass) << row.ion;
            EXPECT_EQ(curve->atoms_per_nm3, table.atoms_per_nm3);
            const double per_nm = table.atoms_per_nm3 / 100.0;  // eV·Å² -> eV/nm
            EXPECT_NEAR(StoppingCrossSection(*curve, CurveSpeedAu(*curve, row.energy_keV)) * per_nm,
                        row.stopping_eV_per_nm, 1e-9 * row.stopping_eV_per_nm)
                << row.ion << " at " << row.energy_keV << " keV in " << table.file;
        }
        EXPECT_EQ(rows.size(), table.rows) << table.file;
    }
}

}  // namespace
}  // namespace quarnix
