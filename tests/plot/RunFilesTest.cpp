#include "plot/RunFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "plot/Moments.h"
#include "plot/RunSummary.h"

namespace quarnix::plot {
namespace {

namespace fs = std::filesystem;

/// A four-column profile as a dose step writes it: header, then rows of
/// depth k × bin_nm, concentration and the two bounds (here ± 10 %).
std::string StepProfileText(const std::vector<double>& conc, double bin_nm, const std::string& header) {
    std::ostringstream text;
    text << header << '\n';
    for (std::size_t k = 0; k < conc.size(); ++k)
        text << static_cast<double>(k) * bin_nm << ' ' << conc[k] << ' ' << 0.9 * conc[k] << ' '
             << 1.1 * conc[k] << '\n';
    return text.str();
}

std::string JoinedProfileText(const std::vector<double>& conc, double bin_nm, const std::string& header) {
    std::ostringstream text;
    text << header << '\n';
    for (std::size_t k = 0; k < conc.size(); ++k) text << static_cast<double>(k) * bin_nm << ' ' << conc[k] << '\n';
    text << "# The two first numbers after the # means:\n"
            "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
            "# Next numbers are:\n"
            "#  Depth(nm), Conc. (at/cm^3)\n";
    return text.str();
}

std::vector<ProfileRow> Rows(const std::vector<double>& depth, const std::vector<double>& conc) {
    std::vector<ProfileRow> rows;
    for (std::size_t i = 0; i < depth.size(); ++i) rows.push_back({depth[i], conc[i], conc[i], conc[i]});
    return rows;
}

// Reference values in closed form: the symmetric three-point distribution
// (variance 1/2, μ4 = 1/2, so β = 2); the two-point (Bernoulli) distribution
// with p = 1/4 on 0 and 10: mean 2.5, σ = 10·√(p(1−p)), γ = (1−2p)/√(p(1−p)),
// β = 3 + (1 − 6p(1−p))/(p(1−p)); a single bin has σ = 0 and, like the
// Pearson IV moments, γ = β = 0.
TEST(PlotMoments, ClosedFormDistributions) {
    const double p = 0.25;
    const double pq = p * (1 - p);
    struct Case {
        const char* name;
        std::vector<double> depth, conc;
        double mean, straggle, skewness, kurtosis;
    };
    const Case cases[] = {
        {"symmetric", {0, 1, 2}, {1e18, 2e18, 1e18}, 1.0, std::sqrt(0.5), 0.0, 2.0},
        {"bernoulli", {0, 5, 10}, {3, 0, 1}, 2.5, 10 * std::sqrt(pq), (1 - 2 * p) / std::sqrt(pq),
         3 + (1 - 6 * pq) / pq},
        {"single bin", {0, 7, 14}, {0, 5e17, 0}, 7.0, 0.0, 0.0, 0.0},
        {"not a number skipped", {0, 1, 2, 3}, {1, 2, 1, NAN}, 1.0, std::sqrt(0.5), 0.0, 2.0},
    };
    for (const Case& c : cases) {
        const auto m = ComputeDepthMoments(Rows(c.depth, c.conc));
        ASSERT_TRUE(m) << c.name;
        EXPECT_NEAR(m->mean_nm, c.mean, 1e-12) << c.name;
        EXPECT_NEAR(m->straggle_nm, c.straggle, 1e-12) << c.name;
        EXPECT_NEAR(m->skewness, c.skewness, 1e-12) << c.name;
        EXPECT_NEAR(m->kurtosis, c.kurtosis, 1e-12) << c.name;
    }
    EXPECT_FALSE(ComputeDepthMoments(Rows({0, 1}, {0, 0})));
    EXPECT_FALSE(ComputeDepthMoments({}));
}

// A Gaussian sampled finely far from the edges: γ → 0 and β → 3, and the
// moments do not depend on the bins' concentration scale.
TEST(PlotMoments, SampledGaussian) {
    std::vector<double> depth;
    std::vector<double> conc;
    for (int i = 0; i < 100; ++i) {
        depth.push_back(2.0 * i);
        conc.push_back(3e19 * std::exp(-std::pow(2.0 * i - 99.0, 2) / (2 * 15.0 * 15.0)));
    }
    const auto m = ComputeDepthMoments(Rows(depth, conc));
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->mean_nm, 99.0, 1e-9);
    EXPECT_NEAR(m->straggle_nm, 15.0, 1e-3);
    EXPECT_NEAR(m->skewness, 0.0, 1e-9);
    EXPECT_NEAR(m->kurtosis, 3.0, 1e-3);
}

TEST(PlotReaders, ParametersOfARichRun) {
    std::ifstream in(test::SourcePath("tests/input/golden/rich.out"));
    ASSERT_TRUE(in.is_open());
    std::string error;
    const auto p = ParseParameters(in, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->atoms, (std::vector<std::string>{"B", "Si", "Ge"}));
    EXPECT_EQ(p->SpeciesName(3), "Ge");
    EXPECT_EQ(p->SpeciesName(4), "atom 4");
    ASSERT_TRUE(p->profile_prefix);
    EXPECT_EQ(*p->profile_prefix, "my profile");
    EXPECT_DOUBLE_EQ(p->amorphization_density_cm3, 4.99e21);

    struct Step {
        std::vector<int> species;
        double energy, dose;
        long ions;
        bool split;
    };
    const Step expected[] = {
        {{1}, 1.5e4, 1e14, 200, true},       {{1}, 1.5e4, 1e15, 200, true},
        {{1}, 1.5e4, 3.9e15, 200, false},    {{1, 3}, 3000, 1e13, 200, true},
        {{1, 3}, 3000, 2e13, 200, true},     {{1, 3}, 3000, 9.7e14, 200, false},
    };
    ASSERT_EQ(p->steps.size(), std::size(expected));
    for (std::size_t s = 0; s < std::size(expected); ++s) {
        EXPECT_EQ(p->steps[s].species, expected[s].species) << s;
        EXPECT_DOUBLE_EQ(p->steps[s].energy_eV, expected[s].energy) << s;
        EXPECT_DOUBLE_EQ(p->steps[s].dose_per_cm2, expected[s].dose) << s;
        EXPECT_EQ(p->steps[s].planned_ions, expected[s].ions) << s;
        EXPECT_EQ(p->steps[s].dose_splitting, expected[s].split) << s;
    }
    const auto groups = p->Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first_step, 1);
    EXPECT_EQ(groups[0].last_step, 3);
    EXPECT_EQ(groups[1].first_step, 4);
    EXPECT_EQ(groups[1].last_step, 6);
}

