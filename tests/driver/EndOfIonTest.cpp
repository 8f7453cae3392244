/*
 * Checks what the simulation does when an ion ends, when a dose step ends and when the finished
 * profiles are displayed. A shared fixture builds a two-species run in a temporary directory and
 * captures its output. Most tests start a step, put hand-made particles into FinishedList or set
 * counters directly, call one function, and compare the printed text, the counters and the files.
 * Fields that are set by hand after the step has begun replace what a real run would have
 * accumulated. Where plots are involved, a recording plotter keeps the commands it receives, and
 * its record can be read once the pipe is closed.
 */
#include "driver/EndOfIon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestHelpers.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

using test::InTempDir;

using test::PathGuard;
using test::RecordingPlotter;

/// A dose step of boron into silicon as BeginDoseStep leaves it, with the
/// histograms and position maps of the projectile species prepared; output
/// captured, files in a temporary working directory.
struct StepRun {
    // Declared first, so it is built before the other members and destroyed after them; relative
    // names such as Drun and DDBC.dat stay valid while they live.
    InTempDir cwd;
    std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
    std::ostringstream out, err;
    ImplantRecord record;

    // The tests call the first species added, boron, number 1 and the second, silicon, number 2;
    // these numbers index Histograms and PositionGrids.
    StepRun() {
        sim->SetDefaults();
        sim->AtomList.Add(AtomRecord("B", 11.0, 5, 519.0));
        sim->AtomList.Add(AtomRecord("Si", 28.086, 14, 519.0));
        sim->ABC = {1, 0, 0};
        sim->FLAT = {0, 1, 0};
        sim->RedirectOutput(out, err);
        // The frame is built from ABC and FLAT, so both are set before this call. Text it writes
        // to out is dropped by Begin.
        sim->TargetFrame = BuildTargetFrame(sim->ABC, sim->FLAT, 0, 0, false, out);
        sim->OutputDirectory = "Drun";
        fs::create_directory(cwd.path() / "Drun");
        sim->HSTFile = "HST";
        // With 0, EndOfIon writes no periodic profiles; a test that wants them sets its own
        // interval.
        sim->REInterval = 0;
        record.numberOfImplants = 10;
        record.dose = 1e13;
    }
    // The body runs before any member is destroyed, so the plotter has ended before the streams
    // and the directory go away.
    ~StepRun() {
        sim->ProfilePipe.Close();
    }

    // Starts the step from the current record. Settings such as REType, WinA and WinB are made
    // before this call, while tests that replace values of the step itself, such as WEffective or
    // ProjectileAtoms, do so after it. The text printed so far is dropped, so comparisons begin
    // with what follows.
    void Begin(int step = 1) {
        BeginDoseStep(*sim, record, step);
        out.str("");
    }

    /// Gives every species of the step one finished ion in its position map
    /// (a step whose species finished no ion ends the run when its map is
    /// saved).
    void OneIonPerSpecies() {
        // A 0 is an unused slot and names no species. The others select their map by species
        // number, not by slot.
        for (const std::int32_t species : sim->ProjectileAtoms)
            if (species != 0) sim->PositionGrids[species].AddPosition(10.0, 1.0, 1.0, 1.0, 12.0);
    }

    /// Files of the output directory.
    std::string File(const std::string& name) const { return test::ReadFile(cwd.path() / "Drun" / name); }
    bool Exists(const std::string& name) const { return fs::exists(cwd.path() / "Drun" / name); }
};

// Builds a particle as it would stand in FinishedList. Position and path are in Å, the position in
// crystal coordinates; birth time, end time and start point keep their defaults unless Timed or
// the test sets them.
Particle Finished(int species, ParticleStatus status, Vector3 abs, double weight = 1.0, double path = 0.0,
                  std::uint32_t collisions = 0) {
    Particle p;
    p.site.occupant = static_cast<std::uint8_t>(species);
    p.status = status;
    p.Abs = abs;
    p.weight = weight;
    p.path = path;
    p.collisions = collisions;
    return p;
}

// Works on a copy and returns it, so it can be wrapped around Finished inside one Add call. The
// lifetime used for the cross section is time minus birth, not time itself.
Particle Timed(Particle p, double birth, double time, double mean_lateral = 0.0) {
    p.birthTime = birth;
    p.time = time;
    p.meanLateral = mean_lateral;
    return p;
}

