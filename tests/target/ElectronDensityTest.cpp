// Electron-density tables: the periodic 3D table, its files, the radial
// tables, the superposition and the electronic loss along a path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "target/Crystal.h"
#include "target/EDT.h"
#include "target/LayerStack.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Prefix(const TempDir& dir) { return dir.path().string() + "/"; }

/// A 4 x 5 x 6 table over a 2 x 2.5 x 3 Å box holding 1 + i + 10 j + 100 k.
EDT LinearTable() {
    EDT edt;
    edt.Allocate(2.0, 2.5, 3.0, 4, 5, 6);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 6; ++k) edt.SetValue(i, j, k, 1.0 + i + 10.0 * j + 100.0 * k);
    return edt;
}

/// The value of the linear table at a point, from its grid coordinates.
double LinearAt(double x, double y, double z) {
    return 1.0 + (x + 1.0) * 4 / 2.0 + 10.0 * (y + 1.25) * 5 / 2.5 + 100.0 * (z + 1.5) * 6 / 3.0;
}

TEST(EDT, DensityIsPeriodicTrilinear) {
    const EDT edt = LinearTable();
    // Inside the grid: exact for a linear field.
    EXPECT_NEAR(edt.Density(-0.3, 0.2, 0.1), LinearAt(-0.3, 0.2, 0.1), 1e-9);
    EXPECT_EQ(edt.Density(-1.0, -1.25, -1.5), 1.0);  // grid point (0, 0, 0)
    // Periodic: a whole box away reads the same (up to the fold's rounding).
    EXPECT_NEAR(edt.Density(-0.3 + 2.0, 0.2 - 5.0, 0.1 + 30.0), edt.Density(-0.3, 0.2, 0.1), 1e-9);
    EXPECT_NEAR(edt.Density(-0.3 - 4.0, 0.2, 0.1), edt.Density(-0.3, 0.2, 0.1), 1e-9);
    // A point on a box face folds to the opposite face: the first grid plane.
    EXPECT_EQ(edt.Density(1.0, -1.25, -1.5), 1.0);
    EXPECT_EQ(edt.Density(1.0, 1.25, 1.5), 1.0);
    // The last interval of an axis extrapolates from the last two planes
    // instead of wrapping around to the first.
    EXPECT_NEAR(edt.Density(0.75, -1.25, -1.5), LinearAt(0.75, -1.25, -1.5), 1e-9);
    EXPECT_NEAR(edt.Density(0.75, -1.25, -1.5), 4.5, 1e-12);
}

TEST(EDT, EmptyCornersTakeTheLargestAndTheFloorIs1e10) {
    EDT edt;
    edt.Allocate(1.0, 1.0, 1.0, 2, 2, 2);
    EXPECT_EQ(edt.Density(0.1, 0.2, 0.3), 1e-10);  // all corners 0
    edt.SetValue(1, 1, 1, 4.0);
    edt.SetValue(0, 0, 0, 2.0);
    // The six empty corners read 4.0: only corner (0,0,0) differs.
    const double wx = 0.3, wy = 0.4, wz = 0.6;  // the point's weights
    const double got = edt.Density(-0.5 + 0.5 * wx, -0.5 + 0.5 * wy, -0.5 + 0.5 * wz);  // spacing 0.5 Å
    EXPECT_NEAR(got, 4.0 - 2.0 * (1 - wx) * (1 - wy) * (1 - wz), 1e-12);
    // A negative result (extrapolation below zero) also gives the floor.
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            edt.SetValue(0, j, k, 1.0);
            edt.SetValue(1, j, k, 1e-3);
        }
    EXPECT_EQ(edt.Density(0.45, 0.45, 0.45), 1e-10);  // last interval: w = 1.9
    // A table not read or built reads the floor everywhere.
    EXPECT_EQ(EDT().Density(0.0, 0.0, 0.0), 1e-10);
}

std::string TextTable(double value0) {
    std::string text = "free text\nmore text\n2.0 2 3.0 3 4.0 2 trailing words\n";
    for (int n = 0; n < 12; ++n) text += std::to_string(value0 + n) + (n % 5 == 4 ? "\n" : " ");
    return text;
}

