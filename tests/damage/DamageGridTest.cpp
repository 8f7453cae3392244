#include "damage/DamageGrid.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// 2^-8 Å⁻³ (3.90625e21 cm⁻³): exact as a float, so a cell can hold exactly ρam.
constexpr double kRhoAm = 0.00390625;

/// Defects held by the grid: density times the cell volume A·depthBin, summed.
double DefectsHeld(const DamageGrid& grid) {
    double sum = 0.0;
    for (const float cell : grid.density) sum += static_cast<double>(cell);
    return sum * grid.implantationArea * static_cast<double>(grid.depthBin);
}

double ColumnDefects(const DamageGrid& grid, int iy, int iz) {
    double sum = 0.0;
    for (int ix = 0; ix < DamageGrid::kDepthBins; ++ix)
        sum += static_cast<double>(grid.density[DamageGrid::Index(ix, iy, iz)]);
    return sum * grid.implantationArea * static_cast<double>(grid.depthBin);
}

/// A density that differs from cell to cell, in depth and laterally.
float Pattern(std::size_t i) { return static_cast<float>(1e-5 * static_cast<double>(1 + (i * 7919) % 101)); }

double ReadDouble(const std::string& bytes, std::size_t offset) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < 8; ++b)
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + b])) << (8 * b);
    return std::bit_cast<double>(bits);
}

std::int32_t ReadInt32(const std::string& bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b)
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + b])) << (8 * b);
    return static_cast<std::int32_t>(bits);
}

/// A grid set up as for a dose step with A = 100 Å² (lateral cells 10 Å,
/// depth cells 10 Å, V = 1000 Å³), writing into a temporary directory.
class DamageGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid->SetOutputDirectory(dir.path().string());
        grid->SetOutputStream(out);
        SetupStep(0, "");
    }
    void SetupStep(int level, const std::string& previous, double rho_am = kRhoAm) {
        grid->Setup(1e14, 100.0, level, 0.06, 0.8, rho_am, 0.15, 15.0, 100.0, 100.0, 0, previous);
    }
    fs::path DamageFile() const { return dir.path() / "Target.damage3D.bin"; }

    TempDir dir;
    std::ostringstream out;
    std::unique_ptr<DamageGrid> grid = std::make_unique<DamageGrid>();
};

TEST_F(DamageGridTest, SetupStoresParametersAndKeepsDensities) {
    grid->density[123] = 1e-3f;
    grid->Setup(5e15, 400.0, 1, 0.1, 0.7, 0.005, 0.2, 12.0, 50.0, 60.0, 3, "");
    EXPECT_EQ(grid->implantationArea, 400.0);
    EXPECT_EQ(grid->level, 1);
    EXPECT_EQ(grid->recombinationFactor, 0.1);
    EXPECT_EQ(grid->kinchinPease, 0.7);
    EXPECT_EQ(grid->amorphizationDensity, 0.005);
    EXPECT_EQ(grid->cutOffEnergy, 0.2);
    EXPECT_EQ(grid->displacementEnergy, 12.0);
    EXPECT_EQ(grid->lateralBinY, 20.0f);
    EXPECT_EQ(grid->lateralBinZ, 20.0f);
    EXPECT_EQ(grid->density[123], 1e-3f) << "no previous-damage file: the field carries over";
    EXPECT_EQ(grid->depthMax, 1000.0f);
    EXPECT_EQ(out.str(), "") << "an empty name loads nothing";
}

TEST_F(DamageGridTest, MaxDensityFindsEveryCellAndPassesOverNaN) {
    // The largest value in the first cell, in the middle, in the cells after
    // the last whole group of sixteen, and in the last cell.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(grid->MaxDensity(), 0.0f) << "an empty grid";
    for (const std::size_t at : {std::size_t{0}, std::size_t{20000}, DamageGrid::kCells - 3,
                                 DamageGrid::kCells - 1}) {
        grid->density.fill(1e-4f);
        grid->density[at] = 2e-3f;
        grid->density[at == 0 ? 1 : at - 1] = nan;
        EXPECT_EQ(grid->MaxDensity(), 2e-3f) << "largest value in cell " << at;
    }
    grid->density.fill(nan);
    EXPECT_EQ(grid->MaxDensity(), -std::numeric_limits<float>::infinity()) << "nothing but NaN";
}