// Terminal escape codes, blue then bold. They are part of the compared text, so a change of colour
// in the ion line breaks the comparison.
const std::string kBlueBold = "\x1b[34m\x1b[1m";
const std::string kReset = "\x1b[0m";

// --- EndOfIon ------------------------------------------------------------------

TEST(EndOfIon, StatesSixToNineAreIons) {
    // REType decides what the second value of a histogram entry is: the path length for 1, the
    // depth once more for 0.
    for (const int re_type : {0, 1}) {
        StepRun run;
        Simulation& sim = *run.sim;
        sim.REType = re_type;
        run.Begin();
        using S = ParticleStatus;
        // The order of the list matters for the printed times. This atom's 2e-13 comes before the
        // first ion, whose line therefore shows 2e-13 and not its own 1e-13; the sputtered atom's
        // 3e-13 then shows on the three later lines.
        sim.FinishedList.Add(Timed(Finished(2, S::Interstitial, {50, 0, 0}), 1e-13, 2e-13));
        sim.FinishedList.Add(Timed(Finished(1, S::ImplantedIon, {123.4, 1, 2}, 0.5, 456.7, 7), 0, 1e-13));
        sim.FinishedList.Add(Timed(Finished(2, S::Sputtered, {-9, 0, 0}), 0, 3e-13));
        sim.FinishedList.Add(Timed(Finished(1, S::BackScattered, {-20, 0, 0}, 1.0, 30.0, 2), 0, 2.5e-13));
        sim.FinishedList.Add(Finished(1, S::OutsideIon, {900, 0, 0}, 0.25, 1000.0, 11));
        sim.FinishedList.Add(Finished(1, S::IonNotFollowed, {700, 0, 0}, 0.25, 800.0, 3));
        // The two recoils carry 100 collisions each. Counting them would raise the expected
        // collision sum from 23 to 223.
        sim.FinishedList.Add(Finished(2, S::NotFollowed, {60, 0, 0}, 1.0, 5.0, 100));
        sim.FinishedList.Add(Finished(2, S::OutsideAtom, {950, 0, 0}, 1.0, 5.0, 100));

        // The return value is the number of the next ion, the same value that is left in
        // IonNumber.
        EXPECT_EQ(EndOfIon(sim), 2u);
        EXPECT_EQ(sim.IonNumber, 2u);
        EXPECT_EQ(sim.CollisionCount, 7u + 2u + 11u + 3u);
        EXPECT_EQ(static_cast<double>(sim.DistanceSum), 456.7 + 30.0 + 1000.0 + 800.0);
        EXPECT_EQ(sim.IonIndex, 1);

        const Hist& hist = sim.Histograms[1];
        // Each ion is one entry whatever its weight: four virtual ions here, although the weights
        // add up to 2. The recoils of species 2 add nothing to their own histogram.
        ASSERT_EQ(hist.VirtualIons(), 4);
        EXPECT_EQ(sim.Histograms[2].VirtualIons(), 0);
        const double depths[] = {123.4, -20, 900, 700};
        const double weights[] = {0.5, 1.0, 0.25, 0.25};
        const double paths[] = {456.7, 30, 1000, 800};
        int i = 0;
        for (const HistEntry& entry : hist.entries) {
            EXPECT_EQ(entry.depth, depths[i]);
            EXPECT_EQ(entry.weight, weights[i]);
            EXPECT_EQ(entry.second, re_type ? paths[i] : depths[i]) << re_type;
            ++i;
        }

        // One line per ion; T is the latest time among the particles seen so
        // far, the sputtered recoil's included.
        const std::string expected =
            kBlueBold + "      1" + kReset + "     1.2340e+01" + " 5.0000000000e-01" + "     4.5670e+01" +
            " " + "           2e-13 " + "\n" +
            kBlueBold + "      1" + kReset + "    -2.0000e+00" + " 1.0000000000e+00" + "     3.0000e+00" +
            " " + "           3e-13 " + "\x1b[31mBACK SCATTERED" + kReset + "\n" +
            kBlueBold + "      1" + kReset + "     9.0000e+01" + " 2.5000000000e-01" + "     1.0000e+02" +
            " " + "           3e-13 " + "\x1b[31mOUTSIDE ION" + kReset + "\n" +
            kBlueBold + "      1" + kReset + "     7.0000e+01" + " 2.5000000000e-01" + "     8.0000e+01" +
            " " + "           3e-13 " + "\x1b[31mION NOT FOLLOWED" + kReset + "\n";
        // Depth and path are held in Å but printed in nm, so 123.4 Å reads 1.2340e+01. An
        // implanted ion has no label; the other three outcomes are named in red.
        EXPECT_EQ(run.out.str(), expected);
        // Read as blank-separated columns, each line gives back its numbers.
        std::istringstream lines(run.out.str());
        std::string line;
        for (int ion = 0; ion < 4 && std::getline(lines, line); ++ion) {
            // The ion number sits between escape codes, which number extraction cannot read, so
            // parsing starts after the first reset code. The label behind the time is left unread.
            std::istringstream columns(line.substr(line.find(kReset) + kReset.size()));
            double depth_nm = 0, weight = 0, path_nm = 0, time_s = 0;
            ASSERT_TRUE(columns >> depth_nm >> weight >> path_nm >> time_s) << line;
            EXPECT_DOUBLE_EQ(depth_nm, depths[ion] * 0.1);
            EXPECT_DOUBLE_EQ(weight, weights[ion]);
            EXPECT_DOUBLE_EQ(path_nm, paths[ion] * 0.1);
        }
        // The stream is left at precision 4 instead of the default 6, which affects later numbers
        // written to it without a precision of their own.
        EXPECT_EQ(run.out.precision(), 4);
    }
}

