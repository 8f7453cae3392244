// The electronic stopping of the random medium built from diamond silicon,
// and the loss of a path along a channel of the same crystal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "cascade/AtomRecord.h"
#include "tables/Inel.h"
#include "tables/STP.h"
#include "target/LayerStack.h"
#include "target/RandomStopping.h"
#include "target/StoppingNormalization.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

/// Diamond silicon (5.431 Å) with its density table superposed from the
/// shipped free-atom density, and the default stopping models (row "Our",
/// ZBL ionization, RS0 1.85 bohr) with their tables in a scratch directory.
class DiamondSilicon : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(fs::path(QUARNIX_SOURCE_DIR) / "data/density/N14.den", dir_.path() / "N14.den");
        const std::string prefix = dir_.path().string() + "/";
        const char* old = std::getenv("EDTDIR");
        const std::optional<std::string> previous =
            old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("EDTDIR", prefix.c_str(), 1);

        List<AtomRecord> atoms;
        atoms.Add(AtomRecord("B", 11.009, 5, 519.0));
        atoms.Add(AtomRecord("Si", 28.086, 14, 519.0));
        stack_.blockFactor = 1.5;
        stack_.interactionRadius = 2.7155;
        stack_.defaultFreePath = 0.1;
        stack_.simultaneousDistance = 0.5;
        List<LayerRecord> layers;
        layers.Add(DefaultLayer(2));
        std::ostringstream quiet;
        BuildTarget(stack_, layers, atoms, Matrix3{}, true, false, quiet, quiet);
        if (previous) {
            ::setenv("EDTDIR", previous->c_str(), 1);
        } else {
            ::unsetenv("EDTDIR");
        }
        stopping_.Bind(prefix, 2, 0, log_);
        stopping_.SetCurrentLayer(0, 1.85);
    }

    const EDT& Density() const { return *stack_.CrystalList.begin()->Edt; }

    TempDir dir_;
    LayerStack stack_;
    std::ostringstream log_;
    STP stopping_;
};

/// A point of the <110> line of least mean density of diamond silicon
/// (5.431 Å): the axis of a channel.
Vector3 LeastDenseLine110(const EDT& density) {
    const double a = 5.431;
    const Vector3 axis = Normalized(Vector3{1.0, 1.0, 0.0});
    const Vector3 across{std::sqrt(0.5), -std::sqrt(0.5), 0.0};
    const Vector3 up{0.0, 0.0, 1.0};
    const double period = a * std::sqrt(0.5);
    Vector3 channel{};
    double least = 1e300;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const Vector3 start = across * (period * i / 32.0) + up * (a * j / 32.0);
            double sum = 0.0;
            for (int n = 0; n < 64; ++n) sum += density.Density(start + axis * (period * n / 64.0));
            if (sum < least) {
                least = sum;
                channel = start;
            }
        }
    return channel;
}

double SpeedAu(double energy_eV, double mass_amu) {
    return std::sqrt(energy_eV * 4.0028650643040303e-05 / mass_amu);
}

// A boron ion on the axis of a <110> channel crosses the low density between
// the atomic rows and must lose clearly less than the random average, while
// a long path in a direction of no symmetry samples the cell fairly and
// loses about the random average.
TEST_F(DiamondSilicon, ChanneledPathLosesLessThanTheRandomMedium) {
    const EDT& density = Density();
    const double a = 5.431;
    const double energy = 10000.0, mass = 11.009;
    const double random = CellAverageNonLocalStopping(density, 5.0, SpeedAu(energy, mass), stopping_);
    ASSERT_GT(random, 0.0);

    // The channel axis: of the lines along <110>, the one of least mean density.
    const Vector3 axis = Normalized(Vector3{1.0, 1.0, 0.0});
    const double period = a * std::sqrt(0.5);
    const Vector3 channel = LeastDenseLine110(density);

    const List<Vector3> nearby;
    const double length = 10 * period;
    const double channeled =
        density.PathElectronicLoss(5.0, mass, channel, axis, energy, energy, length, 0, stopping_, nearby) /
        length;
    EXPECT_LT(channeled, 0.75 * random) << channeled << " vs " << random << " eV/Å";

    // Twenty segments along a direction of no symmetry: the random average.
    const Vector3 skew = Normalized(Vector3{0.9132, 0.3719, 0.1657});
    Vector3 at{0.123, 0.456, 0.789};
    double lost = 0.0;
    for (int segment = 0; segment < 20; ++segment) {
        lost += density.PathElectronicLoss(5.0, mass, at, skew, energy, energy, 25.0, 0, stopping_, nearby);
        at += skew * 25.0;
    }
    EXPECT_NEAR(lost / 500.0, random, 0.1 * random);
}