TEST(EDT, TextTableIsCachedInBinaryAndReadBackBitForBit) {
    TempDir dir;
    dir.Write("T", TextTable(0.125) + "1e-3 junk");  // the 12 values, then extra words
    std::ostringstream log;
    EDT text;
    ASSERT_EQ(text.ReadTable3D(Prefix(dir), "T", 1, log), 0);
    const std::string path = Prefix(dir) + "T";
    EXPECT_EQ(log.str(), "# 3D ASCII density table read\n\t(" + path + ")\n# Binary 3D density table written (" +
                             path + ".lit)\n");
    EXPECT_EQ(text.Value(1, 2, 1), 0.125 + 11);
    EXPECT_EQ(text.Value(0, 1, 0), 0.125 + 2);

    // The binary form: 301-byte header, then the 12 doubles.
    const std::string bytes = test::ReadFile(path + ".lit");
    ASSERT_EQ(bytes.size(), 301u + 96u);
    const std::string expected_text = " EDT File ( " + path +
                                      ".lit ) \n  LADO (A)   N_POINTS\n 2.000000 2\n 3.000000 3\n 4.000000 2 ";
    EXPECT_EQ(bytes.substr(0, expected_text.size()), expected_text);
    EXPECT_EQ(bytes[expected_text.size()], '\0');
    EXPECT_EQ(bytes.find_first_not_of(' ', expected_text.size() + 1), 300u);
    EXPECT_EQ(bytes[300], '\n');

    // A ".lit" file is read first, and the text file is then never used:
    // replace the text by something else and the binary values still come.
    dir.Write("T", TextTable(7.0));
    log.str("");
    EDT binary;
    ASSERT_EQ(binary.ReadTable3D(Prefix(dir), "T", 1, log), 0);
    EXPECT_EQ(log.str(), "# 3D binary density table read\n#\t(" + path + ".lit) 96/96\n");
    EXPECT_EQ(binary.Counts(), text.Counts());
    EXPECT_EQ(binary.Sides(), text.Sides());
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 2; ++k) EXPECT_EQ(binary.Value(i, j, k), text.Value(i, j, k));

    // Without the save flag no binary file is written.
    fs::remove(path + ".lit");
    EDT unsaved;
    ASSERT_EQ(unsaved.ReadTable3D(Prefix(dir), "T", 0, log), 0);
    EXPECT_FALSE(fs::exists(path + ".lit"));
}

TEST(EDT, MissingAndTruncatedFiles) {
    TempDir dir;
    std::ostringstream log;
    EDT edt;
    EXPECT_EQ(edt.ReadTable3D(Prefix(dir), "Nothing", 1, log), 1);
    EXPECT_EQ(log.str(), "");  // no table yet: the caller builds it, nothing is wrong

    // A binary cache shorter than its header announces is passed over with a
    // warning: here no text form exists, so the caller builds the table.
    dir.Write("T", TextTable(0.5));
    ASSERT_EQ(edt.ReadTable3D(Prefix(dir), "T", 1, log), 0);
    fs::remove(dir.path() / "T");
    fs::resize_file(dir.path() / "T.lit", 301 + 40);
    log.str("");
    EDT short_cache;
    EXPECT_EQ(short_cache.ReadTable3D(Prefix(dir), "T", 1, log), 1);
    EXPECT_EQ(log.str(), "# Warning: EDT::ReadTable3D, " + Prefix(dir) +
                             "T.lit holds 40 of 96 bytes; the file is passed over\n");
    EXPECT_TRUE(short_cache.Empty());

    try {
        edt.SaveBinTable3D(Prefix(dir) + "no/such/dir/T", log);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        EXPECT_EQ(e.message(), "# Error: EDT::SaveBinTable3D, cannot write " + Prefix(dir) +
                                   "no/such/dir/T.lit (No such file or directory)\n");
    }
}

std::string RadialText(int pairs, double scale = 1.0) {
    std::ostringstream text;
    text.precision(17);
    for (int n = 0; n < pairs; ++n) text << 0.01 * n << " " << scale * std::exp(-2.0 * 0.01 * n) << "\n";
    return text.str();
}

/// The radial table of a free atom of `Z` electrons: ρ = Z α³/(8π) e^(-α r)
/// with α = 40 Å⁻¹, at r = 0.01·n Å for `pairs` pairs; ∫4πr²ρ dr = Z.
std::string AtomText(int Z, int pairs) {
    constexpr double alpha = 40.0;
    std::ostringstream text;
    text.precision(17);
    for (int n = 0; n < pairs; ++n)
        text << 0.01 * n << " " << Z * alpha * alpha * alpha / (8.0 * std::numbers::pi) * std::exp(-alpha * 0.01 * n) << "\n";
    return text.str();
}

TEST(EDT1D, ReadsAtMost2000PairsAndInterpolatesLogLinearly) {
    TempDir dir;
    dir.Write("N14.den", RadialText(2500));
    std::ostringstream log;
    EDT1D table;
    table.ReadTable(Prefix(dir), "N14.den", log);
    EXPECT_EQ(log.str(), "(" + Prefix(dir) + "N14.den) ND = 1999\n");
    EXPECT_EQ(table.lastIndex, 1999);
    EXPECT_EQ(table.Interpolate(0.0), 0.0);  // not the central density
    EXPECT_EQ(table.Interpolate(-1.0), 0.0);
    // ln ρ = -2r is linear: exact between pairs, below radius[1] and beyond the last.
    for (double r : {0.005, 0.0137, 3.3333, 19.99, 25.0})
        EXPECT_NEAR(table.Interpolate(r), std::exp(-2.0 * r), 1e-12 * std::exp(-2.0 * r)) << r;
}