TEST_F(DamageGridTest, RunningMaximumOfChangedCellsIsThatOfEveryCell) {
    // A run keeps the running maximum of the grid after every ion.  Taken
    // over the cells changed since the last query it must equal the one over
    // all cells: through deposits that lower a cell above ρam, growth of the
    // depth axis, more deposits than the record of changed cells holds (the
    // largest coming last), and densities written directly.
    double over_changed = 0.0, over_all = 0.0;
    auto after_ion = [&](const char* what) {
        const double changed = grid->MaxDensityOfChanged();
        const double all = grid->MaxDensity();
        if (changed > over_changed) over_changed = changed;
        if (all > over_all) over_all = all;
        EXPECT_EQ(over_changed, over_all) << what;
    };
    std::uint64_t state = 12345;
    auto uniform = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    auto deposits = [&](int count, double depth, double energy) {
        for (int n = 0; n < count; ++n)
            grid->Deposit(depth * uniform(), 200.0 * (uniform() - 0.5), 200.0 * (uniform() - 0.5),
                          energy * uniform(), 'N', 1.0, 300.0);
    };

    after_ion("empty grid");
    deposits(50, 900.0, 20.0);
    after_ion("a few deposits");
    grid->density[DamageGrid::Index(3, 10, 10)] = static_cast<float>(3 * kRhoAm);
    grid->MarkAllChanged();
    after_ion("a cell written directly above ρam");
    for (int n = 0; n < 5; ++n) grid->Deposit(35.0, 0.0, 0.0, 500.0, 'N', 1.0, 300.0);
    after_ion("deposits lower that cell");
    deposits(30, 5000.0, 20.0);
    EXPECT_GT(grid->depthMax, 1000.0f);
    after_ion("deposits beyond the axis grow it");
    deposits(6000, 4000.0, 5.0);
    grid->Deposit(2000.0, 0.0, 0.0, 1e6, 'N', 1.0, 300.0);
    after_ion("more deposits than the record holds, the largest last");
    for (int ion = 0; ion < 20; ++ion) {
        deposits(1 + static_cast<int>(300 * uniform()), 4000.0, 200.0 * uniform());
        after_ion("ions of random size");
    }
    grid->density.fill(0.0f);
    grid->density[7] = 1.0f;
    grid->MarkAllChanged();
    after_ion("the field replaced");
    EXPECT_EQ(over_all, 1.0);
    EXPECT_EQ(grid->MaxDensityOfChanged(), -std::numeric_limits<float>::infinity())
        << "nothing changed since the last query";
}