TEST(EndOfIon, PositionMapImagesIncludeBothBounds) {
    // An ion is entered once for each shift that brings its start point into the window centred on
    // 0, and its end point takes the same shift. Shifts are odd multiples of half the window. With
    // win_a 10 and a start y of 3, the shift -5 gives -2, inside ±5, while +5 gives 8, outside;
    // the end y of 3 is thus stored as -2.
    struct Case {
        double win_a, win_b;
        Vector3 origin, abs;  // crystal coordinates
        std::vector<Vector3> expected;  // target coordinates
    };
    // Half of the 5.431 Å window, 2.7155 Å: both the bound and the smallest shift in the first two
    // cases.
    const double h = 5.431 / 2;
    // The default wafer's target frame maps crystal (x, y, z) to (x, y, -z).
    const Case cases[] = {
        // A start point at the window centre (Randomize 0, POS 0) lies on the
        // bounds of two images per axis.
        {5.431, 5.431, {0, 0, 0}, {100, 1, 2},
         {{100, 1 - h, -2 - h}, {100, 1 - h, -2 + h}, {100, 1 + h, -2 - h}, {100, 1 + h, -2 + h}}},
        // Strictly inside one image per axis; the start point's z is turned
        // into target coordinates (-2) before the bounds are formed.
        {5.431, 5.431, {0, 1, 2}, {100, 1, 2}, {{100, 1 - h, -2 + h}}},
        // Offsets from -105 Å by 10 Å and from -52.5 Å by 5 Å.
        {10, 5, {0, 3, 1}, {100, 3, 1}, {{100, -2, 1.5}}},
        {10, 5, {0, 25, 0.5}, {40, 27, 0.5}, {{40, 2, -0.5 + 2.5}}},
    };
    for (const Case& c : cases) {
        StepRun run;
        Simulation& sim = *run.sim;
        // WinA bounds the images along y and WinB along z, as the cases with windows of 10 and 5
        // show.
        sim.WinA = c.win_a;
        sim.WinB = c.win_b;
        run.Begin();
        Particle p = Finished(1, ParticleStatus::ImplantedIon, c.abs, 0.75, 321.0);
        p.Org = c.origin;
        sim.FinishedList.Add(p);
        EndOfIon(sim);

        const PositionGrid& grid = sim.PositionGrids[1];
        // Must be an ASSERT: the loop below indexes the expected images by the number of entries
        // found.
        ASSERT_EQ(grid.Count(), static_cast<int>(c.expected.size())) << c.origin.y;
        int i = 0;
        for (const PositionEntry& entry : grid.entries) {
            EXPECT_NEAR(entry.x, c.expected[i].x, 1e-12);
            EXPECT_NEAR(entry.y, c.expected[i].y, 1e-12) << c.origin.y;
            EXPECT_NEAR(entry.z, c.expected[i].z, 1e-12) << c.origin.y;
            // Every image keeps the ion's full weight and path; nothing is divided among the
            // images.
            EXPECT_EQ(entry.weight, 0.75);
            EXPECT_EQ(entry.distance, 321.0);
            ++i;
        }
    }
}

