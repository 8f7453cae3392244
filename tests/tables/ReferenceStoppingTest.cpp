// The measured random stopping curves the electronic stopping is scaled to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    namespace fs = std::filesystem;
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
        std::ifstream file(fs::path(QUARNIX_SOURCE_DIR) / "tests/target/data" / table.file);
        ASSERT_TRUE(file) << table.file;
        std::string line;
        std::size_t rows = 0;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("ion,", 0) == 0) continue;
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream in(line);
            std::string ion;
            int z1 = 0;
            double mass = 0.0, energy = 0.0, stopping = 0.0;
            in >> ion >> z1 >> mass >> energy >> stopping;
            ++rows;
            const StoppingCurve* curve = ReferenceStoppingCurve(z1, table.z2);
            ASSERT_NE(curve, nullptr) << ion << " in " << table.file;
            EXPECT_EQ(curve->mass_amu, mass) << ion;
            EXPECT_EQ(curve->atoms_per_nm3, table.atoms_per_nm3);
            const double per_nm = table.atoms_per_nm3 / 100.0;  // eV·Å² -> eV/nm
            EXPECT_NEAR(StoppingCrossSection(*curve, CurveSpeedAu(*curve, energy)) * per_nm, stopping,
                        1e-9 * stopping)
                << ion << " at " << energy << " keV in " << table.file;
        }
        EXPECT_EQ(rows, table.rows) << table.file;
    }
}

}  // namespace
}  // namespace quarnix