TEST(EDT1D, ShortOrMissingTablesEndTheRun) {
    TempDir dir;
    // The third line's zero density ends the table after two pairs.
    dir.Write("two.den", "0 1\n0.1 0.9\n0.2 0\n0.3 0.5\n0.4 0.4\n");
    dir.Write("neg.den", "0 1\n0.1 0.9\n0.2 0.8\n-0.3 0.5\n0.4 0.4\n");  // three pairs
    dir.Write("four.den", "0 1\n0.1 0.9\n0.2 0.8\n0.3 0.5\n");
    struct Case {
        const char* name;
        int last_index;
    };
    for (const Case& c : {Case{"two.den", 1}, Case{"neg.den", 2}}) {
        std::ostringstream log;
        EDT1D table;
        try {
            table.ReadTable(Prefix(dir), c.name, log);
            FAIL() << c.name;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
            EXPECT_EQ(e.message(), "# Error: EDT1D::ReadTable, File (1D) holds fewer than four pairs: " +
                                       Prefix(dir) + c.name + "\n");
        }
        EXPECT_EQ(table.lastIndex, c.last_index);
        EXPECT_EQ(log.str(), "(" + Prefix(dir) + c.name + ") ND = " + std::to_string(c.last_index) + "\n");
    }
    EDT1D four;
    std::ostringstream log;
    four.ReadTable(Prefix(dir), "four.den", log);
    EXPECT_EQ(four.lastIndex, 3);
    EXPECT_GT(four.Interpolate(0.01), 0.0);  // below radius[1]: extrapolated
    EXPECT_GT(four.Interpolate(9.0), 0.0);

    try {
        four.ReadTable(Prefix(dir), "N99.den", log);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
        EXPECT_EQ(e.message(), "# Error: EDT1D::ReadTable, File (1D) not found: " + Prefix(dir) + "N99.den\n");
    }
}

/// A crystal whose working sites are just `sites` (cell 5.431 Å on each side).
Crystal CrystalWithSites(const std::vector<Site>& sites) {
    Crystal crystal;
    crystal.SiteList.Clear();
    for (const Site& site : sites) crystal.SiteList.Add(site);
    return crystal;
}

TEST(EDT, SuperpositionOnTheFull112Grid) {
    TempDir dir;
    dir.Write("a.den", RadialText(50, 3.0));
    dir.Write("b.den", RadialText(60, 0.5));
    RadialTableSet radial;
    std::ostringstream log;
    radial[1].ReadTable(Prefix(dir), "a.den", log);
    radial[2].ReadTable(Prefix(dir), "b.den", log);
    // A pure site of element 1 at the centre and a mixed site (1/4 of
    // element 1, 3/4 of element 2) off-centre.
    const Site pure(1, 0, 0.0, 0.0, 0.0, 1, 1.0);
    const Site mixed(1, 1, 1.0, -0.5, 2.0, 2, 0.25);
    const Crystal crystal = CrystalWithSites({pure, mixed});

    log.str("");
    EDT edt;
    edt.CreateIADS(crystal, Prefix(dir), "EDT_test", radial, log);
    EXPECT_EQ(edt.Counts(), (std::array<std::int32_t, 3>{112, 112, 112}));
    EXPECT_EQ(edt.Sides(), (std::array<double, 3>{5.431, 5.431, 5.431}));
    const double a = 5.431;
    for (const auto& [i, j, k] : std::vector<std::array<int, 3>>{{0, 0, 0}, {56, 56, 56}, {3, 70, 111}}) {
        const Vector3 point{-a / 2 + i * a / 112, -a / 2 + j * a / 112, -a / 2 + k * a / 112};
        const double r1 = Length(point - pure.position), r2 = Length(point - mixed.position);
        const double expected =
            radial[1].Interpolate(r1) +
            (0.25 * radial[1].Interpolate(r2) + 0.75 * radial[2].Interpolate(r2));
        EXPECT_EQ(edt.Value(i, j, k), expected) << i << " " << j << " " << k;
    }
    // Grid point (56, 56, 56) is the pure site itself: r = 0 adds nothing.
    EXPECT_EQ(edt.Value(56, 56, 56), 0.25 * radial[1].Interpolate(Length(mixed.position)) +
                                         0.75 * radial[2].Interpolate(Length(mixed.position)));

    // The per-plane countdown, the time, then the binary cache.
    const std::string text = log.str();
    EXPECT_EQ(text.rfind("     112\b\b\b\b\b\b\b\b\b     111\b\b\b\b\b\b\b\b\b", 0), 0u);
    EXPECT_NE(text.find("       1\b\b\b\b\b\b\b\b\b# "), std::string::npos);
    EXPECT_NE(text.find(" seconds\n# Binary 3D density table written (" + Prefix(dir) + "EDT_test.lit)\n"),
              std::string::npos);
    EXPECT_EQ(fs::file_size(dir.path() / "EDT_test.lit"), 301u + 8u * 112 * 112 * 112);

    EDT again;
    ASSERT_EQ(again.ReadTable3D(Prefix(dir), "EDT_test", 1, log), 0);
    for (int i = 0; i < 112; i += 37)
        for (int j = 0; j < 112; j += 11)
            for (int k = 0; k < 112; ++k) ASSERT_EQ(again.Value(i, j, k), edt.Value(i, j, k));
}

// --- Electronic loss along a path ------------------------------------------------

struct Sample {
    double v, Z1, rs;
};

