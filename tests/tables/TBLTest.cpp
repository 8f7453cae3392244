#include "tables/TBL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "tables/TableFixtures.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

static_assert(std::endian::native == std::endian::little, "the test writes binary tables in host order");

std::string Prefix(const TempDir& dir) { return dir.path().string() + "/"; }

/// Atom list of the tests: index 1 boron (the ion), index 2 silicon.
List<AtomRecord> BoronAndSilicon() {
    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("B", 11.009, 5, 1000.0));
    atoms.Add(AtomRecord("Si", 28.086, 14, 519.0));
    return atoms;
}

std::size_t At(int iE, int ip, int k) {
    return (static_cast<std::size_t>(iE) * kImpactCount + static_cast<std::size_t>(ip)) * kValueCount +
           static_cast<std::size_t>(k);
}

/// The 18 bytes that start a binary table: its counts and a NUL.
const std::string kBinaryHeader("nE=72,n_S=51,nV=7\0", 18);

/// A binary table file as the system writes it.
void WriteBinaryTable(const fs::path& path, const std::vector<double>& values) {
    std::string header(200, '%');
    header.replace(0, kBinaryHeader.size(), kBinaryHeader);
    header[199] = '\n';
    std::string bytes = header;
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

/// One pair's table filled by value(E, p, k) on the grid.
template <class Value>
std::vector<double> GridTable(Value value) {
    std::vector<double> table(kPairTableValues);
    for (int iE = 0; iE < kEnergyCount; ++iE) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            for (int k = 0; k < kValueCount; ++k) {
                table[At(iE, ip, k)] = value(EnergyGrid[static_cast<std::size_t>(iE)],
                                             ImpactGrid[static_cast<std::size_t>(ip)], k);
            }
        }
    }
    return table;
}

std::vector<double> Copy(const double* table) { return std::vector<double>(table, table + kPairTableValues); }

/// The key of the tables of atoms i and j (1-based) of `atoms` cached in `dir`.
TableKey PairKey(const List<AtomRecord>& atoms, int i, int j, const SpecificPotentialTable& potentials,
                 const TempDir& dir) {
    const AtomRecord* pair[2] = {nullptr, nullptr};
    int index = 1;
    for (const AtomRecord& atom : atoms) {
        if (index == i) pair[0] = &atom;
        if (index == j) pair[1] = &atom;
        ++index;
    }
    return TBL::TableKeyOf(*pair[0], *pair[1], potentials, Prefix(dir));
}

/// A TBL whose pair (1, 2) (boron in silicon) is the given table, read from
/// its binary file in `dir` (with its key).
void LoadSynthetic(TBL& tbl, const TempDir& dir, const List<AtomRecord>& atoms,
                   const SpecificPotentialTable& potentials, const std::vector<double>& table,
                   std::ostream& log) {
    WriteBinaryTable(dir.path() / "Zel0514.v3.lit", table);
    test::WriteKeyFor(dir.path() / "Zel0514.v3.lit", PairKey(atoms, 1, 2, potentials, dir));
    tbl.LoadAll(atoms, potentials, Prefix(dir), log);
    ASSERT_NE(tbl.Table(0, 1), nullptr);
}

// The silicon-in-silicon table generated once per test process through a
// first lookup, with what the generation wrote.
struct GeneratedSilicon {
    TempDir dir;
    List<AtomRecord> atoms = BoronAndSilicon();
    SpecificPotentialTable potentials{};
    std::string log;
    std::vector<double> table;
    std::string text;  // the text table written
    bool binary_written = true;
    std::vector<bool> other_slots_loaded;
};