TEST(EndOfIon, RunningCrossSectionAndDefectFile) {
    StepRun run;
    Simulation& sim = *run.sim;
    run.Begin();
    // The estimate for one ion is pi·q². Here q is the mean of meanLateral weighted by lifetime,
    // divided by this value, so 0.5 doubles the mean.
    sim.WEffective = 0.5;
    // The ten digits matter. At a cross section near 1.1e-14 the tolerance of 1e-30 is about
    // rounding level, while a fuller pi would shift the result by about 1.5e-24.
    const double pi = 3.141592654;
    using S = ParticleStatus;

    // Ion 1: S1 = 2 + 2, S2 = 2·2 + 2·4, q = (12/4)/0.5 = 6 Å.
    sim.FinishedList.Add(Timed(Finished(1, S::ImplantedIon, {10, 0, 0}), 1, 3, 2));
    // Recoils count towards the cross section although they make no histogram entry: this one adds
    // lifetime 2 to S1 and 2·4 = 8 to S2.
    sim.FinishedList.Add(Timed(Finished(2, S::Sputtered, {-5, 0, 0}), 0, 2, 4));
    sim.Damage.totalDefects = 12.5;
    EndOfIon(sim);
    // The factor 1e-16 turns Å² into cm².
    const double sigma1 = pi * 36 * 1e-16;
    EXPECT_NEAR(sim.MeanCrossSection, sigma1, 1e-30);
    // The defect total goes to DDBC.dat and is then zeroed, so each line there holds the defects
    // of one ion.
    EXPECT_EQ(sim.Damage.TotalDefects(), 0.0);

    // Ion 2: q = 1/0.5 = 2 Å; the mean over two ions.
    sim.FinishedList.Clear();
    sim.FinishedList.Add(Timed(Finished(1, S::ImplantedIon, {10, 0, 0}), 0, 1, 1));
    EndOfIon(sim);
    // The earlier mean is weighted by the ions before this one: (4·pi + 36·pi)/2 = 20·pi Å².
    // EndOfIon does not empty FinishedList, so the list is cleared between ions; otherwise ion 1
    // would enter this estimate too.
    const double mean2 = (pi * 4 * 1e-16 + sigma1) / 2;
    EXPECT_NEAR(sim.MeanCrossSection, mean2, 1e-30);

    // Ion 3: a cascade that took no time gives no estimate.
    sim.FinishedList.Clear();
    sim.FinishedList.Add(Timed(Finished(1, S::ImplantedIon, {10, 0, 0}), 5, 5, 1));
    EndOfIon(sim);
    // The lifetimes add up to 5 - 5 = 0, which cannot be divided by, so the mean must stay exactly
    // as it was.
    EXPECT_EQ(sim.MeanCrossSection, mean2);

    // Ion 4: nothing finished: no line, no entry, σ̄ kept, but DDBC.dat gets
    // its line and the ion number advances.
    sim.FinishedList.Clear();
    run.out.str("");
    sim.Damage.totalDefects = 0.125;
    // Four calls have moved the ion number from 1 to 5, the empty one included.
    EXPECT_EQ(EndOfIon(sim), 5u);
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(sim.MeanCrossSection, mean2);
    EXPECT_EQ(sim.Histograms[1].VirtualIons(), 3);

    // One line per call, with six decimals. The file lies in the working directory, not in the
    // output directory.
    EXPECT_EQ(test::ReadFile(run.cwd.path() / "DDBC.dat"), "12.500000\n0.000000\n0.000000\n0.125000\n");
}