TEST(EDT, PathLossSamplesThirtyPoints) {
    const EDT edt = LinearTable();
    List<Vector3> nearby;
    nearby.Add(Vector3{0.2, 0.6, 0.2});  // 0.5 Å from the path
    const double M1 = 11.0, E0 = 500.0, L = 1.5, S = 2.0;
    const Vector3 start{-0.9, 0.1, 0.2}, direction{1, 0, 0};
    std::vector<Sample> samples;
    auto record = [&samples, S](double v, double Z1, double rs) {
        samples.push_back({v, Z1, rs});
        return S;
    };
    // Free flight (Z2 = 0): the nearby atoms play no part.
    const double loss = edt.PathElectronicLossWith(record, 5.0, M1, start, direction, E0, E0, L, 0, nearby);
    ASSERT_EQ(samples.size(), 30u);
    EXPECT_EQ(loss, L / 30 * (30 * S));
    const double vf = std::sqrt(4.0028650643040303e-05 / M1);
    EXPECT_EQ(samples[0].v, std::sqrt(E0) * vf);  // the first sample at E0 exactly
    Vector3 x = start;
    for (int n = 0; n < 30; ++n) {
        // The loss already taken is n·S eV/Å over sub-steps of L/30 Å.
        EXPECT_NEAR(samples[static_cast<std::size_t>(n)].v, std::sqrt(E0 - n * S * (L / 30)) * vf, 1e-12)
            << n;
        const double rs = std::cbrt(0.23873241460667102 / edt.Density(x)) * 1e-10 * 18897259885.789234;
        EXPECT_EQ(samples[static_cast<std::size_t>(n)].rs, rs) << n;  // at start + n·h
        x += direction * (L / 30);
    }

    // A collision partner's field lowers the kinetic energy near the atom.
    std::vector<Sample> free_samples = samples;
    samples.clear();
    edt.PathElectronicLossWith(record, 5.0, M1, start, direction, E0, E0, L, 14, nearby);
    ASSERT_EQ(samples.size(), 30u);
    // Only within 4.99 screening lengths (0.71 Å here) of the atom.
    int lowered = 0;
    for (std::size_t n = 0; n < 30; ++n) {
        EXPECT_LE(samples[n].v, free_samples[n].v);
        if (samples[n].v < free_samples[n].v) ++lowered;
    }
    EXPECT_GT(lowered, 0);
    EXPECT_LT(lowered, 30);

    // Below zero kinetic energy the stopping is not asked and counts 0:
    // with 40 eV/Å over sub-steps of 0.05 Å each sample takes 2 eV, so from
    // 3 eV only the samples at 3 and 1 eV are evaluated.  An empty path
    // costs nothing.
    samples.clear();
    auto steep = [&samples](double v, double Z1, double rs) {
        samples.push_back({v, Z1, rs});
        return 40.0;
    };
    EXPECT_EQ(edt.PathElectronicLossWith(steep, 5.0, M1, start, direction, 3.0, 3.0, L, 0, nearby),
              L / 30 * (2 * 40.0));
    EXPECT_EQ(samples.size(), 2u);
    samples.clear();
    EXPECT_EQ(edt.PathElectronicLossWith(record, 5.0, M1, start, direction, E0, E0, 0.0, 0, nearby), 0.0);
    EXPECT_TRUE(samples.empty());
}

// The potential energy on a path sums the screened field of every nearby atom
// within the screening table's reach (4.99 screening lengths) of a sample
// point, atoms just inside that reach of the path between two samples or
// beyond its ends included.  Read back from the kinetic energies with no
// stopping, for the 30 samples and for the fast engine's single point.
TEST(EDT, PathPotentialCountsEveryAtomWithinReach) {
    const EDT edt = LinearTable();
    // A high energy keeps every sample's kinetic energy positive however
    // close an atom lies.
    const double Z1 = 5.0, M1 = 11.0, E0 = 1e7, L = 1.5;
    const int z2 = 14;
    const double a = ScreeningLength(5, z2);
    const double reach = 4.99 * a;
    const Vector3 start{-0.9, 0.1, 0.2}, direction{0.6, 0.8, 0.0}, side{0.0, 0.0, 1.0};
    const double h = L / 30;
    auto point = [&](int n) { return start + direction * (h * n); };
    List<Vector3> nearby;
    // Just inside the reach of the segment between samples 14 and 15, beyond
    // either end, and just outside it; then atoms scattered around the path.
    nearby.Add(point(14) + direction * (0.5 * h) + side * (0.998 * reach));
    nearby.Add(point(0) - direction * (0.999 * reach));
    nearby.Add(point(29) + direction * (0.6 * reach) + side * (0.79 * reach));
    nearby.Add(point(7) + side * (1.001 * reach));
    std::uint64_t state = 99;
    auto uniform = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (int k = 0; k < 40; ++k)
        nearby.Add(point(0) + Vector3{(uniform() - 0.3) * 2.0, (uniform() - 0.3) * 2.0, (uniform() - 0.5) * 1.5});

    // What each point must see: the screened Coulomb sum, term by term.
    const std::array<double, 999>& phi = PathScreeningTable();
    auto expected_potential = [&](const Vector3& at) {
        double sum = 0.0;
        for (const Vector3& atom : nearby) {
            const double r = Length(atom - at);
            const double q = 200.0 * r / a;
            if (q < 998.0) {
                const int k = static_cast<int>(q);
                sum += (phi[static_cast<std::size_t>(k)] +
                        (q - k) * (phi[static_cast<std::size_t>(k) + 1] - phi[static_cast<std::size_t>(k)])) /
                       r;
            }
        }
        return Z1 * z2 * 1.60217733e-19 * 9e19 * sum;
    };
    const double vf = std::sqrt(4.0028650643040303e-05 / M1);
    std::vector<double> kinetic;
    auto no_stopping = [&kinetic, vf](double v, double, double) {
        kinetic.push_back((v / vf) * (v / vf));
        return 0.0;
    };
    edt.PathElectronicLossWith(no_stopping, Z1, M1, start, direction, E0, E0, L, z2, nearby);
    ASSERT_EQ(kinetic.size(), 30u);
    int inside = 0;
    for (int n = 0; n < 30; ++n) {
        const double expected = expected_potential(point(n));
        if (expected > 0.0) ++inside;
        EXPECT_NEAR(E0 - kinetic[static_cast<std::size_t>(n)], expected, 1e-6 + 1e-9 * expected) << n;
    }
    EXPECT_GT(inside, 0);

    // The fast engine: the point its draw chooses, from the same draw
    // without a partner (the energy rises 1 eV a sample, so the kinetic
    // energy names the point); a path it does not evaluate asks nothing.
    FastRandom rng;
    rng.Seed(7);
    int evaluated = 0;
    for (int trial = 0; trial < 200; ++trial) {
        FastRandom again = rng;
        kinetic.clear();
        edt.SampledPathElectronicLossWith(no_stopping, Z1, M1, start, direction, E0, E0 + 30.0, L, 0,
                                          nearby, again);
        edt.SampledPathElectronicLossWith(no_stopping, Z1, M1, start, direction, E0, E0 + 30.0, L, z2,
                                          nearby, rng);
        if (kinetic.empty()) continue;
        ASSERT_EQ(kinetic.size(), 2u);
        ++evaluated;
        const int n = static_cast<int>(std::lround(kinetic[0] - E0));
        ASSERT_TRUE(n >= 0 && n < 30) << kinetic[0];
        const double expected = expected_potential(point(n));
        EXPECT_NEAR(kinetic[0] - kinetic[1], expected, 1e-6 + 1e-9 * expected) << n;
    }
    EXPECT_GT(evaluated, 50);
}