/// Diamond silicon with the stopping of its ions scaled to the measured
/// random stopping (no nuclear table: the legs of one free path).
class ScaledSilicon : public DiamondSilicon {
protected:
    void SetUp() override {
        DiamondSilicon::SetUp();
        local_.Bind(dir_.path().string() + "/", log_);
        Configure({{14.0, kSiliconDensity, 0, 28.086}});
    }
    void Configure(std::vector<MediumElement> elements) {
        elements_ = elements;
        scale_.Configure({{&Density(), elements}}, local_, {}, {}, log_);
        stopping_.SetScale(&scale_);
    }
    /// The random stopping the engine now gives, eV/nm: the cell average of
    /// the (scaled) non-local table plus the scaled local loss.
    double Scaled(double z, double mass, double energy_eV) {
        const double v = SpeedAu(energy_eV, mass);
        const double non_local = CellAverageNonLocalStopping(Density(), z, v, stopping_);
        const double local = RandomLocalStopping(elements_, z, mass, energy_eV, local_);
        return 10.0 * (non_local + scale_.At(stopping_, z, v) * local);
    }

    static constexpr double kSiliconDensity = 8.0 / (5.431 * 5.431 * 5.431);
    Inel local_;
    StoppingNormalization scale_;
    std::vector<MediumElement> elements_;
};

// Every ion of the table, at every energy up to 500 keV: the scaled random
// stopping is the measured one (the factor is formed at these speeds; what
// this checks is that both parts carry it, the table in memory as well as
// the direct evaluations).  The model alone is 25-85 % off for As, In and Sb.
// The fast engine's path loss draws one of the thirty points of one path in
// two (the other paths lose nothing); over many draws it must give the
// thirty-point loss within 0.5 %, near atoms (a collision partner's field)
// and with the energy falling along the path as after a collision.
TEST_F(DiamondSilicon, SampledPathLossAveragesToTheThirtyPointOne) {
    const EDT& density = Density();
    struct Path {
        double Z1, mass, e0, e1, length;
        Vector3 start, dir;
        int z2;
    };
    const Path paths[] = {
        {5.0, 11.009, 10000.0, 9400.0, 1.2, {0.31, 0.12, -0.45}, Normalized({0.9, 0.37, 0.17}), 14},
        {33.0, 74.92, 50000.0, 41000.0, 2.5, {1.7, -0.6, 0.2}, Normalized({-0.2, 1.0, 0.5}), 14},
        {5.0, 11.009, 2000.0, 2000.0, 4.0, {0.0, 0.9, 0.9}, Normalized({1.0, 0.1, -0.3}), 0},
    };
    List<Vector3> nearby;
    nearby.Add(Vector3{0.9, 0.5, -0.1});
    nearby.Add(Vector3{2.1, -0.4, 0.8});
    FastRandom rng;
    rng.Seed(7);
    for (const Path& path : paths) {
        const double thirty = density.PathElectronicLoss(path.Z1, path.mass, path.start, path.dir, path.e0,
                                                         path.e1, path.length, path.z2, stopping_, nearby);
        double sum = 0.0, sum2 = 0.0;
        int evaluated = 0;
        constexpr int kDraws = 400000;
        for (int i = 0; i < kDraws; ++i) {
            const double loss = density.SampledPathElectronicLoss(path.Z1, path.mass, path.start, path.dir,
                                                                  path.e0, path.e1, path.length, path.z2,
                                                                  stopping_, nearby, rng);
            sum += loss;
            sum2 += loss * loss;
            evaluated += loss != 0.0;
        }
        const double mean = sum / kDraws;
        const double error = std::sqrt((sum2 / kDraws - mean * mean) / kDraws);
        EXPECT_LT(error, 0.002 * thirty);  // the comparison below is a sharp one
        EXPECT_NEAR(mean, thirty, 0.005 * thirty) << "Z1 " << path.Z1 << ", ± " << error;
        EXPECT_NEAR(evaluated, kDraws / 2, 0.01 * kDraws) << "one path in two is evaluated";
    }
}

TEST_F(ScaledSilicon, RandomStoppingIsTheMeasuredOne) {
    const std::vector<test::StoppingRow> rows = test::StoppingRows("electronic-stopping-si.csv");
    ASSERT_EQ(rows.size(), 288u);
    for (const test::StoppingRow& row : rows) {
        const double energy = row.energy_keV * 1000.0;
        EXPECT_NEAR(Scaled(row.z, row.mass, energy), row.stopping_eV_per_nm, 0.005 * row.stopping_eV_per_nm)
            << row.ion << " at " << row.energy_keV << " keV";
    }
    // Between the measured speeds the factor is interpolated: within 3 %.
    for (const test::StoppingRow& row : rows) {
        if (row.energy_keV != 200.0) continue;
        const double between = Scaled(row.z, row.mass, 150000.0);
        const double low = Scaled(row.z, row.mass, 100000.0), high = Scaled(row.z, row.mass, 200000.0);
        EXPECT_GT(between, std::min(low, high)) << row.ion;  // hydrogen is past its maximum
        EXPECT_LT(between, std::max(low, high)) << row.ion;
    }
}