const GeneratedSilicon& Generated() {
    static const std::unique_ptr<GeneratedSilicon> generated = [] {
        auto g = std::make_unique<GeneratedSilicon>();
        std::ostringstream log;
        TBL tbl;
        tbl.Bind(g->atoms, g->potentials, Prefix(g->dir), log);
        tbl.Lookup(2, 2, 1000.0, 0.5);
        g->log = log.str();
        if (tbl.Table(1, 1) != nullptr) g->table = Copy(tbl.Table(1, 1));
        g->text = test::ReadFile(g->dir.path() / "Zel1414.v3.dat");
        g->binary_written = fs::exists(g->dir.path() / "Zel1414.v3.lit");
        for (int i = 0; i < kTableElements; ++i) {
            for (int j = 0; j < kTableElements; ++j) {
                if (i != 1 || j != 1) g->other_slots_loaded.push_back(tbl.Table(i, j) != nullptr);
            }
        }
        return g;
    }();
    return *generated;
}

TEST(TBL, ResetLeavesEmptySlotsAndAPercentHeader) {
    TBL tbl;
    const auto empty = [&] {
        for (int i = 0; i < kTableElements; ++i) {
            for (int j = 0; j < kTableElements; ++j) {
                if (tbl.Table(i, j) != nullptr) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(empty());
    EXPECT_EQ(std::string(tbl.Header().data(), 200), std::string(200, '%'));

    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, std::vector<double>(kPairTableValues, 1.0), log);
    tbl.Reset();
    EXPECT_TRUE(empty());
    EXPECT_EQ(std::string(tbl.Header().data(), 200), std::string(200, '%'));
}

TEST(TBL, FileNamesFollowThePairsPotentialType) {
    SpecificPotentialTable potentials{};
    potentials[14][5] = 1;
    potentials[5][14] = 3;
    potentials[7][14] = 6;
    potentials[14][7] = 9;
    potentials[8][14] = 2;
    potentials[14][8] = 4;
    potentials[15][14] = 5;
    const struct {
        int Zi, Zj;
        const char* name;
    } cases[] = {
        {14, 14, "Zel1414.v3.dat"}, {14, 5, "Sel1405.v3.dat"}, {5, 14, "Mel0514.v3.dat"},
        {7, 14, "Sel0714.v3.dat"},  {14, 7, "Zel1407.v3.dat"}, {8, 14, "Tel0814.v3.dat"},
        {14, 8, "Lel1408.v3.dat"},  {15, 14, "Bel1514.v3.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(TBL::FileName(c.Zi, c.Zj, potentials), c.name);

    // By atom-list position (0-based).
    TBL tbl;
    const auto atoms = BoronAndSilicon();
    std::ostringstream log;
    tbl.Bind(atoms, potentials, "./", log);
    EXPECT_EQ(tbl.FileName(0, 1), "Mel0514.v3.dat");
    EXPECT_EQ(tbl.FileName(1, 0), "Sel1405.v3.dat");
}

// The bisection exactly as the lookup is specified: stop on an exact grid
// value, else halve until hi - lo = 1 and take lo.
template <std::size_t N>
int ReferenceBisection(const std::array<double, N>& grid, double x) {
    int lo = 0;
    int hi = static_cast<int>(N);
    do {
        const int mid = (lo + hi) / 2;
        if (grid[static_cast<std::size_t>(mid)] == x) return mid;
        if (grid[static_cast<std::size_t>(mid)] > x) {
            hi = mid;
        } else {
            lo = mid;
        }
    } while (hi - lo != 1);
    return lo;
}

TEST(TBL, BracketIsTheBisectionOfTheGrids) {
    std::mt19937_64 engine(3);
    std::uniform_real_distribution<double> log_energy(std::log(1.0), std::log(2e7));
    std::uniform_real_distribution<double> impact(-0.5, 7.0);
    for (int n = 0; n < 100000; ++n) {
        const double E = std::exp(log_energy(engine));
        const double p = impact(engine);
        ASSERT_EQ(TBL::Bracket(EnergyGrid, E), ReferenceBisection(EnergyGrid, E)) << E;
        ASSERT_EQ(TBL::Bracket(ImpactGrid, p), ReferenceBisection(ImpactGrid, p)) << p;
    }
    for (int k = 0; k < kEnergyCount; ++k) {
        const double E = EnergyGrid[static_cast<std::size_t>(k)];
        EXPECT_EQ(TBL::Bracket(EnergyGrid, E), k);
        EXPECT_EQ(TBL::Bracket(EnergyGrid, std::nextafter(E, 0.0)), std::max(k - 1, 0));
        EXPECT_EQ(TBL::Bracket(EnergyGrid, std::nextafter(E, 1e30)), k);
    }
    for (int k = 0; k < kImpactCount; ++k) {
        const double p = ImpactGrid[static_cast<std::size_t>(k)];
        EXPECT_EQ(TBL::Bracket(ImpactGrid, p), k);
        EXPECT_EQ(TBL::Bracket(ImpactGrid, std::nextafter(p, 0.0)), std::max(k - 1, 0));
    }
    EXPECT_EQ(TBL::Bracket(EnergyGrid, 5.0), 0);
    EXPECT_EQ(TBL::Bracket(EnergyGrid, -1.0), 0);
    EXPECT_EQ(TBL::Bracket(EnergyGrid, 1e9), 71);
    EXPECT_EQ(TBL::Bracket(ImpactGrid, 1e-9), 0);
    EXPECT_EQ(TBL::Bracket(ImpactGrid, 7.0), kImpactCount - 1);
    EXPECT_EQ(TBL::Bracket(EnergyGrid, std::numeric_limits<double>::quiet_NaN()), 71);
}

// T and the recoil cosine are interpolated in their logarithms, linear in
// ln E and p; the abscissae linearly with the same weights.  A table whose
// ln T, ln cos, x1 and x2 are bilinear in (ln E, p) is reproduced exactly (up
// to rounding), inside the grid and extrapolated below it; the projectile
// keeps E - T.  A straight line in T would miss these values by up to a
// third between the impact-parameter points.
TEST(TBL, LookupInterpolatesTheLogarithmOfTheTransfer) {
    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    const auto bilinear = [](double E, double p, int k) {
        const double l = std::log(E);
        switch (k) {
            case 0: return -1.0 - 0.1 * l - 2.0 * p - 0.01 * l * p;
            case 1: return 0.5 + 0.2 * l - 0.1 * p + 0.03 * l * p;
            case 2: return std::exp(std::log(0.9) - 1.5 * p + 0.01 * l - 0.002 * l * p);
            case 3: return 0.25 * E;  // not read
            case 4: return std::exp(std::log(0.5) + l - 3.0 * p - 0.01 * l * p);
            default: return 0.0;
        }
    };
    TBL tbl;
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, GridTable(bilinear), log);
    EXPECT_EQ(log.str(), "# Found \x1b[34m" + Prefix(dir) + "Zel0514.v3.lit \x1b[0m(100%) OK. \n");

    const struct {
        double E, p;
    } points[] = {
        {1000.0, 0.5},     {1234.5, 0.77},     {10.0, 0.0005},  {8254041.0, 4.999}, {5.0, 0.3},
        {5.0, 0.0001},     {500000.0, 0.0001}, {12.0, 0.0007},  {45000.0, 2.9},     {3162.27766, 1.0},
        {70000.0, 0.0021}, {150.0, 4.6},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(testing::Message() << "E = " << point.E << ", p = " << point.p);
        const CollisionValues v = tbl.Lookup(1, 2, point.E, point.p);
        for (int k : {0, 1, 2, 4}) {
            const double expected = bilinear(point.E, point.p, k);
            EXPECT_NEAR(v[static_cast<std::size_t>(k)], expected, 1e-9 * std::fabs(expected)) << k;
        }
        EXPECT_EQ(v[3], point.E - v[4]);
        EXPECT_EQ(v[5], 0.0);
        EXPECT_EQ(v[6], 0.0);
    }

    // Grid points of an irregular table: that point alone.
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> uniform(0.1, 0.9);
    std::vector<double> irregular(kPairTableValues);
    for (std::size_t k = 0; k < irregular.size(); ++k) {
        const double u = uniform(engine);
        irregular[k] = k % kValueCount == 0 ? -u : u;  // value 0 <= 0; value 4 < 1 <= E
    }
    TempDir irregular_dir;
    TBL exact;
    LoadSynthetic(exact, irregular_dir, atoms, potentials, irregular, log);
    for (int iE = 0; iE < kEnergyCount - 1; ++iE) {
        for (int ip = 0; ip < kImpactCount - 1; ++ip) {
            const double E = EnergyGrid[static_cast<std::size_t>(iE)];
            const CollisionValues v = exact.Lookup(1, 2, E, ImpactGrid[static_cast<std::size_t>(ip)]);
            ASSERT_EQ(v[0], irregular[At(iE, ip, 0)]);
            ASSERT_EQ(v[1], irregular[At(iE, ip, 1)]);
            ASSERT_NEAR(v[2], irregular[At(iE, ip, 2)], 1e-15);
            ASSERT_NEAR(v[4], irregular[At(iE, ip, 4)], 1e-15);
            ASSERT_EQ(v[3], E - v[4]);
        }
    }
}

// Where a corner of the interval holds no transfer (the computed tables have
// none at 5 Å, beyond the screening cut-off), T and the cosine are
// interpolated linearly; the other intervals keep the logarithms.
TEST(TBL, IntervalsReachingZeroTransferAreLinear) {
    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    const auto fading = [](double E, double p, int k) {
        const bool beyond = p > 4.99;
        switch (k) {
            case 0: return -0.1;
            case 1: return 0.2;
            case 2: return beyond ? 0.0 : 0.5 * std::exp(-p);
            case 4: return beyond ? 0.0 : 1e-3 * E * std::exp(-2.0 * p);
            default: return 0.0;
        }
    };
    TBL tbl;
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, GridTable(fading), log);
    const double E = 1000.0;
    const double last = ImpactGrid[kImpactCount - 2];  // the last point with a transfer
    for (double p : {last, 0.5 * (last + 5.0), 4.999}) {
        SCOPED_TRACE(p);
        const double w = (p - last) / (5.0 - last);
        const CollisionValues v = tbl.Lookup(1, 2, E, p);
        EXPECT_NEAR(v[4], (1.0 - w) * fading(E, last, 4), 1e-12 * fading(E, last, 4));
        EXPECT_NEAR(v[2], (1.0 - w) * fading(E, last, 2), 1e-12);
        EXPECT_EQ(v[3], E - v[4]);
    }
    const double inside = 0.5 * (ImpactGrid[kImpactCount - 3] + last);
    EXPECT_NEAR(tbl.Lookup(1, 2, E, inside)[4], fading(E, inside, 4), 1e-12 * fading(E, inside, 4));
}

TEST(TBL, LookupLimitsItsOutputs) {
    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    // Value 0 positive, value 4 beyond E, values 5, 6 set everywhere.
    const auto beyond = [](double E, double, int k) {
        const double values[] = {0.3, 1.0, 0.5, 0.5 * E, 2.0 * E, 7.0, 8.0};
        return values[k];
    };
    TBL tbl;
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, GridTable(beyond), log);
    CollisionValues v = tbl.Lookup(1, 2, 1000.0, 0.5);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[4], 1000.0);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_EQ(v[5], 0.0);
    EXPECT_EQ(v[6], 0.0);

    // Negative transfers are set to 0 and the projectile keeps its energy.
    const auto negative = [](double, double, int k) { return k == 3 || k == 4 ? -5.0 : -1.0; };
    TempDir negative_dir;
    TBL below;
    LoadSynthetic(below, negative_dir, atoms, potentials, GridTable(negative), log);
    v = below.Lookup(1, 2, 1000.0, 0.5);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_EQ(v[3], 1000.0);
    EXPECT_EQ(v[4], 0.0);

    // No energy at all: nothing is transferred, whatever the extrapolation.
    v = tbl.Lookup(1, 2, 0.0, 0.5);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_EQ(v[4], 0.0);
}