TEST(PlotReaders, ParametersOfTheQuickStartLayout) {
    // The layout of a default run: "Histo1D. " with its trailing blank, one
    // record, and a last record still flagged for splitting (a group of its own).
    std::istringstream in("                     Atom = \n"
                          "         [B]\tW =     11.01 amu, Z =   5, TDebye =  1480 K, TAmp =    0.05311 A\n"
                          "[Si]\tW =     28.09 amu, Z =  14, TDebye =   645 K, TAmp =    0.06477 A\n"
                          "           NextSimulation = \n"
                          "Implanted atom = 1\n"
                          "Energy         = 1e+04 eV\n"
                          "Implants       = 1000\t\tDose           = 1e+13at/cm^2\n"
                          "DoseSplitting  On\n"
                          "DoseDistribution = 1e+13,0.0\n"
                          "                 HSTFile[ =          Histo1D. \n");
    std::string error;
    const auto p = ParseParameters(in, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->atoms, (std::vector<std::string>{"B", "Si"}));
    EXPECT_EQ(p->profile_prefix.value_or("?"), "Histo1D.");
    ASSERT_EQ(p->steps.size(), 1u);
    EXPECT_TRUE(p->steps[0].dose_splitting);
    ASSERT_EQ(p->Groups().size(), 1u);
    EXPECT_EQ(p->Groups()[0].last_step, 1);

    std::istringstream nothing("no parameters here\n");
    EXPECT_FALSE(ParseParameters(nothing, error));
}

