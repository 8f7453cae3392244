#include "driver/JoinSplitting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestHelpers.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::TempDir;

/// A dose step as the join sees it: its projectile list, ion and splitting flag.
ImplantRecord Step(bool split, std::vector<int> projectiles = {1}, int ion = 1) {
    ImplantRecord record;
    record.ion = ion;
    for (std::size_t i = 0; i < projectiles.size(); ++i) record.projectiles[i] = projectiles[i];
    record.doseSplitting = split ? 1 : 0;
    return record;
}

/// A profile file as a dose step leaves it: the header "# <ion> 1.5e+13 <ion> 0"
/// and 100 rows of depth k × bin_nm, concentration (values, then zeros) and two
/// bound columns the join must skip.
struct ProfileFile {
    int step;
    int species;
    int ionNumber;  ///< distinguishes the headers
    double bin_nm;
    std::vector<double> values;
};

std::string ProfileText(const ProfileFile& file) {
    std::ostringstream text;
    text << "# " << file.ionNumber << " 1.5e+13 " << file.ionNumber << " 0\n";
    for (std::size_t k = 0; k < 100; ++k) {
        const double value = k < file.values.size() ? file.values[k] : 0.0;
        text << static_cast<double>(k) * file.bin_nm << " " << value << " " << value - 7 << " " << value + 7
             << "\n";
    }
    return text.str();
}

std::string HeaderOf(int ionNumber) {
    return "# " + std::to_string(ionNumber) + " 1.5e+13 " + std::to_string(ionNumber) + " 0\n";
}

const std::string kLegend =
    "# The two first numbers after the # means:\n"
    "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
    "# Next numbers are:\n"
    "#  Depth(nm), Conc. (at/cm^3)\n";

/// A joined file: header, the "depth conc" lines, legend.
std::string Joined(const std::string& header, const std::string& lines) { return header + lines + kLegend; }

/// A run's output directory with step profiles, and a Simulation pointing at it.
struct JoinRun {
    TempDir dir;
    std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
    std::ostringstream out, err;

    JoinRun(const std::vector<ImplantRecord>& steps, const std::vector<ProfileFile>& files) {
        sim->RedirectOutput(out, err);
        sim->OutputDirectory = dir.path().string();
        sim->HSTFile = "HST";
        for (const ImplantRecord& record : steps) sim->ImplantList.Add(record);
        for (const ProfileFile& file : files) {
            char name[32];
            std::snprintf(name, sizeof name, ".HST%02d_%02d", file.step, file.species);
            dir.Write(name, ProfileText(file));
        }
    }
    std::string Read(const std::string& name) const { return ReadFile(dir.path() / name); }
    bool Exists(const std::string& name) const { return fs::exists(dir.path() / name); }
};

struct JoinCase {
    const char* name;
    std::vector<ImplantRecord> steps;
    std::vector<ProfileFile> files;
    std::vector<std::pair<std::string, std::string>> joined;  ///< file name, exact contents
    std::vector<std::string> absent;                          ///< files that must not be written
    std::string err;                                          ///< error stream
};

TEST(JoinSplittingTest, JoinsEveryGroupIntoOneFilePerSpecies) {
    const std::vector<JoinCase> cases = {
        // 1 nm bins (range 100 nm) meet 2 nm bins (range 200 nm): the first
        // piece's bins pair up and are averaged, (10+30)/2 and (50+70)/2.
        {"NarrowFirst",
         {Step(true), Step(false)},
         {{1, 1, 11, 1.0, {10, 30, 50, 70}}, {2, 1, 21, 2.0, {1, 2, 3}}},
         {{"HST01_01", Joined(HeaderOf(21), "0 21\n2 62\n4 3\n")}},
         {"HST02_01"},
         ""},
        // The same with the wider piece first: the later piece is rebinned.
        {"NarrowLater",
         {Step(true), Step(false)},
         {{1, 1, 11, 2.0, {1, 2, 3}}, {2, 1, 21, 1.0, {10, 30, 50, 70}}},
         {{"HST01_01", Joined(HeaderOf(21), "0 21\n2 62\n4 3\n")}},
         {},
         ""},
        // Equal ranges: values added bin by bin, no averaging.
        {"EqualRanges",
         {Step(true), Step(false)},
         {{1, 1, 11, 1.5, {1, 2, 0, 4}}, {2, 1, 21, 1.5, {10, 20, 30}}},
         {{"HST01_01", Joined(HeaderOf(21), "0 11\n1.5 22\n3 30\n4.5 4\n")}},
         {},
         ""},
        // Three pieces of one dose, then an unsplit dose: groups 1 and 2.
        {"ThreePiecesThenUnsplit",
         {Step(true), Step(true), Step(false), Step(false)},
         {{1, 1, 11, 1.0, {1}}, {2, 1, 21, 1.0, {2}}, {3, 1, 31, 1.0, {4}}, {4, 1, 41, 1.0, {0, 0, 5}}},
         {{"HST01_01", Joined(HeaderOf(31), "0 7\n")}, {"HST02_01", Joined(HeaderOf(41), "0 0\n1 0\n2 5\n")}},
         {"HST03_01", "HST04_01"},
         ""},
        // No splitting: each step is its own group, cut after its deepest non-zero bin.
        {"NoSplitting",
         {Step(false), Step(false)},
         {{1, 1, 11, 0.5, {3, 2.5}}, {2, 1, 21, 0.5, {1e18, 0, 2e19}}},
         {{"HST01_01", Joined(HeaderOf(11), "0 3\n0.5 2.5\n")},
          {"HST02_01", Joined(HeaderOf(21), "0 1e+18\n0.5 0\n1 2e+19\n")}},
         {},
         ""},
        // Projectiles never given: the ion (here atom 2) is the projectile.
        {"IonWithoutProjectiles",
         {Step(true, {}, 2), Step(false, {}, 2)},
         {{1, 2, 12, 1.0, {1}}, {2, 2, 22, 1.0, {2}}},
         {{"HST01_02", Joined(HeaderOf(22), "0 3\n")}},
         {"HST01_01"},
         ""},
        // Two species with an empty entry between them: both joined, each
        // carrying the header of the last species' last piece.
        {"TwoSpeciesAcrossEmptyEntry",
         {Step(true, {2, 0, 3}), Step(false, {2, 0, 3})},
         {{1, 2, 12, 1.0, {1}}, {1, 3, 13, 1.0, {0, 1}}, {2, 2, 22, 1.0, {2}}, {2, 3, 23, 1.0, {0, 2}}},
         {{"HST01_02", Joined(HeaderOf(23), "0 3\n")}, {"HST01_03", Joined(HeaderOf(23), "0 0\n1 3\n")}},
         {},
         ""},
        // A profile of zeros: header, bin 0 alone, legend.
        {"AllZero",
         {Step(false)},
         {{1, 1, 11, 1.0, {}}},
         {{"HST01_01", Joined(HeaderOf(11), "0 0\n")}},
         {},
         ""},
        // A missing piece counts as zeros; the join goes on.
        {"MissingPiece",
         {Step(true), Step(true), Step(false)},
         {{1, 1, 11, 1.0, {1}}, {3, 1, 31, 1.0, {4}}},
         {{"HST01_01", Joined(HeaderOf(31), "0 5\n")}},
         {},
         "Error\n"},
        // So does a missing first profile of a group.
        {"MissingFirstProfile",
         {Step(true), Step(false)},
         {{2, 1, 21, 2.0, {4, 0, 8}}},
         {{"HST01_01", Joined(HeaderOf(21), "0 4\n2 0\n4 8\n")}},
         {},
         "Error\n"},
    };

    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        JoinRun run(c.steps, c.files);
        JoinSplitting(*run.sim);
        for (const auto& [name, contents] : c.joined) EXPECT_EQ(run.Read(name), contents) << name;
        for (const std::string& name : c.absent) EXPECT_FALSE(run.Exists(name)) << name;
        EXPECT_EQ(run.err.str(), c.err);
    }
}

