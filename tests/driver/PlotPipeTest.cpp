#include "driver/PlotPipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

using test::PathGuard;
using test::RecordingPlotter;

// A path with blanks, quotes, a command substitution, a glob and a newline
// reaches the program as it is, inside the one title argument.
const std::string kAwkwardPath = "in put;$(touch pwned)'\"*\n.in";

TEST(PlotPipe, StartsTheProgramWithSeparateArguments) {
    RecordingPlotter plotter;
    PathGuard path(plotter.BinDir(), false);
    PlotPipe pipe;
    ASSERT_TRUE(pipe.Open("gnuplot", PlotWindowArguments("400x400+0+0", "DOPING_HISTOGRAM:" + kAwkwardPath)));
    EXPECT_TRUE(pipe.IsOpen());
    ASSERT_NE(pipe.File(), nullptr);
    pipe.Write("set log y\n");
    std::fprintf(pipe.File(), "plot \"%s\"\n", "a.dat");
    pipe.Flush();
    EXPECT_EQ(pipe.Close(), 0);
    EXPECT_FALSE(pipe.IsOpen());
    EXPECT_EQ(pipe.Close(), -1);

    const auto calls = plotter.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{"-fn", "8x16", "-geometry", "400x400+0+0", "-title",
                                        "DOPING_HISTOGRAM:" + kAwkwardPath, "-pointsize", "3"}));
    EXPECT_EQ(calls[0].input, "set log y\nplot \"a.dat\"\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(PlotPipe, AProgramThatCannotStartLeavesThePipeAbsent) {
    test::TempDir empty;
    PathGuard path(empty.path(), true);
    PlotPipe pipe;
    EXPECT_FALSE(pipe.Open("gnuplot", {"-persist"}));
    EXPECT_FALSE(pipe.IsOpen());
    EXPECT_EQ(pipe.File(), nullptr);
    pipe.Write("ignored\n");
    pipe.Flush();
    EXPECT_EQ(pipe.Close(), -1);
}

std::unique_ptr<Simulation> SimulationWithPlots() {
    auto sim = std::make_unique<Simulation>();
    sim->SetDefaults();
    sim->AtomList.Add(AtomRecord("B", 11.0, 5, 519.0));
    sim->AtomList.Add(AtomRecord("Si", 28.086, 14, 519.0));
    sim->ABC = {1, 0, 0};
    sim->FLAT = {0, 1, 0};
    sim->ShowHisto1D = 1;
    sim->REShow = 1;
    return sim;
}

TEST(PlotPipe, RunSetupOpensBothPlotWindows) {
    RecordingPlotter plotter;
    PathGuard path(plotter.BinDir(), false);
    auto sim = SimulationWithPlots();
    std::ostringstream out, err;
    sim->RedirectOutput(out, err);
    std::string input = kAwkwardPath;
    char program[] = "quarnix";
    char* argv[] = {program, input.data(), nullptr};
    RunSetup(*sim, 2, argv, false, true);
    ASSERT_TRUE(sim->ProfilePipe.IsOpen());
    ASSERT_TRUE(sim->REDepthsPipe.IsOpen());
    sim->ProfilePipe.Write("profile\n");
    sim->REDepthsPipe.Write("depths\n");
    EXPECT_EQ(sim->ProfilePipe.Close(), 0);
    EXPECT_EQ(sim->REDepthsPipe.Close(), 0);

    const auto calls = plotter.Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        ASSERT_EQ(call.argv.size(), 8u);
        if (call.input == "profile\n") {
            EXPECT_EQ(call.argv[3], "400x400+0+0");
            EXPECT_EQ(call.argv[5], "DOPING_HISTOGRAM:" + kAwkwardPath);
        } else {
            EXPECT_EQ(call.input, "depths\n");
            EXPECT_EQ(call.argv[3], "350x400+400+100");
            EXPECT_EQ(call.argv[5], "SPLITTING_DEPTHS:" + kAwkwardPath);
        }
    }
}

// Without an X display no window is started (gnuplot without X would only
// complain about its window options); one line says so.
TEST(PlotPipe, RunSetupSkipsWindowsWithoutADisplay) {
    RecordingPlotter plotter;
    PathGuard path(plotter.BinDir(), false);
    unsetenv("DISPLAY");  // the plotter puts it back
    auto sim = SimulationWithPlots();
    std::ostringstream out, err;
    sim->RedirectOutput(out, err);
    char program[] = "quarnix", input[] = "run.in";
    char* argv[] = {program, input, nullptr};
    RunSetup(*sim, 2, argv, false, true);
    EXPECT_FALSE(sim->ProfilePipe.IsOpen());
    EXPECT_FALSE(sim->REDepthsPipe.IsOpen());
    EXPECT_TRUE(plotter.Calls().empty());
    EXPECT_EQ(err.str(), kNoDisplayLine);
}

TEST(PlotPipe, RunSetupGoesOnWithoutThePlottingProgram) {
    test::TempDir empty;
    PathGuard path(empty.path(), true);
    auto sim = SimulationWithPlots();
    std::ostringstream out, err;
    sim->RedirectOutput(out, err);
    char program[] = "quarnix", input[] = "run.in";
    char* argv[] = {program, input, nullptr};
    RunSetup(*sim, 2, argv, false, true);
    EXPECT_FALSE(sim->ProfilePipe.IsOpen());
    EXPECT_FALSE(sim->REDepthsPipe.IsOpen());
    EXPECT_EQ(sim->CurrentCrystal.SiteList.Count(), 87);
}

}  // namespace
}  // namespace quarnix