TEST(PlotReaders, ProfileFiles) {
    ProfileHeader header;
    std::string error;
    {
        std::istringstream in(StepProfileText({1e18, 0, 2e18}, 1.5, "# 31 0.1 30 2.5e+16"));
        const auto rows = ParseStepProfile(in, header, error);
        ASSERT_TRUE(rows) << error;
        EXPECT_EQ(header.ion_number, 31);
        EXPECT_DOUBLE_EQ(header.real_ions, 0.1);
        EXPECT_EQ(header.virtual_ions, 30);
        EXPECT_DOUBLE_EQ(header.outside, 2.5e16);
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_DOUBLE_EQ((*rows)[2].depth_nm, 3.0);
        EXPECT_DOUBLE_EQ((*rows)[2].concentration, 2e18);
        EXPECT_DOUBLE_EQ((*rows)[2].lower, 1.8e18);
        EXPECT_DOUBLE_EQ((*rows)[2].upper, 2.2e18);
    }
    {
        // A species none of whose ions finished: its factors divide by zero.
        std::istringstream in("# 11 0 0 nan\n0 nan nan nan\n1 nan -inf inf\n");
        const auto rows = ParseStepProfile(in, header, error);
        ASSERT_TRUE(rows) << error;
        EXPECT_TRUE(std::isnan((*rows)[1].concentration));
        EXPECT_FALSE(ComputeDepthMoments(*rows));
    }
    {
        std::istringstream in(JoinedProfileText({0, 3e18, 1e18}, 2.0, "# 301 0.1 300 0"));
        const auto rows = ParseJoinedProfile(in, header, error);
        ASSERT_TRUE(rows) << error;
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_DOUBLE_EQ((*rows)[1].depth_nm, 2.0);
        EXPECT_DOUBLE_EQ((*rows)[1].concentration, 3e18);
        EXPECT_EQ(header.virtual_ions, 300);
    }

    std::string hundred_and_one = "# 1 1 1 0\n";
    for (int i = 0; i < 101; ++i) hundred_and_one += "1 1 1 1\n";
    struct Bad {
        const char* name;
        std::string text;
        bool joined;
    };
    const Bad bad[] = {
        {"no header", "0 1 1 1\n", false},
        {"short header", "# 1 0.1 1\n0 1 1 1\n", false},
        {"three columns", "# 1 0.1 1 0\n0 1 1\n", false},
        {"a word", "# 1 0.1 1 0\n0 1 x 1\n", false},
        {"no rows", "# 1 0.1 1 0\n", false},
        {"101 rows", hundred_and_one, false},
        {"four columns in a joined file", StepProfileText({1}, 1, "# 1 0.1 1 0"), true},
        {"joined file cut short", "# 1 0.1 1 0\n0 1\n1 2\n# The two first numbers after the # means:\n", true},
        {"row after the comments", JoinedProfileText({1}, 1, "# 1 0.1 1 0") + "5 5\n", true},
    };
    for (const Bad& b : bad) {
        std::istringstream in(b.text);
        error.clear();
        const auto rows = b.joined ? ParseJoinedProfile(in, header, error) : ParseStepProfile(in, header, error);
        EXPECT_FALSE(rows) << b.name;
        EXPECT_FALSE(error.empty()) << b.name;
    }
}

TEST(PlotReaders, PearsonFiles) {
    const std::string moments = "#  Pearson IV moments:\n"
                                "# Mean range m1 = 982.245\n"
                                "# Straggle   m2 = 480.584\n"
                                "# Skewness   m3 = 0.154514\n"
                                "# Kurtosis   m4 = 3.18728\n";
    std::string error;
    {
        std::istringstream in(moments + "0 1e+17 2e+17\n2.5 3e+18 inf\n");
        const auto c = ParsePearson(in, error);
        ASSERT_TRUE(c) << error;
        EXPECT_TRUE(c->generated);
        EXPECT_DOUBLE_EQ(c->mean_A, 982.245);
        EXPECT_DOUBLE_EQ(c->straggle_A, 480.584);
        EXPECT_DOUBLE_EQ(c->skewness, 0.154514);
        EXPECT_DOUBLE_EQ(c->kurtosis, 3.18728);
        ASSERT_EQ(c->rows.size(), 2u);
        EXPECT_DOUBLE_EQ(c->rows[1][1], 3e18);
        EXPECT_TRUE(std::isinf(c->rows[1][2]));
    }
    {
        std::istringstream in(moments + "# Cannot generate a Pearson IV\n");
        const auto c = ParsePearson(in, error);
        ASSERT_TRUE(c) << error;
        EXPECT_FALSE(c->generated);
        EXPECT_TRUE(c->rows.empty());
    }
    for (const std::string& text : {std::string("# Mean range m1 = 1\n"), moments.substr(0, 60),
                                    moments + "0 1\n", moments + "# Cannot generate a Pearson IV\n0 1 2\n"}) {
        std::istringstream in(text);
        EXPECT_FALSE(ParsePearson(in, error)) << text;
    }
}