TEST(EndOfIon, PeriodicProfilesEveryIntervalAboveThreshold) {
    // Declared before StepRun and so destroyed after it: the fixture's destructor may still have
    // to wait for a plotter that was started from this directory.
    RecordingPlotter plotter;
    PathGuard path(plotter.BinDir(), false);
    StepRun run;
    Simulation& sim = *run.sim;
    sim.REInterval = 100;
    sim.REThreshold = 100;
    sim.REShow = 1;
    sim.ShowHisto1D = 1;
    sim.FullDoseOutput = 1;
    run.Begin();
    sim.ProjectileAtoms[2] = 2;  // written although a 0 comes before it
    ASSERT_TRUE(sim.ProfilePipe.Open("gnuplot", PlotWindowArguments("400x400+0+0", "DOPING_HISTOGRAM:run")));
    sim.NTotal = 400;  // the step runs more ions than NumberOfImplants
    sim.FinishedList.Add(Finished(1, ParticleStatus::ImplantedIon, {100, 0, 0}, 1.0, 150.0));
    sim.FinishedList.Add(Finished(1, ParticleStatus::ImplantedIon, {50, 0, 0}, 1.0, 60.0));

    // Both conditions are needed. Ion 100 is a multiple of the interval but not above the
    // threshold; ion 150 is above the threshold but not a multiple. Ion 200 is the first to meet
    // both.
    for (const std::uint32_t ion : {100u, 150u}) {
        sim.IonNumber = ion;
        EndOfIon(sim);
        EXPECT_FALSE(run.Exists(".HST_01")) << ion;
        EXPECT_FALSE(run.Exists("RE_Depths.01")) << ion;
    }
    sim.IonNumber = 200;
    sim.FinishedList.Clear();  // keep the four entries of ions 100 and 150
    EndOfIon(sim);
    const std::string full = run.File(".HST_01");
    // The header starts with the ion number, the sum of weights and the number of entries. The
    // list of two ions went through EndOfIon twice, at ions 100 and 150, which makes four.
    EXPECT_EQ(full.substr(0, full.find('\n')), "# 200 4 4 0");
    // The suffix is the species number. Species 2 gets its file although it has finished no ion.
    EXPECT_EQ(run.File(".HST_02").substr(0, 12), "# 200 0 0 0\n");
    EXPECT_TRUE(run.Exists(".D_HST_01"));
    EXPECT_TRUE(run.Exists(".D_HST_02"));
    EXPECT_EQ(run.File("RE_Depths.01"), "200\t\n");
    EXPECT_EQ(sim.IonIndex, 2);

    // Without FullDoseOutput the profile is scaled by the part of the step's
    // ions run so far: 200 of 400.
    sim.FullDoseOutput = 0;
    // The previous call has advanced the number to 201, which is no multiple of 100, so it is set
    // back for the output to be due again.
    sim.IonNumber = 200;
    EndOfIon(sim);
    std::istringstream full_rows(full), part_rows(run.File(".HST_01"));
    std::string skip;
    std::getline(full_rows, skip);
    std::getline(part_rows, skip);
    double depth = 0, full_value = 0, part_value = 0, a = 0, b = 0;
    int compared = 0;
    while (full_rows >> depth >> full_value >> a >> b && part_rows >> depth >> part_value >> a >> b) {
        // Empty bins would give 0/0.
        if (full_value == 0) continue;
        EXPECT_NEAR(part_value / full_value, 0.5, 1e-5);
        ++compared;
    }
    // Makes sure the loop compared something; with unreadable or all-zero rows it would pass
    // without a check.
    EXPECT_GT(compared, 0);

    // The profile plot of the tracked species (up to the first 0), exported
    // as PostScript, after each of the two outputs.
    EXPECT_EQ(sim.ProfilePipe.Close(), 0);
    // Read after Close, when the plotter has ended and its record is complete. A single call shows
    // that both outputs went through the pipe opened above.
    const auto calls = plotter.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string plot =
        "set data style lines; set log y\n"
        "set xlabel \"Depth (nm)\"\n"
        "set ylabel \"Conc. (at/cm^3)\"\n"
        "set title \"Trajectories = 200, Real ION = 4, Virtual ION = 4\"\n"
        "\n"
        "plot \"Drun/.HST_01\"t \"This work\"\n"
        "set term post portrait enh color solid \"Helvetica\" 8\n"
        "set size 0.7,0.35; set format y \"10^{%T}\"\n"
        "set size 0.7,0.35; set format y \"10^{%T}\"\n"
        "set output \"Drun/HST.ps\"\n"
        "set notime; set title; replot\n"
        "set term x11; set notime; set title\n"
        "reset\n";
    // Halving the profile changes neither the header counts nor the commands, so the two plots are
    // identical. Species 2 is in neither, since the 0 in the slot before it ends the plotted list.
    EXPECT_EQ(calls[0].input, plot + plot);

    // REInterval 0 turns the periodic output off.
    fs::remove(run.cwd.path() / "Drun" / ".HST_01");
    sim.REInterval = 0;
    // Ion 300 would be due with the earlier interval of 100, so a missing file can be put down to
    // the interval of 0.
    sim.IonNumber = 300;
    EndOfIon(sim);
    EXPECT_FALSE(run.Exists(".HST_01"));
}