TEST(TBL, BeyondTheTablesEndsTheRun) {
    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    TBL tbl;
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, std::vector<double>(kPairTableValues, 0.5), log);
    const struct {
        double E, p;
        const char* message;
    } cases[] = {
        {8254041.852, 1.0,
         "# Error: Maximum energy tabulated reached\n# E= 8.25404e+06 eV, p=1 angstroms\n# nE= 71, np=33\n"},
        {2e7, 0.5, "# Error: Maximum energy tabulated reached\n# E= 2e+07 eV, p=0.5 angstroms\n# nE= 71, np=30\n"},
        {1000.0, 5.0,
         "# Error: Maximum energy tabulated reached\n# E= 1000 eV, p=5 angstroms\n# nE= 24, np=50\n"},
        {50.0, 6.5, "# Error: Maximum energy tabulated reached\n# E= 50 eV, p=6.5 angstroms\n# nE= 8, np=50\n"},
    };
    for (const auto& c : cases) {
        try {
            tbl.Lookup(1, 2, c.E, c.p);
            ADD_FAILURE() << "no error for E = " << c.E << ", p = " << c.p;
        } catch (const FatalError& error) {
            EXPECT_EQ(error.status(), ExitStatus::BeyondTables);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Just below the limits the tables are used.
    EXPECT_NO_THROW(tbl.Lookup(1, 2, std::nextafter(8254041.852, 0.0), std::nextafter(5.0, 0.0)));
}

TEST(TBL, GeneratesAMissingPairOnFirstLookup) {
    const GeneratedSilicon& g = Generated();
    ASSERT_EQ(g.table.size(), kPairTableValues);
    const std::string path = Prefix(g.dir) + "Zel1414.v3.dat";
    const std::string head = "# Generating nuclear stopping table Zel1414.v3.dat\n# Z1 = 14,Z2 = 14,W1 = 28.086,W2 = 28.086\n";
    EXPECT_EQ(g.log.substr(0, head.size()), head);
    EXPECT_NE(g.log.find("# Index  71/ 71 calculated in "), std::string::npos);
    const std::string tail = "\n# Found ... " + path + "\n";
    ASSERT_GE(g.log.size(), tail.size());
    EXPECT_EQ(g.log.substr(g.log.size() - tail.size()), tail);

    // Only the text table is written; the binary copy waits for the next start.
    EXPECT_EQ(g.text.size(), 200 + 72 * kImpactCount * 112u);
    EXPECT_FALSE(g.binary_written);
    for (bool loaded : g.other_slots_loaded) EXPECT_FALSE(loaded);

    // The run uses what was written: the calculation's values as printed.
    const TC& tc = test::ComputedPair(test::Pair::SiliconInSilicon);
    for (int iE : test::ComputedEnergyIndices()) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            for (int k = 0; k < kValueCount; ++k) {
                char printed[32];
                std::snprintf(printed, sizeof printed, "%15.6e", static_cast<double>(tc.Value(iE, ip, k)));
                ASSERT_EQ(g.table[At(iE, ip, k)], std::strtod(printed, nullptr)) << iE << ' ' << ip << ' ' << k;
            }
        }
    }

    // The outputs stay within their limits over the whole table.
    TBL tbl;
    std::ostringstream log;
    tbl.LoadAll(g.atoms, g.potentials, Prefix(g.dir), log);
    std::mt19937_64 engine(11);
    std::uniform_real_distribution<double> log_energy(std::log(5.0), std::log(8.2e6));
    std::uniform_real_distribution<double> impact(0.0, 4.999);
    for (int n = 0; n < 20000; ++n) {
        const double E = std::exp(log_energy(engine));
        const CollisionValues v = tbl.Lookup(2, 2, E, impact(engine));
        ASSERT_LE(v[0], 0.0);
        ASSERT_GE(v[3], 0.0);
        ASSERT_LE(v[3], E);
        ASSERT_GE(v[4], 0.0);
    }
}