// The chain of kinetic energies worked out by hand.  A path of 3 Å (sub-steps
// h = 0.1 Å) from 1000 eV to 970 eV, with a stopping of 10 eV/Å below 990 eV
// and 20 eV/Å above: sample n sits at 1000 - n eV on the interpolation, less
// h times the stopping values already taken:
//   n = 0: 1000                           -> 20
//   n = 1: 1000 - 1 - 0.1·20  =  997      -> 20
//   n = 2: 1000 - 2 - 0.1·40  =  994      -> 20
//   n = 3: 1000 - 3 - 0.1·60  =  991      -> 20
//   n = 4: 1000 - 4 - 0.1·80  =  988      -> 10
//   n = 5: 1000 - 5 - 0.1·90  =  986      -> 10, and each later sample 2 eV lower.
// The path loses h·(4·20 + 26·10) = 34 eV.  The energy change enters in eV
// (n/30 of it), with the sign of e1 - e0: a path that gains energy gives
// higher kinetic energies than one that loses it.
TEST(EDT, PathLossEnergyChainByHand) {
    const EDT edt = LinearTable();
    const List<Vector3> nearby;
    const double M1 = 11.0;
    const double vf = std::sqrt(4.0028650643040303e-05 / M1);
    std::vector<double> energies;
    auto two_level = [&energies, vf](double v, double, double) {
        const double kinetic = (v / vf) * (v / vf);
        energies.push_back(kinetic);
        return kinetic > 990.0 ? 20.0 : 10.0;
    };
    const Vector3 start{0.1, 0.2, 0.3}, direction{0, 1, 0};
    const double loss =
        edt.PathElectronicLossWith(two_level, 5.0, M1, start, direction, 1000.0, 970.0, 3.0, 0, nearby);
    ASSERT_EQ(energies.size(), 30u);
    const double expected_first[] = {1000.0, 997.0, 994.0, 991.0, 988.0, 986.0};
    for (std::size_t n = 0; n < 6; ++n) EXPECT_NEAR(energies[n], expected_first[n], 1e-9) << n;
    EXPECT_NEAR(energies[29], 986.0 - 24 * 2.0, 1e-9);
    EXPECT_NEAR(loss, 34.0, 1e-12);

    // Gaining energy along the path (e1 > e0) raises the later samples.
    energies.clear();
    edt.PathElectronicLossWith(two_level, 5.0, M1, start, direction, 1000.0, 1030.0, 3.0, 0, nearby);
    ASSERT_EQ(energies.size(), 30u);
    EXPECT_NEAR(energies[1], 1000.0 + 1.0 - 0.1 * 20.0, 1e-9);
    EXPECT_NEAR(energies[5], 1000.0 + 5.0 - 0.1 * (5 * 20.0), 1e-9);
}