/// A damage file as the simulator writes it: counts, the six range doubles
/// and the cells, little-endian.
std::string DamageBytes(int depth_cells, double depth_end_A, double lateral_A,
                        double (*cell)(int, int, int)) {
    std::string bytes;
    const auto put = [&bytes](const void* value, std::size_t size) {
        // The test machine is little-endian, like the file format.
        bytes.append(static_cast<const char*>(value), size);
    };
    const std::int32_t counts[3] = {depth_cells, 21, 21};
    for (std::int32_t c : counts) put(&c, 4);
    const double header[6] = {0.0, depth_end_A, -lateral_A, lateral_A, -lateral_A, lateral_A};
    for (double h : header) put(&h, 8);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 21; ++j)
            for (int k = 0; k < 21; ++k) {
                const double v = cell(i, j, k);
                put(&v, 8);
            }
    return bytes;
}

TEST(PlotReaders, DamageFile) {
    static_assert(DamageMap::kFileBytes == 352860);
    const auto cell = [](int i, int j, int k) { return i + j / 100.0 + k / 10000.0; };
    std::string error;
    const auto map = ParseDamage(DamageBytes(100, 1763.25, 100.0, cell), error);
    ASSERT_TRUE(map) << error;
    EXPECT_DOUBLE_EQ(map->At(42, 7, 20), cell(42, 7, 20));
    EXPECT_DOUBLE_EQ(map->At(99, 20, 0), cell(99, 20, 0));
    EXPECT_DOUBLE_EQ(map->DepthCentreNm(0), 0.5 * 17.6325 * 0.1);
    EXPECT_DOUBLE_EQ(map->DepthCentreNm(99), 99.5 * 17.6325 * 0.1);
    EXPECT_DOUBLE_EQ(map->LateralYNm(0), -10.0);
    EXPECT_DOUBLE_EQ(map->LateralYNm(10), 0.0);
    EXPECT_DOUBLE_EQ(map->LateralYNm(20), 10.0);

    std::string bytes = DamageBytes(100, 1000.0, 100.0, cell);
    EXPECT_FALSE(ParseDamage(bytes.substr(0, bytes.size() - 8), error));  // the 52-byte header of old
    EXPECT_FALSE(ParseDamage(DamageBytes(99, 1000.0, 100.0, cell), error));
    EXPECT_FALSE(ParseDamage(DamageBytes(100, 0.0, 100.0, cell), error));
    const auto not_a_number = [](int, int, int) -> double { return std::nan(""); };
    EXPECT_FALSE(ParseDamage(DamageBytes(100, 1000.0, 100.0, not_a_number), error));
}

TEST(PlotReaders, MaxAmorfFile) {
    std::string error;
    std::istringstream good("2.000000 0.000011\n3.000000 0.000012\n\n2.000000 0.000013\n");
    const auto points = ParseMaxAmorf(good, error);
    ASSERT_TRUE(points) << error;
    ASSERT_EQ(points->size(), 3u);
    EXPECT_DOUBLE_EQ((*points)[2].next_ion, 2.0);
    EXPECT_DOUBLE_EQ((*points)[2].max_density, 0.000013);
    std::istringstream bad("2.000000 0.000011\n3.000000\n");
    EXPECT_FALSE(ParseMaxAmorf(bad, error));
}