// A text table gets its binary copy at the next start; later starts read the
// copy, and every way of loading gives the same doubles bit for bit.
TEST(TBL, TextTableGetsItsBinaryCopyAtTheNextStart) {
    const GeneratedSilicon& g = Generated();
    ASSERT_EQ(g.table.size(), kPairTableValues);
    TempDir dir;
    fs::copy_file(g.dir.path() / "Zel1414.v3.dat", dir.path() / "Zel1414.v3.dat");
    fs::copy_file(g.dir.path() / "Zel1414.v3.dat.key", dir.path() / "Zel1414.v3.dat.key");
    const std::string prefix = Prefix(dir);

    TBL second;
    std::ostringstream second_log;
    second.LoadAll(g.atoms, g.potentials, prefix, second_log);
    EXPECT_EQ(second_log.str(), "# Found ... " + prefix + "Zel1414.v3.dat\n");
    ASSERT_NE(second.Table(1, 1), nullptr);
    EXPECT_EQ(second.Table(0, 0), nullptr);
    EXPECT_EQ(second.Table(0, 1), nullptr);
    EXPECT_EQ(second.Table(1, 0), nullptr);
    EXPECT_EQ(Copy(second.Table(1, 1)), g.table);

    const std::string binary = test::ReadFile(dir.path() / "Zel1414.v3.lit");
    ASSERT_EQ(binary.size(), 200 + kPairTableBytes);
    EXPECT_EQ(binary.substr(0, 18), kBinaryHeader);
    EXPECT_EQ(binary.substr(18, 181), std::string(181, '%'));  // the rest of the text table's header
    EXPECT_EQ(binary[199], '\n');
    EXPECT_EQ(std::memcmp(binary.data() + 200, g.table.data(), kPairTableBytes), 0);
    EXPECT_EQ(std::string(second.Header().data(), 200), binary.substr(0, 200));

    TBL third;
    std::ostringstream third_log;
    third.LoadAll(g.atoms, g.potentials, prefix, third_log);
    EXPECT_EQ(third_log.str(), "# Found \x1b[34m" + prefix + "Zel1414.v3.lit \x1b[0m(100%) OK. \n");
    ASSERT_NE(third.Table(1, 1), nullptr);
    EXPECT_EQ(std::memcmp(third.Table(1, 1), g.table.data(), kPairTableBytes), 0);
}