// --- StepStatistics -------------------------------------------------------------

TEST(StepStatistics, CollisionStatisticsAndStepFiles) {
    // First case traced: mean distance 40/4 = 10 Å, partners per collision 8/4 = 2, collisions per
    // cascade 4/10 = 0.4, rotations 2/4 = 0.5 and repeated partners 6/4 = 150 %. The density
    // agrees with 2 atoms in a cylinder of radius 2 Å and length 10 Å: 2/(pi·4·10) = 0.015915 per
    // Å³, or 1.5915e22 per cm³.
    struct Case {
        std::uint32_t collisions, rotations;
        long double distance, partners;
        std::uint64_t repeated;
        std::string statistics;
    };
    const Case cases[] = {
        {4, 2, 40.0L, 8.0L, 6,
         "\nMean Distance     = 1.0000e+01 (A)\n"
         "Effective density = 1.5915e+22 at/cm^3 (aprox.)\n"
         "NSimMean          = 2.0000e+00 at/col\n"
         "NColMean          = 4.0000e-01 col/cascade\n"
         "RotationMean      = 5.0000e-01 rot/total_iterations\n\n"
         "Simultaneous col. = 6 vs 4 total collisions (1.5000e+02 %)\n"},
        // No collision in the step: the ratios show as 0.
        {0, 3, 0.0L, 0.0L, 2,
         "\nMean Distance     = 0.0000e+00 (A)\n"
         "Effective density = 0.0000e+00 at/cm^3 (aprox.)\n"
         "NSimMean          = 0.0000e+00 at/col\n"
         "NColMean          = 0.0000e+00 col/cascade\n"
         "RotationMean      = 0.0000e+00 rot/total_iterations\n\n"
         "Simultaneous col. = 2 vs 0 total collisions (0.0000e+00 %)\n"},
    };
    for (const Case& c : cases) {
        StepRun run;
        Simulation& sim = *run.sim;
        sim.Verbose = 1;
        sim.InteractionRadius = 2.0;
        run.record.projectiles[0] = 1;
        run.record.projectiles[1] = 2;
        run.record.energy = 5000.0;
        run.Begin();
        run.out.str("");  // the verbose weight summary
        sim.FinishedList.Add(Finished(1, ParticleStatus::ImplantedIon, {100, 0, 0}, 1.0, 150.0));
        EndOfIon(sim);
        // The state after ten ions, since the number is advanced at the end of each one.
        sim.IonNumber = 11;
        sim.MeanCrossSection = 2.5e-17;
        // Set after EndOfIon, which adds the ion's own collisions and path to these sums.
        sim.CollisionCount = c.collisions;
        sim.RotationCount = c.rotations;
        sim.DistanceSum = c.distance;
        sim.Engine.PartnerSum = c.partners;
        sim.Engine.RepeatedPartners = c.repeated;
        run.out.str("");
        std::istringstream in;
        // Fills the position maps but not the histograms, so species 2 still reports 0 ions and
        // gets a profile of zeros.
        run.OneIonPerSpecies();
        StepStatistics(sim, 3, in);

        EXPECT_EQ(run.out.str(), c.statistics +
                                     "\nProjectile 1,\tReal ions = 1.0000e+00,\tVirtual ions = 1\n"
                                     "Projectile 1 ions: implanted 1 (100.00 %), backscattered 0 (0.00 %), "
                                     "transmitted 0 (0.00 %), not followed (MaxDepth or iteration limit) 0 (0.00 %)\n"
                                     "\nProjectile 2,\tReal ions = 0.0000e+00,\tVirtual ions = 0\n"
                                     "Projectile 2 ions: implanted 0 (0.00 %), backscattered 0 (0.00 %), "
                                     "transmitted 0 (0.00 %), not followed (MaxDepth or iteration limit) 0 (0.00 %)\n"
                                     " Next parameter is valid only if RareEvent is deactivated\n"
                                     "\nSigma_0 = 2.5e-17 cm^2\n\n");
        // StepStatistics replaces both sums by their means per collision, 40/4 and 8/4, so the raw
        // sums are gone afterwards. Without collisions they become 0 rather than the result of a
        // division by 0.
        EXPECT_EQ(static_cast<double>(sim.DistanceSum), c.collisions ? 10.0 : 0.0);
        EXPECT_EQ(static_cast<double>(sim.Engine.PartnerSum), c.collisions ? 2.0 : 0.0);

        EXPECT_TRUE(run.Exists("Target.damage3D.bin"));
        EXPECT_TRUE(run.Exists("Ion.01.histo3D.bin"));
        EXPECT_TRUE(run.Exists("Ion.02.histo3D.bin"));
        // The step profiles under the names the join reads; a species with no
        // finished ion gets a profile of zeros with 0 real ions.
        EXPECT_EQ(run.File(".HST03_01").substr(0, 11), "# 10 1 1 0\n");
        // The name joins step 03 and species 02. The header keeps the 10 trajectories, and 100
        // rows of zeros follow.
        const std::string empty = run.File(".HST03_02");
        std::string zeros = "# 10 0 0 0\n";
        for (int i = 0; i < 100; ++i) zeros += "0 0 0 0\n";
        EXPECT_EQ(empty, zeros);
        EXPECT_EQ(sim.IonIndex, 2);
        EXPECT_EQ(test::ReadFile(run.cwd.path() / "CrossSectionMartin_vs_Energy"), "5000 2.5e-17\n");
    }
}

