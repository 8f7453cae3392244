#include "driver/RunMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

const std::string kBanner =
    "\x1b[H\x1b[2J\n"
    "\x1b[1m\x1b[34m[QRX] \x1b[0m\x1b[34mQuarnix\x1b[31m (Version 2004.10.04)\x1b[1m DAMAGE3D FASE1\x1b[0m\n"
    "\x1b[0m\n";

TEST(RunMain, BannerIsExact) {
    std::ostringstream out;
    PrintBanner(out);
    EXPECT_EQ(out.str(), kBanner);
}

TEST(RunMain, DisplaySwitchReadsALeadingInteger) {
    struct Case {
        const char* text;
        long value;
    };
    const Case cases[] = {{"0", 0}, {"abc", 0}, {"", 0}, {"2", 2}, {"  -3x", -3}, {"+7", 7}, {"1e5", 1}};
    for (const Case& c : cases) EXPECT_EQ(DisplaySwitch(c.text), c.value) << c.text;
}

TEST(RunMain, IonsPerDoseStep) {
    struct Case {
        int n;
        double dose;
        int expected;
    };
    // Window 5.431 Å x 5.431 Å: r = 2.9496e-15 cm² x dose / N.
    const Case cases[] = {
        {10, 1e13, 10},    // r ~ 0.0029 < 1: N ions
        {10, 3.4e15, 11},  // r ~ 1.0029: ceil(10.03)
        {10, 1e17, 295},   // r ~ 29.496
        {1, 1e10, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeNTotal(c.n, c.dose, 5.431, 5.431), c.expected) << c.dose;

    for (int bad : {0, -5}) {
        try {
            ComputeNTotal(bad, 1e13, 5.431, 5.431);
            ADD_FAILURE() << bad;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::BadParameter);
        }
    }
    EXPECT_THROW(ComputeNTotal(10, 1e30, 1e4, 1e4), FatalError);
}

// The real executable: what a user and a parent process see.
TEST(RunMainProcess, NoInputFile) {
    test::TempDir dir;
    const auto r = test::RunQuarnix({}, dir.path());
    EXPECT_EQ(r.status, 300 % 256);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "# Error, I do not known the name of input file.\n");
}

TEST(RunMainProcess, UnreadableInputFile) {
    test::TempDir dir;
    const auto r = test::RunQuarnix({"missing.in"}, dir.path());
    EXPECT_EQ(r.status, 44);
    EXPECT_EQ(r.err, "# Error: Input::ReadParameters, Can't open missing.in\n");
}

