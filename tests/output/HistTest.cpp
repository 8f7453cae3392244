#include "output/Hist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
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

Hist MakeHist(const std::vector<HistEntry>& entries, std::int32_t rare_event = 0, double dose = 1e15) {
    Hist hist;
    hist.Initialize(rare_event, 3000.0, dose);
    for (const HistEntry& e : entries) hist.Add(e.depth, e.weight, e.second);
    hist.BuildProfile();
    return hist;
}

/// Everything written to a stdio stream, read back from its start.
std::string Contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    return text;
}

TEST(HistInitialize, LevelCountAndEvenSplitDepths) {
    // n = trunc(3.321928095 × RareEvent), by hand: 3.32 → 3, 6.64 → 6, 9.97 → 9, 19.93 → 19.
    struct Case {
        std::int32_t rare_event;
        std::int32_t levels;
    };
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{2, 6}, Case{3, 9}, Case{6, 19}}) {
        SCOPED_TRACE(c.rare_event);
        Hist hist = MakeHist({{500.0, 1.0, 500.0}});  // a previous step's state
        hist.Initialize(c.rare_event, 1900.0, 2e14);
        EXPECT_EQ(hist.levels, c.levels);
        EXPECT_EQ(hist.RareEvent, c.rare_event);
        EXPECT_EQ(hist.dose, 2e14);
        EXPECT_EQ(hist.largestDepth, 1.0);
        EXPECT_EQ(hist.smallestDepth, 0.0);
        EXPECT_EQ(hist.VirtualIons(), 0);
        for (int b = 0; b < Hist::kBins; ++b) {
            EXPECT_EQ(hist.depthProfile[b], 0.0);
            EXPECT_EQ(hist.secondProfile[b], 0.0);
        }
        for (int i = 0; i < c.levels; ++i) EXPECT_DOUBLE_EQ(hist.splitDepths[i], (i + 1) * 1900.0 / c.levels);
        if (c.levels > 0) {
            EXPECT_EQ(hist.splitDepths[c.levels - 1], 1900.0);
        }
    }
}