TEST_F(DamageGridTest, CellOfDepthAndLateralBins) {
    struct Case {
        double x, y;
        int ix, iy;
    };
    // Lateral cells of 10 Å: bin = trunc(y/10 + 10) limited to 0..20.
    const Case cases[] = {
        {0.0, 0.0, 0, 10},      {9.999, 5.0, 0, 10},   {10.0, -5.0, 1, 9},
        {999.9, -100.0, 99, 0}, {500.0, -110.0, 50, 0}, {500.0, 99.9, 50, 19},
        {500.0, 100.0, 50, 20}, {500.0, 1e6, 50, 20},  {500.0, -1e6, 50, 0},
        {500.0, 1e300, 50, 20}, {500.0, std::numeric_limits<double>::quiet_NaN(), 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x << ", y = " << c.y);
        const auto cell = grid->CellOf(c.x, c.y, c.y);
        ASSERT_TRUE(cell.has_value());
        EXPECT_EQ(*cell, (CellIndex{c.ix, c.iy, c.iy}));
    }
    for (const double x : {-1e-9, -5.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(grid->CellOf(x, 0.0, 0.0).has_value()) << "x = " << x;
    EXPECT_EQ(grid->depthMax, 1000.0f) << "no query above grew the grid";
}

// Defects of one deposit into a cell already at ρam/4 (saturation factor
// 0.75): N = E'·0.8/(2·15)·0.06·0.75 = 0.0012·E', with V = 1000 Å³ and the
// level-1 cap cutOffEnergy·V = 150 eV.  Hand-computed.
TEST_F(DamageGridTest, DepositFollowsTheKinchinPeaseRule) {
    struct Case {
        int level;
        char code;
        double energy, weight, defects;
    };
    const Case cases[] = {
        {1, 'B', 1000.0, 2.0, 0.18},   // capped at 150 eV, weight and code ignored
        {1, 'B', 100.0, 2.0, 0.12},    // below the cap: E itself
        {0, 'B', 1000.0, 2.0, 0.036},  // Ed·w = 30 eV
        {2, 'B', 1000.0, 0.5, 0.009},  // Ed·w = 7.5 eV
        {0, 'N', 1000.0, 2.0, 1.2},    // another code: E itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " code " << c.code << " E "
                                        << c.energy);
        grid = std::make_unique<DamageGrid>();
        grid->SetOutputDirectory(dir.path().string());
        SetupStep(c.level, "");
        const std::size_t i = DamageGrid::Index(12, 10, 11);
        grid->density[i] = static_cast<float>(kRhoAm / 4);
        grid->Deposit(125.0, 3.0, 12.0, c.energy, c.code, c.weight, 300.0);
        EXPECT_NEAR(grid->TotalDefects(), c.defects, 1e-12);
        EXPECT_NEAR(grid->density[i], kRhoAm / 4 + c.defects / 1000.0, 1e-9);
        EXPECT_NEAR(DefectsHeld(*grid), kRhoAm / 4 * 1000.0 + c.defects, 1e-6);
        EXPECT_EQ(grid->depositCount, 1);
    }
    grid->ResetTotal();
    EXPECT_EQ(grid->TotalDefects(), 0.0);
}

TEST_F(DamageGridTest, SaturationAtTheAmorphizationDensity) {
    const std::size_t at = DamageGrid::Index(5, 10, 10);
    const std::size_t above = DamageGrid::Index(6, 10, 10);
    grid->density[at] = static_cast<float>(kRhoAm);
    grid->density[above] = static_cast<float>(2 * kRhoAm);

    grid->Deposit(55.0, 0.0, 0.0, 1000.0, 'N', 1.0, 300.0);
    EXPECT_EQ(grid->density[at], static_cast<float>(kRhoAm)) << "a cell at ρam takes no defects";
    EXPECT_EQ(grid->TotalDefects(), 0.0);

    // Above ρam the factor 1 - ρ/ρam is -1: N = -0.0016·1000 = -1.6 defects.
    grid->Deposit(65.0, 0.0, 0.0, 1000.0, 'N', 1.0, 300.0);
    EXPECT_NEAR(grid->TotalDefects(), -1.6, 1e-12);
    EXPECT_NEAR(grid->density[above], 2 * kRhoAm - 1.6e-3, 1e-9);

    // Repeated deposits approach ρam from below without passing it.
    const std::size_t filling = DamageGrid::Index(7, 10, 10);
    for (int n = 0; n < 2000; ++n) grid->Deposit(75.0, 0.0, 0.0, 1000.0, 'N', 1.0, 300.0);
    EXPECT_LE(grid->density[filling], static_cast<float>(kRhoAm));
    EXPECT_GT(grid->density[filling], 0.99f * static_cast<float>(kRhoAm));
}

TEST_F(DamageGridTest, DepositBeforeTheSurfaceOnlyCounts) {
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) grid->density[i] = Pattern(i);
    const auto before = grid->density;
    grid->Deposit(-1.0, 0.0, 0.0, 1000.0, 'N', 1.0, 300.0);
    grid->Deposit(-1e-12, 0.0, 0.0, 1000.0, 'B', 1.0, 300.0);
    EXPECT_EQ(grid->density, before);
    EXPECT_EQ(grid->TotalDefects(), 0.0);
    EXPECT_EQ(grid->depositCount, 2);
    EXPECT_TRUE(fs::exists(DamageFile())) << "the first deposit writes the file even before the surface";
    EXPECT_FALSE(grid->AmorphousFraction(-1.0, 0.0, 0.0).has_value());
}