/// The fold and the trilinear interpolation written out plainly, one axis
/// and one point at a time: what the table's own (paired, vectorised) code
/// must reproduce to the last bit.
double ReferenceDensity(const EDT& edt, const Vector3& point) {
    int g[3];
    double w[3];
    const double c[3] = {point.x, point.y, point.z};
    for (int a = 0; a < 3; ++a) {
        const double side = edt.Sides()[static_cast<std::size_t>(a)];
        const int n = edt.Counts()[static_cast<std::size_t>(a)];
        const double f = c[a] + 0.5 * side;
        const double q = f / side;
        double m;
        if (q >= 0.0 && q < 1.0) {
            m = side * q;
        } else {
            m = f >= 0.0 ? side * (q - std::trunc(q)) : side - side * (std::trunc(q) - q);
        }
        const double d = (m - 0.5 * side) * n / side;
        double u = d + n / 2;
        u = u >= 0.0 ? u : 0.0;
        u = u < n ? u : n;
        g[a] = std::min(static_cast<int>(u), n - 2);
        w[a] = d + 0.5 * n - g[a];
    }
    double corner[8];
    double top = 0.0;
    for (int n = 0; n < 8; ++n) {
        corner[n] = edt.Value(g[0] + (n >> 2), g[1] + ((n >> 1) & 1), g[2] + (n & 1));
        top = n == 0 || corner[n] > top ? corner[n] : top;
    }
    for (double& value : corner) value = value > 1e-10 ? value : top;
    const double y00 = corner[0] + w[0] * (corner[4] - corner[0]);
    const double y01 = corner[1] + w[0] * (corner[5] - corner[1]);
    const double y10 = corner[2] + w[0] * (corner[6] - corner[2]);
    const double y11 = corner[3] + w[0] * (corner[7] - corner[3]);
    const double z0 = y00 + w[1] * (y10 - y00);
    const double z1 = y01 + w[1] * (y11 - y01);
    const double result = z0 + w[2] * (z1 - z0);
    return result > 0.0 ? result : 1e-10;
}

// Single queries and the 30 samples of a path (located two at a time) must
// give the plain computation's density to the last bit, wherever the points
// lie: inside the box, in periodic images on either side, across box edges,
// and so far out that the fold cannot go through 32-bit integers.  Single
// queries are checked with the 256-bit arithmetic (where the processor has
// it) and without.
class DensityBits : public ::testing::TestWithParam<bool> {};

TEST_P(DensityBits, MatchThePlainComputationEverywhere) {
    EDT edt = LinearTable();
    edt.UseWideArithmetic(GetParam());
    if (GetParam() && !edt.WideArithmetic()) GTEST_SKIP() << "no AVX2 on this processor";
    edt.SetValue(1, 2, 3, 0.0);  // a corner without density
    const List<Vector3> nearby;
    const Vector3 starts[] = {{-0.9, 0.1, 0.2},   {37.3, -12.9, 5.5},  {-41.7, 3.3, -88.1},
                              {0.0, 0.0, 0.0},     {1e10, -3e9, 7e8},   {-2.5e12, 1.1, 4e15},
                              {5e9, 5e9, -5e9},    {-1e9, 2e10, 0.3}};
    const Vector3 direction = Normalized(Vector3{0.8, -0.5, 0.33});
    for (const Vector3& start : starts) {
        std::vector<double> radii;
        auto record = [&radii](double, double, double rs) {
            radii.push_back(rs);
            return 1.0;
        };
        edt.PathElectronicLossWith(record, 5.0, 11.0, start, direction, 500.0, 500.0, 7.0, 0, nearby);
        ASSERT_EQ(radii.size(), 30u);
        Vector3 x = start;
        for (std::size_t n = 0; n < 30; ++n) {
            const double expected = ReferenceDensity(edt, x);
            EXPECT_EQ(edt.Density(x), expected) << start.x << " sample " << n;
            const double rs = std::cbrt(0.23873241460667102 / expected) * 1e-10 * 18897259885.789234;
            EXPECT_EQ(radii[n], rs) << start.x << " sample " << n;
            x += direction * (7.0 / 30);
        }
    }
    // Box faces and grid planes, signed zeros, the largest doubles, infinities
    // and NaN, on every axis.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0,  -0.0, 1.0,   -1.0, 1.25,  -1.25, 1.5,    -1.5,   0.5,
                               -0.5, 3.0,  -3.0,  1e-300, -1e-300, 2147483648.0, -4503599627370497.0,
                               1.7976931348623157e308, -1.7976931348623157e308, inf, -inf, nan};
    for (double a : specials)
        for (double b : {0.3, -0.0, 1e300, nan})
            for (const Vector3& p : {Vector3{a, b, 0.7}, Vector3{b, a, -0.7}, Vector3{0.2, b, a}}) {
                const double expected = ReferenceDensity(edt, p);
                const double got = edt.Density(p);
                EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected)))
                    << p.x << " " << p.y << " " << p.z << ": " << got << " vs " << expected;
            }
    // A spread of random points near and far.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> exponent(-3.0, 12.0);
    std::uniform_int_distribution<int> sign(0, 1);
    auto coordinate = [&] { return (sign(rng) ? -1.0 : 1.0) * std::pow(10.0, exponent(rng)); };
    std::vector<Vector3> batch;
    for (int n = 0; n < 20000; ++n) {
        const Vector3 p{coordinate(), coordinate(), coordinate()};
        ASSERT_EQ(edt.Density(p), ReferenceDensity(edt, p)) << p.x << " " << p.y << " " << p.z;
        batch.push_back(p);
    }
    // The same points looked up together, in batches of every length.
    std::vector<double> together(batch.size());
    edt.Densities(batch.data(), static_cast<int>(batch.size()), together.data());
    for (std::size_t n = 0; n < batch.size(); ++n)
        ASSERT_EQ(together[n], edt.Density(batch[n])) << n;
    for (int count = 0; count <= 70; ++count) {
        std::vector<double> some(static_cast<std::size_t>(count) + 1, -1.0);
        edt.Densities(batch.data() + 100, count, some.data());
        for (int n = 0; n < count; ++n) ASSERT_EQ(some[static_cast<std::size_t>(n)], together[100 + static_cast<std::size_t>(n)]);
        EXPECT_EQ(some.back(), -1.0) << count;  // nothing written past the end
    }
}