TEST(HistInitialize, OutOfRangeOrdersAreFatal) {
    struct Case {
        std::int32_t rare_event;
        const char* message;
    };
    for (const Case c : {Case{-1, "# Error: Hist::Initialize, RareEvent < 0\n"},
                         Case{7, "# Error: Hist::Initialize, Max number of orders of magnitude reached\n"},
                         Case{2147483647, "# Error: Hist::Initialize, Max number of orders of magnitude reached\n"}}) {
        SCOPED_TRACE(c.rare_event);
        Hist hist;
        try {
            hist.Initialize(c.rare_event, 1000.0, 1e15);
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.status(), ExitStatus::RareEventLevel);
            EXPECT_EQ(error.code(), 402);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(HistBuildProfile, BinsByHundredthsOfTheLargestDepth) {
    // Weights are distinct powers of two so each bin's sum names its entries.
    const Hist hist = MakeHist({
        {1000.0, 1.0, 1000.0},   // the deepest ion: bin 100
        {0.0, 2.0, 0.0},         // bin 0
        {5.0, 4.0, 5.0},         // floor(0.5) = 0
        {10.0, 8.0, 10.0},       // exactly on the edge of bin 1
        {999.9, 16.0, 999.9},    // bin 99
        {-3.0, 32.0, -3.0},      // in front of the surface: outside, no bin
        {250.0, 64.0, 250.0},    // bin 25
    });
    EXPECT_EQ(hist.largestDepth, 1000.0);
    EXPECT_EQ(hist.smallestDepth, -3.0);
    EXPECT_EQ(hist.largestSecond, 1000.0);
    EXPECT_EQ(hist.realIons, 127.0);
    EXPECT_EQ(hist.outsideWeight, 32.0);
    EXPECT_EQ(hist.VirtualIons(), 7);

    std::array<double, Hist::kBins> expected{};
    expected[0] = 6.0;
    expected[1] = 8.0;
    expected[25] = 64.0;
    expected[99] = 16.0;
    expected[100] = 1.0;
    for (int b = 0; b < Hist::kBins; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(hist.depthProfile[b], expected[b]);
        EXPECT_EQ(hist.secondProfile[b], expected[b]);  // second value = depth here
    }
    // Errors: the root of the summed squared weights of the ions in bins
    // 0..99 (each entry its own ion here), 1e10 when empty; bin 100 keeps its count.
    EXPECT_DOUBLE_EQ(hist.countsErrors[0], std::sqrt(2.0 * 2.0 + 4.0 * 4.0));
    EXPECT_EQ(hist.countsErrors[1], 8.0);
    EXPECT_EQ(hist.countsErrors[2], 1e10);
    EXPECT_EQ(hist.countsErrors[99], 16.0);
    EXPECT_EQ(hist.countsErrors[100], 1.0);
}

TEST(HistBuildProfile, SecondValueBinsTruncateOnItsOwnScale) {
    // Distance travelled as the second value: its own largest value sets the
    // scale, and an outside entry still counts towards that largest value.
    const Hist hist = MakeHist({
        {10.0, 1.0, 500.0},    // second bin 25
        {20.0, 2.0, 1999.0},   // trunc(99.95) = 99
        {15.0, 4.0, 19.9},     // trunc(0.995) = 0
        {-1.0, 8.0, 2000.0},   // outside: sets the largest second value but takes no bin
    });
    EXPECT_EQ(hist.largestSecond, 2000.0);
    EXPECT_EQ(hist.secondProfile[25], 1.0);
    EXPECT_EQ(hist.secondProfile[99], 2.0);
    EXPECT_EQ(hist.secondProfile[0], 4.0);
    EXPECT_EQ(hist.secondProfile[100], 0.0);
    EXPECT_EQ(hist.depthProfile[100], 2.0);  // depth 20 is the deepest
    EXPECT_EQ(hist.outsideWeight, 8.0);
}

TEST(HistBuildProfile, TotalsMatchTheEntries) {
    // Irregular depths, weights and paths from a fixed linear congruential sequence.
    std::vector<HistEntry> entries;
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    double weight_sum = 0.0;
    int outside_count = 0;
    for (int i = 0; i < 2000; ++i) {
        const double depth = 1500.0 * next() - 100.0;
        const double weight = std::ldexp(1.0, -static_cast<int>(8.0 * next()));
        entries.push_back({depth, weight, 3000.0 * next()});
        weight_sum += weight;
        if (depth < 0.0) ++outside_count;
    }
    const Hist hist = MakeHist(entries);

    double binned = 0.0;
    double second_binned = 0.0;
    for (int b = 0; b < Hist::kBins; ++b) {
        binned += hist.depthProfile[b];
        second_binned += hist.secondProfile[b];
    }
    // Each entry its own ion: a bin's squared error is its summed squared weights.
    std::array<double, Hist::kBins> squares{};
    for (const HistEntry& e : entries)
        if (e.depth >= 0.0)
            squares[static_cast<std::size_t>(std::min(100.0, std::floor(100.0 * e.depth / hist.largestDepth)))] +=
                e.weight * e.weight;
    for (int b = 0; b < Hist::kBins - 1; ++b) {
        if (hist.countsErrors[b] != 1e10) {
            EXPECT_NEAR(hist.countsErrors[b] * hist.countsErrors[b], squares[b], 1e-12) << b;
        }
    }
    EXPECT_GT(outside_count, 0);
    EXPECT_DOUBLE_EQ(hist.realIons, weight_sum);
    EXPECT_DOUBLE_EQ(binned + hist.outsideWeight, hist.realIons);
    EXPECT_DOUBLE_EQ(second_binned + hist.outsideWeight, hist.realIons);
    EXPECT_EQ(hist.fateCount[0] + hist.fateCount[1], hist.VirtualIons());
    EXPECT_EQ(hist.fateCount[1], outside_count);
    EXPECT_EQ(hist.VirtualIons(), 2000);
}

// Split copies of one ion are one sample of the bins they reach; ions that
// left the target or were not followed are counted apart and set no scale.
TEST(HistBuildProfile, CopiesOfAnIonAndIonsNotImplanted) {
    Hist hist;
    hist.Initialize(0, 3000.0, 1e15);
    hist.Add(100.0, 0.5, 100.0, 1, IonFate::Implanted);  // two copies of ion 1 in bin 10
    hist.Add(101.0, 0.5, 101.0, 1, IonFate::Implanted);
    hist.Add(102.0, 1.0, 102.0, 2, IonFate::Implanted);  // ion 2, same bin
    hist.Add(1000.0, 1.0, 1000.0, 3, IonFate::Implanted);  // the deepest: bin 100
    hist.Add(5000.0, 1.0, 5000.0, 4, IonFate::Transmitted);
    hist.Add(3000.0, 1.0, 3000.0, 5, IonFate::NotFollowed);
    hist.Add(-20.0, 1.0, 40.0, 6, IonFate::Backscattered);
    hist.BuildProfile();
    EXPECT_EQ(hist.largestDepth, 1000.0);
    EXPECT_EQ(hist.largestSecond, 1000.0);
    EXPECT_EQ(hist.depthProfile[10], 2.0);
    EXPECT_DOUBLE_EQ(hist.countsErrors[10], std::sqrt(1.0 * 1.0 + 1.0 * 1.0));
    EXPECT_EQ(hist.realIons, 6.0);
    EXPECT_EQ(hist.outsideWeight, 3.0);
    EXPECT_EQ(hist.fateCount, (std::array<int, kIonFates>{4, 1, 1, 1}));
    EXPECT_EQ(hist.fateWeight, (std::array<double, kIonFates>{3.0, 1.0, 1.0, 1.0}));
    std::ostringstream out;
    hist.PrintFates(out, 1);
    EXPECT_EQ(out.str(),
              "Projectile 1 ions: implanted 4 (50.00 %), backscattered 1 (16.67 %), transmitted 1 (16.67 %), "
              "not followed (MaxDepth or iteration limit) 1 (16.67 %)\n");
}

TEST(HistBuildProfile, ZeroExtentKeepsBinsInRange) {
    // All entries at depth 0 and nothing travelled: no bin width, no NaN bins.
    const Hist hist = MakeHist({{0.0, 1.0, 0.0}, {0.0, 2.0, 0.0}, {-4.0, 4.0, 0.0}});
    EXPECT_EQ(hist.largestDepth, 0.0);
    EXPECT_EQ(hist.depthProfile[0], 3.0);
    EXPECT_EQ(hist.secondProfile[0], 3.0);
    EXPECT_EQ(hist.outsideWeight, 4.0);
    EXPECT_EQ(hist.realIons, 7.0);
}

TEST(HistUpdateSplitDepths, WeightQuantiles) {
    struct Case {
        const char* name;
        std::vector<HistEntry> entries;  // second value 1000 (or 10) is the largest: bin 100
        std::int32_t rare_event;
        std::vector<double> expected;    // Å, by hand: (first bin whose running sum > target − 1) × largest / 100
    };
    const std::vector<Case> cases = {
        // Real ions 8; targets 4, 6, 7.  The running sums 4, 6, 7, 7.5 at bins 0, 10, 20, 30
        // equal the targets at 0, 10, 20 (not exceeding them), so the crossings are 10, 20, 30.
        {"strict crossing",
         {{1.0, 4.0, 0.0}, {1.0, 2.0, 100.0}, {1.0, 1.0, 200.0}, {1.0, 0.5, 300.0}, {1.0, 0.5, 1000.0}},
         1,
         {90.0, 190.0, 290.0}},
        // All weight in bin 0: the first level sits at −0.01 × largest second
        // value, and every later one a bin (0.1 Å) deeper than the one before,
        // so that no two levels split an ion at the same depth.
        {"all in bin 0", {{1.0, 1000.0, 0.0}, {1.0, 1e-9, 10.0}}, 6,
         [] {
             std::vector<double> depths;
             for (int i = 0; i < 19; ++i) depths.push_back(-0.1 + 0.1 * i);
             return depths;
         }()},
        // The deepest entry carries most of the weight: no bin of 0..99 reaches
        // half; the levels follow one bin apart.
        {"none reached", {{1.0, 1.0, 0.0}, {1.0, 10.0, 1000.0}}, 1, {990.0, 1000.0, 1010.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hist hist = MakeHist(c.entries, c.rare_event);
        hist.UpdateSplitDepths();
        ASSERT_EQ(hist.levels, static_cast<std::int32_t>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(hist.splitDepths[i], c.expected[i], 1e-9);
        for (std::int32_t i = 1; i < hist.levels; ++i) EXPECT_GT(hist.splitDepths[i], hist.splitDepths[i - 1]);
    }
}

TEST(HistUpdateSplitDepths, NoLevelsLeavesNothingToMove) {
    Hist hist = MakeHist({{1.0, 1.0, 0.0}, {5.0, 1.0, 50.0}});
    hist.splitDepths.fill(7.0);
    hist.UpdateSplitDepths();
    for (const double depth : hist.splitDepths) EXPECT_EQ(depth, 7.0);
}

/// A small hand-made step: dose 1e15, largest depth 1000 Å, real ions 5,
/// four entries, one outside; F = 1e15 × 100 × 1e8 / (5 × 1000) = 2e21.
Hist SmallStep() {
    return MakeHist({
        {1000.0, 1.0, 2000.0},  // depth bin 100, second bin 100
        {0.0, 2.0, 0.0},        // depth bin 0, second bin 0
        {15.0, 1.0, 500.0},     // depth bin 1, second bin 25
        {-5.0, 1.0, 100.0},     // outside
    });
}

TEST(HistSaveHisto, ExactBytes) {
    struct Case {
        bool full_dose;
        std::uint32_t ion_number;
        std::uint32_t planned;
        std::string head;  // header and bins 0 and 1
        std::string empty;  // the value columns of an empty bin
    };
    const std::vector<Case> cases = {
        {true, 7, 100, "# 7 5 4 2e+21\n0 4e+21 0 8e+21\n1 2e+21 0 4e+21\n", " 0 -2e+31 2e+31\n"},
        // Halfway through a step with the full-dose output off, every concentration halves.
        {false, 50, 100, "# 50 5 4 1e+21\n0 2e+21 0 4e+21\n1 1e+21 0 2e+21\n", " 0 -1e+31 1e+31\n"},
    };
    const Hist hist = SmallStep();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ion_number);
        TempDir dir;
        hist.SaveHisto(dir.path().string(), 3, "Histo1D.", c.full_dose, c.ion_number, c.planned);
        std::string expected = c.head;
        for (int i = 2; i < 100; ++i) expected += std::to_string(i) + c.empty;  // bin start i × 10 Å = i nm
        EXPECT_EQ(ReadFile(dir.path() / ".Histo1D._03"), expected);
    }
}

TEST(HistSaveHistoR, ExactBytes) {
    // F' = 1e15 × 100 / 5 × 1e8 / 2000 = 1e21; bins of 20 Å = 2 nm.
    TempDir dir;
    SmallStep().SaveHistoR(dir.path().string(), 1, "Histo1D.02");
    std::string expected =
        "#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
        "# 5 4\n"
        "#  Distance_travelled(nm), Conc. (at/cm^3\n";
    for (int i = 0; i < 100; ++i) {
        const char* value = i == 0 ? "2e+21" : i == 25 ? "1e+21" : "0";
        expected += std::to_string(2 * i) + " " + value + "\n";
    }
    EXPECT_EQ(ReadFile(dir.path() / ".D_Histo1D.02_01"), expected);
}

TEST(HistSaveREDepths, AppendsLinesAndReplots) {
    TempDir dir;
    const std::string name = (dir.path() / "RE_Depths.02").string();
    dir.Write("RE_Depths.02", "earlier run\n");

    Hist hist;
    hist.Initialize(1, 3000.0, 1e15);  // split depths 1000, 2000, 3000 Å
    std::FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    hist.SaveREDepths(dir.path().string(), 2, 100, pipe);
    hist.SaveREDepths(dir.path().string(), 2, 200, nullptr);  // no plotting program: the line only
    hist.Initialize(0, 3000.0, 1e15);
    hist.SaveREDepths(dir.path().string(), 2, 300, nullptr);  // no levels: the ion number only

    EXPECT_EQ(ReadFile(name), "earlier run\n100\t100\t200\t300\t\n200\t100\t200\t300\t\n300\t\n");
    const std::string plot = "\"" + name + "\"";
    EXPECT_EQ(Contents(pipe),
              "set title \"Split. zones = 4\"\n"
              "set xlabel \"Times\"\n"
              "set ylabel \"Depth (nm)\"\n"
              "set nolog y\n"
              "set data style lines\n"
              "plot " + plot + " notitle," + plot + " u 1:3 notitle," + plot + " u 1:4 notitle\n");
    std::fclose(pipe);
}

TEST(HistSave, UnwritableFilesAreFatal) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing").string();
    const Hist hist = SmallStep();
    struct Case {
        std::function<void()> save;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { hist.SaveREDepths(missing, 1, 10, nullptr); },
         "# ERROR, I can not write in " + missing + "/RE_Depths.01\n"},
        {[&] { hist.SaveHisto(missing, 1, "H", true, 10, 10); },
         "# Error: SaveHisto, Can't create " + missing + "/.H_01\n"},
        {[&] { hist.SaveHistoR(missing, 1, "H"); }, "# Error: SaveHistoR, Can't create " + missing + "/.D_H_01\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.save();
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.status(), ExitStatus::CannotWrite);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST(HistSave, SpeciesWithoutIonsWritesZeros) {
    // No ion of the species finished: zero real ions, so no concentration factor.
    Hist hist = MakeHist({});
    hist.UpdateSplitDepths();
    TempDir dir;
    hist.SaveHisto(dir.path().string(), 4, "P", false, 5, 10);
    hist.SaveHistoR(dir.path().string(), 4, "P");

    std::string profile = "# 5 0 0 0\n";
    std::string second =
        "#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n# 0 0\n"
        "#  Distance_travelled(nm), Conc. (at/cm^3\n";
    for (int i = 0; i < 100; ++i) {
        profile += "0 0 0 0\n";
        second += "0 0\n";
    }
    EXPECT_EQ(ReadFile(dir.path() / ".P_04"), profile);
    EXPECT_EQ(ReadFile(dir.path() / ".D_P_04"), second);

    std::ostringstream out;
    hist.PrintIonCounts(out, 4);
    EXPECT_EQ(out.str(), "\nProjectile 4,\tReal ions = 0,\tVirtual ions = 0\n");
}

TEST(HistPrintIonCounts, UsesTheStreamsNumberFormat) {
    std::ostringstream out;
    out << std::scientific << std::setprecision(4);  // as standard output is set during a run
    SmallStep().PrintIonCounts(out, 1);
    EXPECT_EQ(out.str(), "\nProjectile 1,\tReal ions = 5.0000e+00,\tVirtual ions = 4\n");
}

}  // namespace
}  // namespace quarnix