TEST_F(DamageGridTest, LateralPositionsBeyondTheGridFallIntoTheOutermostBins) {
    grid->Deposit(5.0, 1e6, -1e6, 1000.0, 'N', 1.0, 300.0);
    grid->Deposit(5.0, -1e6, 1e6, 1000.0, 'N', 1.0, 300.0);
    EXPECT_GT(grid->density[DamageGrid::Index(0, 20, 0)], 0.0f);
    EXPECT_GT(grid->density[DamageGrid::Index(0, 0, 20)], 0.0f);
    EXPECT_NEAR(DefectsHeld(*grid), grid->TotalDefects(), 1e-6 * grid->TotalDefects());
}

TEST_F(DamageGridTest, AmorphousFractionIsDensityOverRhoAm) {
    grid->density[DamageGrid::Index(30, 10, 10)] = static_cast<float>(kRhoAm / 4);
    const auto fraction = grid->AmorphousFraction(305.0, 1.0, 1.0);
    ASSERT_TRUE(fraction.has_value());
    EXPECT_EQ(*fraction, 0.25);
    EXPECT_EQ(grid->AmorphousFraction(305.0, 10.0, 1.0), 0.0);
    // A query beyond the end grows the grid like a deposit does.
    EXPECT_EQ(grid->AmorphousFraction(1500.0, 0.0, 0.0), 0.0);
    EXPECT_EQ(grid->depthMax, 1510.0f);
}

// The example of a deposit at 1500 Å into a 1000 Å grid: the grid grows to
// 1510 Å (bins of 15.1 Å), the deposit lands in bin 99, and the old 1000 Å
// spread over the first 67 bins (1000/15.1 = 66.2).
TEST_F(DamageGridTest, DepositBeyondTheEndGrowsTheGrid) {
    // Depth-uniform columns with different lateral values.
    for (int ix = 0; ix < DamageGrid::kDepthBins; ++ix)
        for (int iy = 0; iy < DamageGrid::kLateralBins; ++iy)
            for (int iz = 0; iz < DamageGrid::kLateralBins; ++iz)
                grid->density[DamageGrid::Index(ix, iy, iz)] =
                    Pattern(static_cast<std::size_t>(iy * 21 + iz));
    const double held = DefectsHeld(*grid);

    const auto cell = grid->CellOf(1500.0, 0.0, 0.0);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->ix, 99);
    EXPECT_EQ(grid->depthMax, 1510.0f);
    EXPECT_EQ(grid->depthBin, 15.1f);
    EXPECT_EQ(grid->depthMin, 0.0f);
    EXPECT_NEAR(DefectsHeld(*grid), held, 1e-6 * held);

    for (int iy = 0; iy < DamageGrid::kLateralBins; iy += 4)
        for (int iz = 0; iz < DamageGrid::kLateralBins; iz += 5) {
            const double c = Pattern(static_cast<std::size_t>(iy * 21 + iz));
            for (int ix = 0; ix < 66; ++ix)
                EXPECT_NEAR(grid->density[DamageGrid::Index(ix, iy, iz)], c, 1e-6 * c);
            // Bin 66, [996.6, 1011.7) Å, is covered by old cells over 3.4 Å.
            EXPECT_NEAR(grid->density[DamageGrid::Index(66, iy, iz)], c * 3.4 / 15.1, 1e-4 * c);
            for (int ix = 67; ix < DamageGrid::kDepthBins; ++ix)
                EXPECT_EQ(grid->density[DamageGrid::Index(ix, iy, iz)], 0.0f);
        }

    // The deposit itself then uses the new cell volume 100 Å²·15.1 Å.
    grid->ResetTotal();
    grid->Deposit(1500.0, 0.0, 0.0, 1000.0, 'N', 1.0, 300.0);
    EXPECT_NEAR(grid->density[DamageGrid::Index(99, 10, 10)] * 1510.0, grid->TotalDefects(),
                1e-6 * grid->TotalDefects());
}

