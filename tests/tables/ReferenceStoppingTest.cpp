// The measured random stopping curves the electronic stopping is scaled to.

#include <gtest/gtest.h>

#include <cmath>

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

    for (int z1 : {1, 2, 5, 6, 7, 8, 9, 13, 14, 15, 18, 31, 32, 33, 49, 51, 54}) {
        EXPECT_NE(ReferenceStoppingCurve(z1, 14), nullptr) << z1;
        EXPECT_NE(ReferenceStoppingCurve(z1, 8), nullptr) << z1;
    }
    EXPECT_EQ(ReferenceStoppingCurve(79, 14), nullptr);
    EXPECT_EQ(ReferenceStoppingCurve(5, 7), nullptr);
}

}  // namespace
}  // namespace quarnix