// Cache files that are not this pair's table, or damaged, never reach a run:
// each is reported in one line and the pair comes from its other file or is
// computed again on first use.  A file cut short or changed after it was
// written fails its checksum; the format checks catch what was written
// damaged.
TEST(TBL, DamagedTableFilesAreNotUsed) {
    const GeneratedSilicon& g = Generated();
    ASSERT_EQ(g.table.size(), kPairTableValues);
    const std::string text = g.text;
    std::string binary(200, '%');
    binary.replace(0, kBinaryHeader.size(), kBinaryHeader);
    binary.append(reinterpret_cast<const char*>(g.table.data()), kPairTableBytes);

    std::string corrupted = text;
    corrupted.replace(200 + 112 * 1000 + 16 * 3 + 3, 12, "1.23x567e+02");  // record 1000, value 3
    std::string nan_binary = binary;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(nan_binary.data() + 200 + 8 * 500, &nan, 8);
    std::string flipped = binary;
    flipped[200 + 8 * 777 + 3] ^= 0x10;

    // Which key the damaged file has: the one written for the sound file,
    // one written for the damaged content itself, or none.
    enum class Key { Sound, Own, None };
    const struct {
        const char* what;
        std::string dat;  // empty: no file (else a sound text table with its key)
        std::string lit;  // empty: no file
        Key key;          // of the damaged file
        std::string line;  // after "# " and before the file's path
        std::string why;   // after the path
        bool loaded;       // from the text file, with a new binary copy
    } cases[] = {
        {"truncated binary", text, binary.substr(0, 100000), Key::Sound, "Recomputing ", ": its checksum fails", true},
        {"binary with a changed byte", text, flipped, Key::Sound, "Recomputing ", ": its checksum fails", true},
        {"binary without key", text, binary, Key::None, "Recomputing ", ": it has no key", true},
        {"binary written short", text, binary.substr(0, 100000), Key::Own, "Warning: TBL::LoadBinary, ",
         " is shorter than a table; the file is not used", true},
        {"binary with text in it", text, text.substr(0, 200 + kPairTableBytes), Key::Own,
         "Warning: TBL::LoadBinary, ", " has no table header; the file is not used", true},
        {"binary with a NaN", text, nan_binary, Key::Own, "Warning: TBL::LoadBinary, ",
         " holds values that are not numbers; the file is not used", true},
        {"binary with extra bytes", text, binary + "x", Key::Own, "Warning: TBL::LoadBinary, ",
         " is longer than a table; the file is not used", true},
        {"truncated text", text.substr(0, 200 + 112 * 2000 + 15), "", Key::Sound, "Recomputing ",
         ": its checksum fails", false},
        {"text without key", text, "", Key::None, "Recomputing ", ": it has no key", false},
        {"text written short", text.substr(0, 200 + 112 * 2000 + 15), "", Key::Own, "Warning: TBL::LoadASCII, ",
         " holds 14001 of 25704 numbers; the table will be computed again", false},
        {"text with a bad item", corrupted, "", Key::Own, "Warning: TBL::LoadASCII, ",
         " item 7004 \"1.23x567e+02\" is not a number; the table will be computed again", false},
        {"text without its header", text.substr(0, 150), "", Key::Own, "Warning: TBL::LoadASCII, ",
         " is shorter than its header; the table will be computed again", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string prefix = Prefix(dir);
        const TableKey key = PairKey(g.atoms, 2, 2, g.potentials, dir);
        const bool damaged_text = c.lit.empty();
        const std::string damaged_name = damaged_text ? "Zel1414.v3.dat" : "Zel1414.v3.lit";
        const std::string damaged = damaged_text ? c.dat : c.lit;
        const std::string sound = damaged_text ? text : binary;
        if (!damaged_text) {
            dir.Write("Zel1414.v3.dat", c.dat);
            test::WriteKeyFor(dir.path() / "Zel1414.v3.dat", key);
        }
        if (c.key == Key::Sound) {
            dir.Write(damaged_name, sound);
            test::WriteKeyFor(dir.path() / damaged_name, key);
        }
        dir.Write(damaged_name, damaged);
        if (c.key == Key::Own) test::WriteKeyFor(dir.path() / damaged_name, key);

        TBL tbl;
        std::ostringstream log;
        tbl.LoadAll(g.atoms, g.potentials, prefix, log);
        const std::string line = "# " + c.line + prefix + damaged_name + c.why + "\n";
        if (c.loaded) {
            EXPECT_EQ(log.str(), line + "# Found ... " + prefix + "Zel1414.v3.dat\n");
            ASSERT_NE(tbl.Table(1, 1), nullptr);
            EXPECT_EQ(Copy(tbl.Table(1, 1)), g.table);
            EXPECT_EQ(test::ReadFile(dir.path() / "Zel1414.v3.lit").substr(200), binary.substr(200));
        } else {
            EXPECT_EQ(log.str(), line);
            EXPECT_EQ(tbl.Table(1, 1), nullptr);
            EXPECT_FALSE(fs::exists(dir.path() / "Zel1414.v3.lit"));
        }
    }
}

// The pair whose text table was damaged is computed again on its first
// lookup; the calculation is deterministic, so the new file equals the old.
TEST(TBL, DamagedTextTableIsComputedAgain) {
    const GeneratedSilicon& g = Generated();
    TempDir dir;
    dir.Write("Zel1414.v3.dat", g.text.substr(0, 5000));
    TBL tbl;
    std::ostringstream log;
    tbl.LoadAll(g.atoms, g.potentials, Prefix(dir), log);
    ASSERT_EQ(tbl.Table(1, 1), nullptr);
    // A binary copy of other inputs, which the new text table supersedes.
    dir.Write("Zel1414.v3.lit", "stale");
    dir.Write("Zel1414.v3.lit.key", "stale");
    tbl.Lookup(2, 2, 1000.0, 0.5);
    EXPECT_FALSE(fs::exists(dir.path() / "Zel1414.v3.lit"));
    EXPECT_FALSE(fs::exists(dir.path() / "Zel1414.v3.lit.key"));
    EXPECT_NE(log.str().find("# Generating nuclear stopping table Zel1414.v3.dat\n"), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir.path() / "Zel1414.v3.dat"), g.text);
    ASSERT_NE(tbl.Table(1, 1), nullptr);
    EXPECT_EQ(Copy(tbl.Table(1, 1)), g.table);
}