TEST_F(DamageGridTest, GrowSplitsOldCellsByOverlapAndPreservesDefects) {
    // Single old cells, hand-computed for new bins of 15.1 Å: old [500, 510)
    // lies inside new bin 33 [498.3, 513.4); old [660, 670) straddles new bins
    // 43 and 44 at 664.4 Å.
    grid->density[DamageGrid::Index(50, 3, 4)] = 1e-3f;
    grid->density[DamageGrid::Index(66, 3, 4)] = 2e-3f;
    grid->Grow(1510.0);
    EXPECT_NEAR(grid->density[DamageGrid::Index(33, 3, 4)], 1e-3 * 10.0 / 15.1, 1e-9);
    EXPECT_NEAR(grid->density[DamageGrid::Index(43, 3, 4)], 2e-3 * 4.4 / 15.1, 1e-8);
    EXPECT_NEAR(grid->density[DamageGrid::Index(44, 3, 4)], 2e-3 * 5.6 / 15.1, 1e-8);
    const double put = (static_cast<double>(1e-3f) + static_cast<double>(2e-3f)) * 1000.0;
    EXPECT_NEAR(ColumnDefects(*grid, 3, 4), put, 1e-6 * put);

    // A patterned field through a chain of growths: every column keeps its defects.
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) grid->density[i] = Pattern(i);
    const double column = ColumnDefects(*grid, 7, 13);
    const double held = DefectsHeld(*grid);
    for (const double new_max : {1520.0, 1533.3, 2000.0, 7777.7, 1e6}) {
        SCOPED_TRACE(testing::Message() << "grown to " << new_max);
        grid->Grow(new_max);
        EXPECT_EQ(grid->depthMax, static_cast<float>(new_max));
        EXPECT_EQ(grid->depthBin, static_cast<float>(new_max * 0.01));
        EXPECT_NEAR(DefectsHeld(*grid), held, 1e-5 * held);
        EXPECT_NEAR(ColumnDefects(*grid, 7, 13), column, 1e-5 * column);
    }

    // Narrower bins, or no number at all, change nothing.
    const auto before = grid->density;
    for (const double new_max : {5000.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        grid->Grow(new_max);
        EXPECT_EQ(grid->depthMax, 1e6f);
        EXPECT_EQ(grid->density, before);
    }
}

// 25,000 deposits write the file at the 1st, 10,001st and 20,001st: the file
// is removed after each write and must reappear exactly there.
TEST_F(DamageGridTest, FileWrittenEveryTenThousandDeposits) {
    std::vector<int> written_at;
    for (int n = 1; n <= 25000; ++n) {
        grid->Deposit(static_cast<double>(n % 900), 0.0, 0.0, 10.0, 'B', 1e-3, 300.0);
        if (fs::exists(DamageFile())) {
            written_at.push_back(n);
            fs::remove(DamageFile());
        }
    }
    EXPECT_EQ(written_at, (std::vector<int>{1, 10001, 20001}));
    grid->WriteFile();  // the end of the step
    EXPECT_TRUE(fs::exists(DamageFile()));
}