// In a compound the measured stopping is the sum of its elements' (Bragg's
// rule): silicon dioxide, every ion of the oxygen table at every energy.
TEST_F(ScaledSilicon, OxideStoppingIsTheSumOfItsElements) {
    constexpr double kSilicon = 0.0227, kOxygen = 0.0454;  // atoms/Å³
    Configure({{14.0, kSilicon, 0, 28.086}, {8.0, kOxygen, 0, 15.999}});
    const std::vector<test::StoppingRow> in_silicon = test::StoppingRows("electronic-stopping-si.csv");
    const std::vector<test::StoppingRow> in_oxygen = test::StoppingRows("electronic-stopping-o.csv");
    ASSERT_EQ(in_oxygen.size(), 288u);
    for (const test::StoppingRow& row : in_oxygen) {
        const auto partner =
            std::find_if(in_silicon.begin(), in_silicon.end(), [&](const test::StoppingRow& r) {
                return r.z == row.z && r.energy_keV == row.energy_keV;
            });
        ASSERT_NE(partner, in_silicon.end()) << row.ion;
        // eV/nm at 49.9388 atoms/nm³ and eV/nm at 10 atoms/nm³, per atom (eV·Å²).
        const double silicon = partner->stopping_eV_per_nm * 100.0 / 49.9388;
        const double oxygen = row.stopping_eV_per_nm * 100.0 / 10.0;
        const double expected = 10.0 * (kSilicon * silicon + kOxygen * oxygen);
        EXPECT_NEAR(Scaled(row.z, row.mass, row.energy_keV * 1000.0), expected, 0.005 * expected)
            << row.ion << " at " << row.energy_keV << " keV";
    }
}

// The factor scales the model, it does not replace it: a channelled path of
// arsenic (factor about 0.7) still loses clearly less than the random medium,
// in the model's own proportion.
TEST_F(ScaledSilicon, ChannelledIonsStillLoseLessThanRandomOnes) {
    const double energy = 100000.0, mass = 74.922, z = 33.0;
    const double v = SpeedAu(energy, mass);
    const double kappa = scale_.At(stopping_, z, v);
    EXPECT_LT(kappa, 0.8);
    const double random = CellAverageNonLocalStopping(Density(), z, v, stopping_);
    // The least dense line along <110>.
    const Vector3 axis = Normalized(Vector3{1.0, 1.0, 0.0});
    const double period = 5.431 * std::sqrt(0.5);
    const Vector3 channel = LeastDenseLine110(Density());
    const List<Vector3> nearby;
    const double length = 10 * period;
    const double channeled =
        Density().PathElectronicLoss(z, mass, channel, axis, energy, energy, length, 0, stopping_, nearby) /
        length;
    EXPECT_LT(channeled, 0.75 * random);

    // The same ratio as the model's own values, which the cached file keeps.
    STP model;
    model.Bind(dir_.path().string() + "/", 2, 0, log_);
    model.SetCurrentLayer(0, 1.85);
    const double model_random = CellAverageNonLocalStopping(Density(), z, v, model);
    EXPECT_NEAR(random / model_random, kappa, 1e-3 * kappa);
    const double model_channeled =
        Density().PathElectronicLoss(z, mass, channel, axis, energy, energy, length, 0, model, nearby) / length;
    EXPECT_NEAR(channeled / random, model_channeled / model_random, 0.01);
}

// A table freed at the end of a dose step is scaled again when the next step
// builds it; a layer with an element no measured curve covers, and an ion
// without one, keep the model's values, and the run is told.
TEST_F(ScaledSilicon, RebuiltTablesAreScaledAndUncoveredOnesAreNot) {
    const double v = SpeedAu(50000.0, 30.974);
    const double before = stopping_.Stopping(v, 15.0, 2.0);
    stopping_.Release();
    EXPECT_DOUBLE_EQ(stopping_.Stopping(v, 15.0, 2.0), before);
    EXPECT_NE(scale_.At(stopping_, 15.0, v), 1.0);
    EXPECT_NE(log_.str().find("# Electronic stopping of Z = 15 in layer 1: scaled to its measured random "
                              "stopping, factor "),
              std::string::npos)
        << log_.str();

    // Gold has no curve in silicon.
    EXPECT_EQ(scale_.At(stopping_, 79.0, 0.1), 1.0);
    EXPECT_NE(log_.str().find("Electronic stopping of Z = 79 in layer 1: no measured random stopping in Z = 14"),
              std::string::npos)
        << log_.str();

    // Titanium silicide: no curve for titanium.
    stopping_.Release();
    Configure({{14.0, 0.0403, 0, 28.086}, {22.0, 0.0202, 0, 47.867}});
    STP model;
    model.Bind(dir_.path().string() + "/", 2, 0, log_);
    model.SetCurrentLayer(0, 1.85);
    EXPECT_EQ(scale_.At(stopping_, 15.0, v), 1.0);
    EXPECT_DOUBLE_EQ(stopping_.Stopping(v, 15.0, 2.0), model.Stopping(v, 15.0, 2.0));
    EXPECT_NE(log_.str().find("no measured random stopping in Z = 22"), std::string::npos);
}

}  // namespace
}  // namespace quarnix