TEST(StepStatistics, CrossSectionFileIsAppendedAcrossSteps) {
    StepRun run;
    Simulation& sim = *run.sim;
    // The same run goes through both steps, so the second finds the file that the first has left
    // and must add its line below.
    for (int step = 1; step <= 2; ++step) {
        run.record.energy = 1000.0 * step;
        run.Begin(step);
        sim.MeanCrossSection = 1e-16 * step;
        run.OneIonPerSpecies();
        StepStatistics(sim, step);
        EXPECT_TRUE(run.Exists(".HST0" + std::to_string(step) + "_01"));
    }
    EXPECT_EQ(test::ReadFile(run.cwd.path() / "CrossSectionMartin_vs_Energy"), "1000 1e-16\n2000 2e-16\n");
}

TEST(StepStatistics, PauseReadsANumberAfterTheStep) {
    // The field consumed tells how much of the input is taken: the number alone, with the newline
    // left unread. At end of input a plain extraction would leave the old value 1 in place, so the
    // expected 0 has to be set separately.
    struct Case {
        std::int32_t pause;
        const char* input;
        std::int32_t after;
        std::size_t consumed;
    };
    const Case cases[] = {
        {1, "0\n", 0, 1},   // 0 lets the later steps run through
        {1, "5\n", 5, 1},
        {1, "", 0, 0},      // end of input ends the pauses
        {1, "x\n", 0, 0},   // so does text that is no number
        {0, "7\n", 0, 0},   // no pause: standard input is not read
    };
    for (const Case& c : cases) {
        StepRun run;
        Simulation& sim = *run.sim;
        run.Begin();
        sim.PAUSE = c.pause;
        std::istringstream in(c.input);
        run.OneIonPerSpecies();
        StepStatistics(sim, 1, in);
        EXPECT_EQ(sim.PAUSE, c.after) << c.input;
        // After a failed read tellg returns -1, so the error state is cleared before the position
        // is asked for.
        in.clear();
        EXPECT_EQ(static_cast<std::size_t>(in.tellg()), c.consumed) << c.input;
    }
}