TEST_F(DamageGridTest, FileLayout) {
    grid->Setup(1e14, 400.0, 0, 0.06, 0.8, kRhoAm, 0.15, 15.0, 100.0, 100.0, 0, "");
    grid->Grow(1510.0);
    grid->density[DamageGrid::Index(0, 0, 0)] = static_cast<float>(kRhoAm);
    grid->density[DamageGrid::Index(3, 5, 7)] = static_cast<float>(kRhoAm / 4);
    grid->density[DamageGrid::Index(99, 20, 20)] = static_cast<float>(kRhoAm * 1.5);
    grid->WriteFile();

    const std::string bytes = ReadFile(DamageFile());
    ASSERT_EQ(bytes.size(), DamageGrid::kFileBytes);
    EXPECT_EQ(DamageGrid::kFileBytes, 352860u) << "3 int32 + 6 doubles + 44,100 doubles";
    EXPECT_EQ(ReadInt32(bytes, 0), 100);
    EXPECT_EQ(ReadInt32(bytes, 4), 21);
    EXPECT_EQ(ReadInt32(bytes, 8), 21);
    EXPECT_EQ(ReadDouble(bytes, 12), 0.0);
    EXPECT_EQ(ReadDouble(bytes, 20), 100.0 * static_cast<double>(15.1f));
    EXPECT_EQ(ReadDouble(bytes, 28), -200.0);
    EXPECT_EQ(ReadDouble(bytes, 36), 200.0);
    EXPECT_EQ(ReadDouble(bytes, 44), -200.0);
    EXPECT_EQ(ReadDouble(bytes, 52), 200.0);

    const auto cell = [&](int ix, int iy, int iz) {
        return ReadDouble(bytes, 60 + 8 * DamageGrid::Index(ix, iy, iz));
    };
    EXPECT_EQ(cell(0, 0, 0), 100.0);
    EXPECT_EQ(cell(3, 5, 7), 25.0);
    EXPECT_EQ(cell(99, 20, 20), 150.0);
    EXPECT_EQ(cell(3, 5, 8), 0.0);
    EXPECT_EQ(cell(50, 10, 10), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) sum += ReadDouble(bytes, 60 + 8 * i);
    EXPECT_EQ(sum, 275.0) << "every other cell is written as 0.0";

    // Written over an older file, longer or shorter, it is the same file.
    for (const std::size_t old_size : {DamageGrid::kFileBytes + 5000, std::size_t{100}}) {
        {
            std::ofstream old(DamageFile(), std::ios::binary | std::ios::trunc);
            old << std::string(old_size, '\x7f');
        }
        grid->WriteFile();
        EXPECT_EQ(ReadFile(DamageFile()), bytes) << old_size;
    }
    // A link to a device in its place (to do without the file) takes it as before.
    fs::remove(DamageFile());
    fs::create_symlink("/dev/null", DamageFile());
    grid->WriteFile();
    EXPECT_TRUE(fs::is_symlink(DamageFile()));
}

/// One pass of the text form: cell i holds X = 9.9·(ix+1), Y = Z = 10 and
/// density 1e-6·(i+1); the last cell reads 990, 10, 10.
std::string TextPass(double density_scale = 1e-6) {
    std::ostringstream text;
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) {
        const auto ix = i / DamageGrid::kCellsPerDepth;
        text << std::setprecision(10) << 9.9 * static_cast<double>(ix + 1) << ' ' << 10 << '\t'
             << 10 << ' ' << std::setprecision(17) << density_scale * static_cast<double>(i + 1)
             << " 0.5\n";
    }
    return text.str();
}

TEST_F(DamageGridTest, LoadTextFormOnePass) {
    const auto file = dir.Write("previous.txt", TextPass());
    SetupStep(0, file.string() + " ");
    EXPECT_EQ(out.str(), "# Reading (" + file.string() + ")\n");
    EXPECT_EQ(grid->depthMin, 0.0f);
    EXPECT_EQ(grid->depthMax, 990.0f);
    EXPECT_EQ(grid->depthBin, 9.9f);
    EXPECT_EQ(grid->lateralBinY, static_cast<float>(20.0 / 21.0));
    EXPECT_EQ(grid->lateralBinZ, static_cast<float>(20.0 / 21.0));
    for (const std::size_t i : {std::size_t{0}, std::size_t{441}, std::size_t{20000}, DamageGrid::kCells - 1})
        EXPECT_EQ(grid->density[i], static_cast<float>(1e-6 * static_cast<double>(i + 1))) << i;
}