// Which file is which: by the run's HSTFile text when Parameters.out names it
// (any text, blanks included), by the shape of the names otherwise.
TEST(PlotReaders, ReadRunFindsEveryKindOfFile) {
    test::TempDir dir;
    dir.Write("Parameters.out", "                     Atom = \n"
                                "         [B]\tW =     11.01 amu, Z =   5, TDebye =  1480 K, TAmp = 0 A\n"
                                "[As]\tW =     74.92 amu, Z =  33, TDebye =   285 K, TAmp = 0 A\n"
                                "Implanted atoms 1, 2, 0, 0, 0, 0, 0, 0, 0, 0\n"
                                "Energy         = 1e+04 eV\n"
                                "Implants       = 30\t\tDose           = 1e+13at/cm^2\n"
                                "DoseSplitting  On\n"
                                "Implanted atoms 1, 2, 0, 0, 0, 0, 0, 0, 0, 0\n"
                                "Energy         = 1e+04 eV\n"
                                "Implants       = 30\t\tDose           = 2e+13at/cm^2\n"
                                "DoseSplitting  Off\n"
                                "                 HSTFile[ =          my run \n");
    const std::string header = "# 31 0.1 30 0";
    dir.Write(".my run01_01", StepProfileText({1e18, 2e18}, 1.0, "# 31 0.1 30 0"));
    dir.Write(".my run02_01", StepProfileText({3e18, 1e18}, 1.0, "# 31 0.2 25 0"));
    dir.Write(".my run01_02", StepProfileText({1e18, 1e18}, 1.0, header));
    dir.Write("my run01_01", JoinedProfileText({4e18, 3e18}, 1.0, "# 31 0.2 25 0"));
    dir.Write(".my run_01", StepProfileText({1e18}, 1.0, header));  // species 1 has finished steps
    dir.Write(".my run_03", StepProfileText({1e18}, 1.0, header));  // species 3 has not
    dir.Write(".D_my run_01", "#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n# 0.1 30\n");
    dir.Write("RE_Depths.01", "100\t12\t\n");
    dir.Write(".my run03_01", "garbage\n");
    dir.Write("PearsonIV_01.dat", "#  Pearson IV moments:\n# Mean range m1 = 1\n# Straggle   m2 = 1\n"
                                  "# Skewness   m3 = 0\n# Kurtosis   m4 = 3\n# Cannot generate a Pearson IV\n");
    dir.Write("MaxAmorf_vs_Dose.dat", "2.000000 0.000011\n");

    std::ostringstream warn;
    const RunContents run = ReadRun(dir.path(), warn);
    EXPECT_EQ(warn.str(), "quarnix-plot: skipping " + (dir.path() / ".my run03_01").string() +
                              ": the first line is not \"# <ion> <real ions> <virtual ions> <outside>\"\n");
    ASSERT_TRUE(run.has_parameters);
    ASSERT_EQ(run.step_profiles.size(), 3u);
    EXPECT_EQ(run.step_profiles[0].file_name, ".my run01_01");
    EXPECT_EQ(run.step_profiles[1].file_name, ".my run01_02");
    EXPECT_EQ(run.step_profiles[2].file_name, ".my run02_01");
    EXPECT_EQ(run.step_profiles[2].number, 2);
    EXPECT_EQ(run.step_profiles[2].species, 1);
    ASSERT_EQ(run.joined_profiles.size(), 1u);
    EXPECT_EQ(run.joined_profiles[0].number, 1);
    ASSERT_EQ(run.running_profiles.size(), 1u);
    EXPECT_EQ(run.running_profiles[0].species, 3);
    ASSERT_EQ(run.pearson.size(), 1u);
    EXPECT_EQ(run.pearson[0].species, 1);
    EXPECT_EQ(run.max_amorf.size(), 1u);
    EXPECT_FALSE(run.damage);

    // The joined profile of the two-step group counts the ions of both steps;
    // with a step file gone only its own header (the last piece's) is left.
    const IonCounts both = CountIons(run, run.joined_profiles[0]);
    EXPECT_EQ(both.virtual_ions, 55);
    EXPECT_DOUBLE_EQ(both.real_ions, 0.1 + 0.2);
    EXPECT_FALSE(both.last_piece_only);
    EXPECT_EQ(ProfileLabel(run, run.joined_profiles[0]),
              "B, dose 1 joined (steps 1-2): 10 keV, 3e+13 cm⁻², 55 ions (real 0.3)");

    // The summary takes the joined profiles when there are any.
    const auto lines = SummaryLines(run);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("B (atom 1), joined profile my run01_01: Rp = ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", ions simulated = 55, real = 0.3"), std::string::npos) << lines[0];

    RunContents without_step = run;
    without_step.step_profiles.erase(without_step.step_profiles.begin());
    const IonCounts last = CountIons(without_step, without_step.joined_profiles[0]);
    EXPECT_EQ(last.virtual_ions, 25);
    EXPECT_TRUE(last.last_piece_only);
    EXPECT_NE(SummaryLines(without_step)[0].find("(last piece only)"), std::string::npos);
}

TEST(PlotReaders, ReadRunWithoutParameters) {
    test::TempDir dir;
    dir.Write(".Histo1D.01_01", StepProfileText({1e18, 2e18}, 1.0, "# 31 0.1 30 0"));
    dir.Write("Histo1D.01_01", JoinedProfileText({1e18, 2e18}, 1.0, "# 31 0.1 30 0"));
    dir.Write(".D_Histo1D._01", "#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n# 0.1 30\n");
    dir.Write("notes01_02", "not a profile\n");
    std::ostringstream warn;
    const RunContents run = ReadRun(dir.path(), warn);
    EXPECT_EQ(warn.str(), "");
    EXPECT_FALSE(run.has_parameters);
    ASSERT_EQ(run.step_profiles.size(), 1u);
    ASSERT_EQ(run.joined_profiles.size(), 1u);
    EXPECT_TRUE(run.running_profiles.empty());
    EXPECT_EQ(SummaryLines(run)[0].rfind("atom 1, joined profile Histo1D.01_01: Rp = ", 0), 0u);

    test::TempDir empty;
    empty.Write("README", "nothing here\n");
    EXPECT_TRUE(ReadRun(empty.path(), warn).Empty());
}

/// Makes `file` a sparse file of `bytes` bytes: no data block is written, so
/// a reader that tried to read it whole would take long and much memory.
void Sparse(const fs::path& file, std::uintmax_t bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0) << file;
    ::close(fd);
}

