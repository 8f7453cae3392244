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

/// Puts `dir` alone, or first, on PATH for the lifetime of the guard.
class PathGuard {
public:
    PathGuard(const fs::path& dir, bool alone) {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        const std::string path = alone || !had_ ? dir.string() : dir.string() + ":" + old_;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathGuard() {
        if (had_) {
            setenv("PATH", old_.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

/// A stand-in for the plotting program: each start records its arguments
/// (NUL-separated) and everything it reads, in files named after its pid.
class RecordingPlotter {
public:
    RecordingPlotter() {
        const fs::path script = dir_.Write(
            "bin/gnuplot", "#!/bin/sh\n"
                           "out='" + (dir_.path() / "calls").string() + "/call.'$$\n"
                           "printf '%s\\0' \"$@\" > \"$out.argv\"\n"
                           "cat > \"$out.stdin\"\n");
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directory(dir_.path() / "calls");
    }
    fs::path BinDir() const { return dir_.path() / "bin"; }

    struct Call {
        std::vector<std::string> argv;
        std::string input;
    };
    /// The recorded starts, in no particular order.
    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "calls")) {
            if (entry.path().extension() != ".argv") continue;
            Call call;
            std::istringstream args(test::ReadFile(entry.path()));
            for (std::string arg; std::getline(args, arg, '\0');) call.argv.push_back(arg);
            fs::path input = entry.path();
            call.input = test::ReadFile(input.replace_extension(".stdin"));
            calls.push_back(call);
        }
        return calls;
    }

private:
    test::TempDir dir_;
};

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