TEST_F(DamageGridTest, LoadTextRepeatsPassesAndStopsAtANonNumber) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t replaced;   // cells 0..replaced-1 hold the last pass's values
        float rest;             // the other cells
        float last_x;           // X of the last cell read
    };
    const float kept = 7e-4f;
    // A second pass over three cells after a full one; the partial fourth
    // cell does not count.
    const std::string second = "1 2 3 4e-4 0\n4 5 6 5e-4 0\n7 8 9 6e-4 0\n11 12 13 ";
    const Case cases[] = {
        {"second pass", TextPass(1e-9) + second, 3, -1.0f, 7.0f},
        {"stops at a word",
         TextPass(1e-9) + "1 2 3 4e-4 0 4 5 6 5e-4 0 7 8 9 6e-4 0 x 10 11 12 7e-4 0", 3, -1.0f,
         7.0f},
        {"stops inside a cell",
         TextPass(1e-9) + "1 2 3 4e-4 0 4 5 6 5e-4 0 7 8 9 6e-4 0 10 11 - 9e-4 0", 3, -1.0f,
         7.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        grid->density.fill(kept);
        const auto file = dir.Write("previous.txt", c.text);
        grid->LoadPrevious(file.string());
        const float expected_first[] = {4e-4f, 5e-4f, 6e-4f};
        for (std::size_t i = 0; i < c.replaced; ++i) EXPECT_EQ(grid->density[i], expected_first[i]);
        if (c.rest >= 0.0f) {
            EXPECT_EQ(grid->density[3], c.rest);
            EXPECT_EQ(grid->density[DamageGrid::kCells - 1], c.rest);
        } else {  // the first pass's values stay after the partial second pass
            EXPECT_EQ(grid->density[3], static_cast<float>(1e-9 * 4));
            EXPECT_EQ(grid->density[DamageGrid::kCells - 1], static_cast<float>(1e-9 * 44100));
        }
        EXPECT_EQ(grid->depthMax, c.last_x);
        EXPECT_EQ(grid->depthBin, static_cast<float>(7.0 * 0.01));
        EXPECT_EQ(grid->lateralBinY, static_cast<float>(2.0 * 8 / 21));
        EXPECT_EQ(grid->lateralBinZ, static_cast<float>(2.0 * 9 / 21));
    }

}

TEST_F(DamageGridTest, NameIsShortenedOnceAndReloadedEveryStep) {
    const auto file = dir.Write("dam.txt", TextPass());
    const std::string line = "# Reading (" + file.string() + ")\n";
    SetupStep(0, file.string() + " ");
    grid->density.fill(0.0f);
    // Later steps use the shortened name, whether the caller's text still ends
    // in the blank or was already shortened: nothing more is cut.
    SetupStep(0, file.string() + " ");
    EXPECT_EQ(grid->density[0], 1e-6f) << "the file is reloaded every step";
    SetupStep(0, file.string());
    EXPECT_EQ(out.str(), line + line + line);
    EXPECT_EQ(grid->lateralBinY, static_cast<float>(20.0 / 21.0)) << "the file's widths replace sqrt(A)";
}

TEST_F(DamageGridTest, OwnDamageFileRoundTrip) {
    // A run with A = 400 Å² (20 Å cells) and a grown depth axis writes its damage...
    grid->Setup(1e14, 400.0, 0, 0.06, 0.8, kRhoAm, 0.15, 15.0, 100.0, 100.0, 0, "");
    grid->Grow(1510.0);
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i) grid->density[i] = Pattern(i);
    grid->WriteFile();

    // ...and a later run with twice the amorphization density and A = 100 Å²
    // reads it back: the same percent amorphization, so twice the density.
    const auto copy = dir.path() / "earlier.bin";
    fs::copy_file(DamageFile(), copy);
    auto later = std::make_unique<DamageGrid>();
    std::ostringstream later_out;
    later->SetOutputStream(later_out);
    later->Setup(1e14, 100.0, 0, 0.06, 0.8, 2 * kRhoAm, 0.15, 15.0, 100.0, 100.0, 0,
                 copy.string() + " ");
    EXPECT_EQ(later_out.str(), "# Reading (" + copy.string() + ")\n");
    EXPECT_EQ(later->depthMin, 0.0f);
    EXPECT_EQ(later->depthBin, grid->depthBin);
    EXPECT_EQ(later->depthMax, 1510.0f);
    EXPECT_EQ(later->lateralBinY, 20.0f);
    EXPECT_EQ(later->lateralBinZ, 20.0f);
    for (std::size_t i = 0; i < DamageGrid::kCells; ++i)
        ASSERT_EQ(later->density[i], 2 * grid->density[i]) << "cell " << i;

    // A text file of the same size is still read as text (and refused: it
    // holds one cell, not a grid).
    std::string text(DamageGrid::kFileBytes, ' ');
    const std::string cell = "500 30 30 1e-4 0";
    text.replace(0, cell.size(), cell);
    try {
        later->LoadPrevious(dir.Write("padded.txt", text).string());
        ADD_FAILURE() << "one cell accepted";
    } catch (const FatalError& e) {
        EXPECT_NE(e.message().find("holds 1 whole cells"), std::string::npos) << e.message();
    }
}