TEST(RunMainProcess, HelpAndVersion) {
    test::TempDir dir;
    const auto help = test::RunQuarnix({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quarnix INPUT_FILE [DISPLAY]"), std::string::npos);
    EXPECT_NE(help.out.find("TABLES3DDIR"), std::string::npos);
    EXPECT_NE(help.out.find("EDTDIR"), std::string::npos);
    const auto version = test::RunQuarnix({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Quarnix 2004.10.04", 0), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

/// Table directories for a run in `dir`: the radial densities of boron and
/// silicon copied from the shipped set; every other table is made there.
std::vector<std::string> TableEnvironment(const test::TempDir& dir) {
    return test::TableCacheIn(dir.path(), {"N05.den", "N14.den"});
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Two dose steps of three ions: the first column of MaxAmorf_vs_Dose.dat runs
// 2..4 in each step and the running maximum never decreases.
TEST(RunMainProcess, DoseStepsAndMaxAmorfLines) {
    test::TempDir dir;
    dir.Write("two.in", "NumberOfImplants 3 Dose 1e13 NextSimulation Dose 2e13\n");
    const auto env = TableEnvironment(dir);
    for (const char* display : {"", "0", "abc"}) {
        std::vector<std::string> args{"two.in"};
        if (*display) args.push_back(display);
        const auto r = test::RunQuarnix(args, dir.path(), env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Occurrences(r.err, "####N_total= 3\n"), 2u) << r.err;
        std::ifstream in(dir.path() / "Dtwo.in" / "MaxAmorf_vs_Dose.dat");
        double ion = 0, max = 0, previous_max = 0;
        std::vector<double> ions;
        while (in >> ion >> max) {
            ions.push_back(ion);
            EXPECT_GE(max, previous_max);
            previous_max = max;
        }
        EXPECT_EQ(ions, (std::vector<double>{2, 3, 4, 2, 3, 4})) << display;
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "Dtwo.in" / "Parameters.out"));
        // Every unsplit dose step ends with its joined profile and its map.
        for (const char* name : {"Histo1D.01_01", "Histo1D.02_01", "Ion.01.histo3D.bin"})
            EXPECT_TRUE(fs::is_regular_file(dir.path() / "Dtwo.in" / name)) << name;
    }
}

// A disk that fills while the outputs are written (here the joined profile
// file is /dev/full): the run ends with 301 naming the file and never says
// it wrote it.
TEST(RunMainProcess, OutputThatCannotBeWrittenEndsWith301) {
    test::TempDir dir;
    dir.Write("full.in", "NumberOfImplants 2\n");
    fs::create_directory(dir.path() / "Dfull.in");
    fs::create_symlink("/dev/full", dir.path() / "Dfull.in" / "Histo1D.01_01");
    const auto r = test::RunQuarnix({"full.in"}, dir.path(), TableEnvironment(dir));
    EXPECT_EQ(r.status, 45) << r.err;  // 301 as the parent sees it
    EXPECT_NE(r.err.find("# Error: cannot write Dfull.in/Histo1D.01_01"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Writting ... Dfull.in/Histo1D.01_01"), std::string::npos);
}

// Table problems through the real executable: the status as the parent sees
// it and a word of the message, before any table is computed.
TEST(RunMainProcess, TableProblemsEndTheRunBeforeAnyComputation) {
    const struct {
        const char* what;
        int status;
        const char* word;
    } cases[] = {
        {"silicon's radial density cut to half", 300 % 256, "electrons"},
        {"a density directory too long for the table header", 301 % 256, "EDTDIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.Write("cut.in", "NumberOfImplants 2\n");
        auto env = TableEnvironment(dir);
        if (c.status == 300 % 256) {
            const std::string silicon = test::ReadFile(dir.path() / "N14.den");
            dir.Write("N14.den", silicon.substr(0, silicon.size() / 2));
        } else {
            const fs::path deep = dir.path() / std::string(120, 'd') / std::string(120, 'e');
            fs::create_directories(deep);
            fs::copy_file(dir.path() / "N14.den", deep / "N14.den");
            env.back() = "EDTDIR=" + deep.string() + "/";
        }
        const auto r = test::RunQuarnix({"cut.in"}, dir.path(), env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.word), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("# Generating"), std::string::npos) << r.err;
    }
}

// A non-zero second argument selects display mode: no ion runs, so no
// MaxAmorf_vs_Dose.dat is written; the profiles of an earlier run are shown
// (without a plotting program the windows stay absent), and a run that never
// happened ends with the missing-file status.
TEST(RunMainProcess, DisplayModeRunsNoIons) {
    test::TempDir dir;
    dir.Write("show.in", "NumberOfImplants 3\n");
    const auto env = TableEnvironment(dir);
    const auto none = test::RunQuarnix({"show.in", "2"}, dir.path(), env, "\n");
    EXPECT_EQ(none.status, 300 % 256);
    EXPECT_FALSE(fs::exists(dir.path() / "Dshow.in" / "MaxAmorf_vs_Dose.dat"));

    ASSERT_EQ(test::RunQuarnix({"show.in"}, dir.path(), env).status, 0);
    fs::remove(dir.path() / "Dshow.in" / "MaxAmorf_vs_Dose.dat");
    fs::remove(dir.path() / "Dshow.in" / "Histo1D.01_01");
    const auto r = test::RunQuarnix({"show.in", "2"}, dir.path(), env, "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Display mode joins the profiles again.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "Dshow.in" / "Histo1D.01_01"));
    EXPECT_EQ(r.err.find("####N_total="), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "Dshow.in" / "MaxAmorf_vs_Dose.dat"));
}

/// The rows of an Ion.NN.coordinates.dat: X, Y, Z (Å), weight, distance (Å).
std::vector<std::array<double, 5>> CoordinateRows(const fs::path& file) {
    std::vector<std::array<double, 5>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::array<double, 5> row{};
        for (double& value : row) fields >> value;
        EXPECT_TRUE(fields && (fields >> std::ws).eof()) << line;
        rows.push_back(row);
    }
    return rows;
}

/// The six bounds of an Ion.NN.histo3D.bin: 0, Xmax, Ymin, Ymax, Zmin, Zmax (Å).
std::array<double, 6> MapBounds(const fs::path& file) {
    std::array<double, 6> bounds{};
    std::ifstream in(file, std::ios::binary);
    in.seekg(12);
    in.read(reinterpret_cast<char*>(bounds.data()), sizeof bounds);
    EXPECT_TRUE(in) << file;
    return bounds;
}

// On a (110) wafer the depth axis is no crystal axis: the map's X range must
// still end at the deepest ion of the coordinates file, and its lateral
// ranges at the extremes of the other two columns.
TEST(RunMainProcess, PositionMapAxesAreTheTargetAxesOnA110Wafer) {
    test::TempDir dir;
    dir.Write("w110.in", "ABC 1 1 0\nENERGY 5000\nNumberOfImplants 12\nASCII On\n");
    const auto r = test::RunQuarnix({"w110.in"}, dir.path(), TableEnvironment(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = CoordinateRows(dir.path() / "Dw110.in" / "Ion.01.coordinates.dat");
    ASSERT_FALSE(rows.empty());
    std::array<double, 6> extremes{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (const auto& row : rows) {
        extremes[1] = std::max(extremes[1], row[0]);
        extremes[2] = std::min(extremes[2], row[1]);
        extremes[3] = std::max(extremes[3], row[1]);
        extremes[4] = std::min(extremes[4], row[2]);
        extremes[5] = std::max(extremes[5], row[2]);
    }
    ASSERT_GT(extremes[1], 0.0);
    const auto bounds = MapBounds(dir.path() / "Dw110.in" / "Ion.01.histo3D.bin");
    // The coordinates file rounds to 0.01 Å.
    for (int b = 0; b < 6; ++b) EXPECT_NEAR(bounds[b], extremes[b], 0.006) << b;
}

TEST(RunMainProcess, NonPositiveNumberOfImplantsIsRejected) {
    test::TempDir dir;
    dir.Write("zero.in", "NumberOfImplants 0\n");
    const auto r = test::RunQuarnix({"zero.in"}, dir.path());
    EXPECT_EQ(r.status, 504 % 256);
    EXPECT_NE(r.err.find("NumberOfImplants"), std::string::npos);
}

}  // namespace
}  // namespace quarnix