TEST(JoinSplittingTest, ReportsEveryFileReadAndWritten) {
    JoinRun run({Step(true), Step(false)}, {{1, 1, 11, 1.0, {10, 30}}, {2, 1, 21, 2.0, {1}}});
    JoinSplitting(*run.sim);
    const std::string dir = run.dir.path().string();
    EXPECT_EQ(run.out.str(), "Reading ... " + dir + "/.HST01_01\n" + HeaderOf(11) +
                                 "Profile 1 (Prof= 99 ) N=99\n"
                                 "Reading ... " + dir + "/.HST02_01\n" + HeaderOf(21) +
                                 "Perfil 2 (Prof= 198 ) N=99\n"
                                 "Writting ... " + dir + "/HST01_01\n");
}

TEST(JoinSplittingTest, ShortProfileLeavesZerosAfterItsLastRow) {
    // Two 200 nm pieces, then one of only 3 rows up to 1 nm (range 1/0.99 nm):
    // the bins the second piece left must not leak into the third.
    JoinRun run({Step(true), Step(true), Step(false)},
                {{1, 1, 11, 2.0, {1}}, {2, 1, 21, 2.0, {0, 0, 0, 0, 9}}});
    run.dir.Write(".HST03_01", HeaderOf(31) + "0 5 0 0\n0.5 0 0 0\n1 0 0 0\n");
    JoinSplitting(*run.sim);
    // The short piece has 0.010101 nm bins, all within the first 2 nm bin:
    // 1 + 5 × 0.010101 / 2.  A stale 9 in its bin 4 would give 1.07071.
    EXPECT_EQ(run.Read("HST01_01"), Joined(HeaderOf(31), "0 1.02525\n2 0\n4 0\n6 0\n8 9\n"));
    EXPECT_NE(run.out.str().find("Perfil 2 (Prof= 1 ) N=2\n"), std::string::npos);
}

TEST(JoinSplittingTest, LastPieceStillSplitIsFatal) {
    JoinRun run({Step(false), Step(true)}, {{1, 1, 11, 1.0, {1}}, {2, 1, 21, 1.0, {1}}});
    try {
        JoinSplitting(*run.sim);
        FAIL() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.status(), ExitStatus::JoinFailed);
        EXPECT_EQ(error.code(), 406);
        EXPECT_EQ(error.message(), "# Error en MAINLOOP.CPP: JoinSplitting()\n");
    }
    EXPECT_TRUE(run.Exists("HST01_01"));  // the complete group before it was written
}

TEST(JoinSplittingTest, JoinedFileThatCannotBeWrittenEndsTheRun) {
    JoinRun run({Step(false), Step(false)}, {{1, 1, 11, 1.0, {1}}, {2, 1, 21, 1.0, {2}}});
    fs::create_directory(run.dir.path() / "HST01_01");  // blocks the first joined file
    try {
        JoinSplitting(*run.sim);
        ADD_FAILURE() << "a joined file was not written and the run went on";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        EXPECT_NE(e.message().find("HST01_01"), std::string::npos) << e.message();
    }
    EXPECT_EQ(run.out.str().find("Writting ... " + (run.dir.path() / "HST01_01").string()),
              std::string::npos)
        << "no Writting line for a file that was not written";
}

}  // namespace
}  // namespace quarnix