// --- ShowResults ----------------------------------------------------------------

TEST(ShowResults, OneWindowPerDoseStepAfterEnter) {
    RecordingPlotter plotter;
    PathGuard path(plotter.BinDir(), false);
    StepRun run;
    Simulation& sim = *run.sim;
    ImplantRecord first;                 // the ion alone
    ImplantRecord second;
    second.projectiles[0] = 2;           // a listed species
    second.energy = 3000.0;
    second.dose = 2e15;
    sim.ImplantList.Add(first);
    sim.ImplantList.Add(second);
    // Stands for the profile a finished step leaves behind; the header supplies the counts in the
    // plot title. The temporary stream closes at the end of the statement, so the file is complete
    // before ShowResults reads it.
    std::ofstream(run.cwd.path() / "Drun" / ".HST01_01") << "# 10 5 10 0\n0 0 0 0\n";
    std::ofstream(run.cwd.path() / "Drun" / ".HST02_02") << "# 20 7.5 20 0\n0 0 0 0\n";

    std::istringstream in("\n\n");
    ShowResults(sim, 0, nullptr, in);
    EXPECT_EQ(run.out.str(), "Implant 1. Press enter\nImplant 2. Press enter\n");
    // Both newlines are used up, one for each implant.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    // Each record is loaded into the simulation before its plot, so the values of the last one
    // remain.
    EXPECT_EQ(sim.ProjectileAtoms[0], 2);
    EXPECT_EQ(sim.ENERGY, 3000.0);
    EXPECT_EQ(sim.Dose, 2e15);
    // The first step's pipe has been moved here, while the second stays in ProfilePipe; both have
    // to be closed below.
    EXPECT_EQ(sim.DisplayPipes.size(), 1u);  // the first window is kept open

    // Closing a pipe waits for its plotter, so both records are complete.
    sim.ProfilePipe.Close();
    for (PlotPipe& window : sim.DisplayPipes) window.Close();
    auto calls = plotter.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The two plotters are separate processes and may record in either order. Argument 5 is the
    // window title, which tells them apart.
    if (calls[0].argv.at(5) != "HISTOGRAM: HST01") std::swap(calls[0], calls[1]);
    const std::pair<std::string, std::string> steps[] = {
        {"HST01", "set title \"Trajectories = 10, Real ION = 5, Virtual ION = 10\"\n\n"
                  "plot \"Drun/.HST01_01\"t \"This work\"\n"},
        {"HST02", "set title \"Trajectories = 20, Real ION = 7.5, Virtual ION = 20\"\n\n"
                  "plot \"Drun/.HST02_02\"t \"This work\"\n"},
    };
    for (int i = 0; i < 2; ++i) {
        const auto& [name, plot] = steps[i];
        EXPECT_EQ(calls[i].argv, (std::vector<std::string>{"-fn", "8x16", "-geometry", "550x600+0+0", "-title",
                                                           "HISTOGRAM: " + name, "-pointsize", "3"}));
        EXPECT_NE(calls[i].input.find(plot), std::string::npos) << calls[i].input;
        EXPECT_NE(calls[i].input.find("set output \"Drun/" + name + ".ps\"\n"), std::string::npos);
        EXPECT_TRUE(calls[i].input.ends_with("reset\n")) << calls[i].input;
    }
}

TEST(ShowResults, AMissingProfileEndsTheRun) {
    test::TempDir no_programs;
    PathGuard path(no_programs.path(), true);
    StepRun run;
    Simulation& sim = *run.sim;
    // The step is listed, but no profile is written for it, so the name in the message is built
    // from step 01 and species 01.
    sim.ImplantList.Add(ImplantRecord{});
    std::istringstream in("\n");
    try {
        ShowResults(sim, 0, nullptr, in);
        FAIL() << "no error";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.status(), ExitStatus::CannotOpen);
        EXPECT_EQ(error.message(), "# Error: ShowFinalState1D, File Drun/.HST01_01 not found\n");
    }
}

}  // namespace
}  // namespace quarnix