TEST(PlotReaders, FilesLargerThanTheirKindAreRefusedUnread) {
    test::TempDir dir;
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    const std::pair<const char*, std::uintmax_t> files[] = {
        {"Parameters.out", 64 * gib},
        {".Histo1D.01_01", 4 * gib},
        {"PearsonIV_01.dat", kMaxProfileBytes + 1},
        {"Target.damage3D.bin", 500'000'000},
        {"MaxAmorf_vs_Dose.dat", 8 * gib},
    };
    for (const auto& [name, bytes] : files) Sparse(dir.path() / name, bytes);

    std::ostringstream warn;
    const auto start = std::chrono::steady_clock::now();
    const RunContents run = ReadRun(dir.path(), warn);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(run.Empty());
    EXPECT_EQ(run.refused.size(), std::size(files));
    for (const auto& [name, bytes] : files) {
        const std::string line = "quarnix-plot: refusing " + (dir.path() / name).string() + ": " +
                                 std::to_string(bytes) + " bytes, more than the ";
        EXPECT_NE(warn.str().find(line), std::string::npos) << warn.str();
    }

    // One byte beyond the damage file's exact size is one too many.
    Sparse(dir.path() / "Target.damage3D.bin", DamageMap::kFileBytes + 1);
    std::ostringstream again;
    EXPECT_EQ(ReadRun(dir.path(), again).refused.size(), std::size(files));
}

// The run's own ions bound MaxAmorf_vs_Dose.dat: at 1e21 cm⁻² the 5.431 Å
// window receives ceil(29.495761 Å² × 1e5) real ions, all simulated.
TEST(PlotReaders, MaxAmorfLimitFollowsTheIonsTheRunSimulates) {
    std::istringstream text("                     WinA =      5.431\n"
                            "                     WinB =      5.431\n"
                            "Implanted atom = 1\nEnergy         = 1e+04 eV\n"
                            "Implants       = 10\t\tDose           = 1e+21at/cm^2\n"
                            "Implanted atom = 1\nEnergy         = 1e+04 eV\n"
                            "Implants       = 30\t\tDose           = 1e+13at/cm^2\n");
    std::string error;
    const auto parameters = ParseParameters(text, error);
    ASSERT_TRUE(parameters) << error;
    ASSERT_TRUE(parameters->IonsRun());
    EXPECT_EQ(*parameters->IonsRun(), 2949577.0 + 30.0);
    EXPECT_GE(MaxAmorfLimit(*parameters), 2949607u * kMaxAmorfLineBytes);
    EXPECT_LT(MaxAmorfLimit(*parameters), 2949607u * kMaxAmorfLineBytes * 11 / 10);

    RunParameters without_window = *parameters;
    without_window.win_b_A.reset();
    EXPECT_EQ(MaxAmorfLimit(without_window), kMaxAmorfUnknownRunBytes);
}

}  // namespace
}  // namespace quarnix::plot