INSTANTIATE_TEST_SUITE_P(EDT, DensityBits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wide" : "Portable"; });

TEST(EDT, PathScreeningIsTheUniversalFunction) {
    const auto& phi = PathScreeningTable();
    EXPECT_NEAR(phi[0], 1.0, 1e-12);
    // φ(1) of the universal screening (0.18179 e^-3.2 + 0.50986 e^-0.9423 + ...).
    EXPECT_NEAR(phi[200], 0.18179 * std::exp(-3.2) + 0.50986 * std::exp(-0.9423) +
                              0.28018 * std::exp(-0.4029) + 0.02817 * std::exp(-0.2016),
                1e-15);
    for (std::size_t i = 1; i < phi.size(); ++i) ASSERT_LT(phi[i], phi[i - 1]);
}

// --- The target's density tables ----------------------------------------------------

List<AtomRecord> Atoms() {
    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("B", 11.0, 5, 519.0));
    atoms.Add(AtomRecord("Si", 28.086, 14, 519.0));
    return atoms;
}

/// A one-site layer of element 2 (primitive cubic, 2 Å) whose crystal keeps
/// a single working site with a small interaction radius: cheap to superpose.
struct SmallLayer {
    LayerStack stack;
    LayerRecord layer;
    SmallLayer() {
        stack.blockFactor = 1.5;
        stack.interactionRadius = 0.1;
        stack.defaultFreePath = 0.1;
        layer.Reset();
        BasisAtom atom;
        atom.element1 = atom.element2 = 2;
        atom.fraction1 = 1.0;
        atom.basisType = 1;
        layer.basis.Add(atom);
        layer.latticeParameter = {2.0, 2.0, 2.0};
        layer.edtFile = "EDT_Si";
    }
    Crystal Build() const {
        Crystal crystal(stack.blockFactor, stack.interactionRadius, stack.defaultFreePath, 0.0);
        for (const BasisAtom& atom : layer.basis)
            crystal.MakeIt1(atom.position, atom.basisType, atom.element1, atom.element2, atom.fraction1);
        crystal.BuildCell(layer.latticeParameter, layer.angles);
        for (const BasisAtom& atom : layer.basis) crystal.MakeNeighbors(atom.position);
        crystal.SetParameters(stack.blockFactor, stack.interactionRadius, layer.latticeParameter,
                              stack.defaultFreePath, 0.0);
        return crystal;
    }
};