// A previous-damage file is loaded whole or refused (300) with the reason.
TEST_F(DamageGridTest, PreviousDamageIsWholeOrRefused) {
    grid->Setup(1e14, 400.0, 0, 0.06, 0.8, kRhoAm, 0.15, 15.0, 100.0, 100.0, 0, "");
    grid->WriteFile();
    const std::string binary = test::ReadFile(DamageFile());
    ASSERT_EQ(binary.size(), DamageGrid::kFileBytes);
    std::string nan_binary = binary;
    const double nan = std::nan("");
    std::memcpy(nan_binary.data() + DamageGrid::kFileHeaderBytes, &nan, sizeof nan);
    std::string lines = TextPass();
    lines = lines.substr(0, lines.size() / 2);  // a text cut in the middle of the grid
    std::string negative = TextPass();
    negative += "990 -10 10 1e-6 0\n";  // a second pass ending on a negative Y
    struct Case {
        const char* what;
        std::string content;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "is empty or not a file"},
        {"binary cut short", binary.substr(0, binary.size() / 2), "is a damage file cut short: 176430 of 352860 bytes"},
        {"binary with a NaN", nan_binary, "densities that are not numbers"},
        {"text cut short", lines, "whole cells, not the 44100"},
        {"random bytes", std::string("\x13\x88\xfe\x01garbage\x7f", 12), "holds 0 whole cells"},
        {"negative lateral width", negative, "no positive lateral widths"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.Write("previous.dat", c.content);
        try {
            grid->LoadPrevious(file.string());
            ADD_FAILURE() << "accepted";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
            EXPECT_TRUE(e.message().starts_with("# Error: DamageGrid::LoadPrevious, (" + file.string() + ") "));
        }
    }
    try {
        grid->LoadPrevious(dir.path().string());  // a directory
        ADD_FAILURE() << "a directory accepted";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
    }
}

TEST_F(DamageGridTest, FatalConditions) {
    const std::string no_dir = (dir.path() / "missing" / "dir").string();
    struct Case {
        const char* what;
        std::function<void()> action;
        ExitStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"previous file missing",
         [&] { SetupStep(0, (dir.path() / "none.txt").string() + " "); }, ExitStatus::CannotOpen,
         "# I can't open (" + (dir.path() / "none.txt").string() + ")\n"},
        {"damage file not creatable",
         [&] {
             grid->SetOutputDirectory(no_dir);
             grid->WriteFile();
         },
         ExitStatus::CannotWrite, "# I can't write in " + no_dir + "/Target.damage3D.bin\n"},
        {"first deposit cannot write",
         [&] {
             grid->SetOutputDirectory(no_dir);
             grid->Deposit(-1.0, 0.0, 0.0, 1.0, 'B', 1.0, 300.0);
         },
         ExitStatus::CannotWrite, "# I can't write in " + no_dir + "/Target.damage3D.bin\n"},
        {"previous file without a depth range",
         [&] { grid->LoadPrevious(dir.Write("zero.txt", "0 10 10 1e-4 0").string()); },
         ExitStatus::BadParameter,
         "# Error: DamageGrid::LoadPrevious, (" + (dir.path() / "zero.txt").string() +
             ") gives no positive depth range\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        grid = std::make_unique<DamageGrid>();
        grid->SetOutputDirectory(dir.path().string());
        grid->SetOutputStream(out);
        try {
            c.action();
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace quarnix