// The file name leaves out the masses and gives the two specific potentials
// (codes 1 and 6) one letter: the key tells such pairs apart, and a table
// made for the other one is not read (the pair is computed on first use).
TEST(TBL, KeyTellsApartPairsTheFileNameCannot) {
    SpecificPotentialTable code1{}, code6{};
    code1[5][14] = 1;
    code6[5][14] = 6;
    List<AtomRecord> light;
    light.Add(AtomRecord("B", 10.013, 5, 1000.0));
    light.Add(AtomRecord("Si", 28.086, 14, 519.0));
    const List<AtomRecord> heavy = BoronAndSilicon();  // boron 11.009
    const struct {
        const char* what;
        const List<AtomRecord>& written_for;
        const SpecificPotentialTable& written_potentials;
        std::string written_screening;  // ssf0514.dat when the table was made
        const List<AtomRecord>& read_for;
        const SpecificPotentialTable& read_potentials;
        std::string read_screening;
        bool read;
    } cases[] = {
        {"same inputs", heavy, code1, "0 1 0\n1 0.5 0\n2 0.1 0\n", heavy, code1, "0 1 0\n1 0.5 0\n2 0.1 0\n", true},
        {"boron 10.013 after 11.009", heavy, code1, "", light, code1, "", false},
        {"screening code 6 after code 1", heavy, code1, "", heavy, code6, "", false},
        {"another screening file", heavy, code1, "0 1 0\n1 0.5 0\n2 0.1 0\n", heavy, code1,
         "0 1 0\n1 0.6 0\n2 0.1 0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string lit = "Sel0514.v3.lit";
        ASSERT_EQ(TBL::FileName(5, 14, c.read_potentials), "Sel0514.v3.dat");
        if (!c.written_screening.empty()) dir.Write("ssf0514.dat", c.written_screening);
        WriteBinaryTable(dir.path() / lit, std::vector<double>(kPairTableValues, 0.5));
        test::WriteKeyFor(dir.path() / lit, PairKey(c.written_for, 1, 2, c.written_potentials, dir));
        if (!c.read_screening.empty()) dir.Write("ssf0514.dat", c.read_screening);

        TBL tbl;
        std::ostringstream log;
        tbl.Bind(c.read_for, c.read_potentials, Prefix(dir), log);
        EXPECT_EQ(tbl.LoadBinary(0, 1, lit), c.read);
        EXPECT_EQ(tbl.Table(0, 1) != nullptr, c.read);
        if (!c.read) {
            EXPECT_EQ(log.str(), "# Recomputing " + Prefix(dir) + lit + ": it was made for other inputs\n");
        }
    }
}

TEST(TBL, UnwritableBinaryFileEndsTheRun) {
    TempDir dir;
    const auto atoms = BoronAndSilicon();
    const SpecificPotentialTable potentials{};
    TBL tbl;
    std::ostringstream log;
    LoadSynthetic(tbl, dir, atoms, potentials, std::vector<double>(kPairTableValues, 0.5), log);
    tbl.Bind(atoms, potentials, (dir.path() / "missing").string() + "/", log);
    try {
        tbl.SaveBinary(0, 1, "Zel0514.dat");
        ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.status(), ExitStatus::CannotWrite);
        EXPECT_EQ(error.message(), "# Error: TBL::SaveBinary, cannot write " + Prefix(dir) +
                                       "missing/Zel0514.lit (No such file or directory)\n");
    }
}

}  // namespace
}  // namespace quarnix