TEST(PrepareElectronDensity, BuildsAMissingTableThenReadsItsCache) {
    TempDir dir;
    dir.Write("N14.den", AtomText(14, 80));
    SmallLayer small;
    const ElementCounts counts = CountElements(small.layer);
    Crystal crystal = small.Build();
    ASSERT_EQ(crystal.SiteList.Count(), 1);

    std::ostringstream err;
    PrepareElectronDensity(crystal, small.layer, 1, Atoms(), counts, true, Prefix(dir), err);
    ASSERT_TRUE(crystal.Edt);
    EXPECT_EQ(crystal.Edt->Counts()[0], 112);
    const std::string p = Prefix(dir);
    std::string text = err.str();
    EXPECT_EQ(text.rfind("# Reading (N14.den) (" + p + "N14.den) ND = 79\n"
                         "# Creating Isolate Atom Density Superposition in EDT_Si\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with("# Binary 3D density table written (" + p + "EDT_Si.lit)\n"));

    // A copy of the crystal shares the table.
    const Crystal copy = crystal;
    EXPECT_EQ(copy.Edt.get(), crystal.Edt.get());

    // The next build reads the cache.
    Crystal second = small.Build();
    err.str("");
    PrepareElectronDensity(second, small.layer, 1, Atoms(), counts, true, p, err);
    EXPECT_EQ(err.str(), "# 3D binary density table read\n#\t(" + p + "EDT_Si.lit) 11239424/11239424\n");
    EXPECT_EQ(second.Edt->Value(5, 6, 7), crystal.Edt->Value(5, 6, 7));

    // EDTCreate rebuilds even though the cache exists.
    small.layer.edtCreate = 1;
    err.str("");
    PrepareElectronDensity(second, small.layer, 1, Atoms(), counts, true, p, err);
    text = err.str();
    EXPECT_EQ(text.rfind("# Reading (N14.den) (" + p + "N14.den) ND = 79\n# Creating IADS in EDT_Si\n", 0), 0u)
        << text;

    // Without tables to load and no EDTCreate, the crystal gets an empty table.
    small.layer.edtCreate = 0;
    err.str("");
    PrepareElectronDensity(second, small.layer, 1, Atoms(), counts, false, p, err);
    EXPECT_TRUE(second.Edt->Empty());
    EXPECT_EQ(err.str(), "");
}

// A radial table that is missing, unusable or not the element's own ends the
// run before any crystal table is built from it, naming the file.
TEST(PrepareElectronDensity, BadRadialTableEndsTheRun) {
    const std::string silicon = test::ReadFile(test::SourcePath("data/density/N14.den"));
    std::vector<std::string> lines;
    for (std::istringstream in(silicon); std::getline(in, lines.emplace_back());) {}
    lines.pop_back();
    ASSERT_GT(lines.size(), 100u);
    auto join = [](const std::vector<std::string>& part) {
        std::string text;
        for (const std::string& line : part) text += line + "\n";
        return text;
    };
    std::vector<std::string> with_nan = lines, swapped = lines, scaled;
    with_nan[40] = "1.0e-01 nan";
    std::swap(swapped[60], swapped[61]);
    for (const std::string& line : lines) {
        double r = 0.0, rho = 0.0;
        std::istringstream(line) >> r >> rho;
        std::ostringstream scaled_line;
        scaled_line.precision(10);
        scaled_line << r << " " << 1.05 * rho;
        scaled.push_back(scaled_line.str());
    }
    const struct {
        const char* what;
        std::string content;  // none when empty
        std::string problem;  // between "File (1D) " and ": <path>"
    } cases[] = {
        {"missing", "", "not found"},
        {"cut to half", join({lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2)}),
         "holds 9.71 electrons, not the 14 of its element (1 % allowed)"},
        {"a NaN", join(with_nan), "holds a value that is not a finite number in pair 41"},
        {"radii not increasing", join(swapped), "radii do not increase at pair 62"},
        {"5 % too dense", join(scaled), "holds 14.7 electrons, not the 14 of its element (1 % allowed)"},
        {"boron's table", test::ReadFile(test::SourcePath("data/density/N05.den")),
         "holds 5 electrons, not the 14 of its element (1 % allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.content.empty()) dir.Write("N14.den", c.content);
        SmallLayer small;
        Crystal crystal = small.Build();
        std::ostringstream err;
        try {
            PrepareElectronDensity(crystal, small.layer, 1, Atoms(), CountElements(small.layer), true,
                                   Prefix(dir), err);
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
            EXPECT_EQ(e.message(),
                      "# Error: EDT1D::ReadTable, File (1D) " + c.problem + ": " + Prefix(dir) + "N14.den\n");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "EDT_Si.lit"));
    }
}

// Every shipped free-atom table passes the checks: finite, radii increasing,
// its element's electrons within 1 %.
TEST(EDT1D, ShippedTablesHoldTheirElectrons) {
    std::ostringstream log;
    for (int Z = 1; Z <= 92; ++Z) {
        EDT1D table;
        EXPECT_NO_THROW(table.ReadAtom(test::SourcePath("data/density").string() + "/", Z, log)) << Z;
        EXPECT_NEAR(table.Electrons(), Z, 1e-4 * Z) << Z;
    }
}

// A directory whose table path does not fit the binary header is refused
// before the superposition is computed, and leaves no file behind.
TEST(PrepareElectronDensity, DirectoryTooLongForTheHeaderIsRefusedFirst) {
    TempDir base;
    const fs::path dir = base.path() / std::string(100, 'd') / std::string(100, 'e');
    fs::create_directories(dir);
    std::ofstream(dir / "N14.den") << AtomText(14, 80);
    SmallLayer small;
    Crystal crystal = small.Build();
    std::ostringstream err;
    const std::string binary_path = dir.string() + "/EDT_Si.lit";
    try {
        PrepareElectronDensity(crystal, small.layer, 1, Atoms(), CountElements(small.layer), true,
                               dir.string() + "/", err);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        // 301 bytes: 80 of fixed text and numbers for a 2 Å cell of 112 points,
        // the closing newline and the terminating zero leave 219 for the path.
        EXPECT_EQ(e.message(), "# Error: EDT::CreateIADS, the table path " + binary_path + " has " +
                                   std::to_string(binary_path.size()) +
                                   " characters, more than the 219 its header holds: choose a shorter "
                                   "EDTDIR\n");
    }
    EXPECT_EQ(err.str().find("seconds"), std::string::npos) << "nothing computed: " << err.str();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "N14.den alone";
}

// BuildTarget takes the directory from EDTDIR.
TEST(PrepareElectronDensity, BuildTargetReadsFromEDTDIR) {
    TempDir dir;
    dir.Write("N14.den", AtomText(14, 80));
    SmallLayer small;
    List<LayerRecord> layers;
    small.layer.edtFile = "Mine ";  // as the keyword reader stores it
    layers.Add(small.layer);

    const char* old = std::getenv("EDTDIR");
    const std::optional<std::string> previous = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("EDTDIR", Prefix(dir).c_str(), 1);
    std::ostringstream out, err;
    BuildTarget(small.stack, layers, Atoms(), Matrix3{}, true, false, out, err);
    if (previous) {
        ::setenv("EDTDIR", previous->c_str(), 1);
    } else {
        ::unsetenv("EDTDIR");
    }
    EXPECT_TRUE(fs::exists(dir.path() / "Mine.lit"));
    ASSERT_EQ(small.stack.CrystalList.Count(), 1);
    EXPECT_FALSE(small.stack.CrystalList.begin()->Edt->Empty());
    EXPECT_EQ(ElectronDensityDirectory(), previous.value_or("./"));
}

}  // namespace
}  // namespace quarnix
