/*
 * Tests the plotting program through its exit status, its two output streams and the files it
 * leaves in a run directory. Most cases write a small artificial run, call the program inside the
 * test process and compare the messages word for word; a fake gnuplot placed on the PATH stands in
 * where the script or a failure is the subject. The last case runs a real simulation, starts the
 * executable on its output, decodes the figures and recomputes the printed moments from the
 * profile files. Cases that need a real gnuplot are skipped when none is found, so a passing
 * result on such a machine says nothing about drawing.
 */
#include "plot/PlotProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PngImage.h"
#include "TestHelpers.h"
#include "plot/Gnuplot.h"
#include "plot/GnuplotScript.h"

namespace quarnix::plot {
namespace {

namespace fs = std::filesystem;

// Compared with the whole of the error stream, so the final newline counts and no other message
// may come with it.
const std::string kNoGnuplot = "quarnix-plot: gnuplot not found; install it with: apt-get install gnuplot-nox\n";

/// Runs the quarnix-plot executable with the current environment.
test::RunResult RunPlotExecutable(const std::vector<std::string>& args) {
    return test::RunProgram(QUARNIX_PLOT_EXE, args, fs::current_path());
}

// Calls RunPlotProgram directly and collects both streams as strings, in the same result type as a
// separate process gives. Changes to the PATH made by a test reach the program because it runs in
// this process.
test::RunResult RunInProcess(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunPlotProgram(args, out, err);
    return {status, out.str(), err.str()};
}

/// A finished one-step run of boron: Parameters.out (with `symbol` for the
/// ion and `prefix` as HSTFile), the step profile and the joined profile.
void WriteSmallRun(const fs::path& dir, const std::string& symbol = "B", const std::string& prefix = "Histo1D.") {
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(dir / "Parameters.out")
        << "                     Atom = \n         [" << symbol
        << "]\tW =     11.01 amu, Z =   5, TDebye =  1480 K, TAmp = 0 A\n"
        << "Implanted atom = 1\nEnergy         = 1e+04 eV\n"
        << "Implants       = 30\t\tDose           = 1e+13at/cm^2\nDoseSplitting  Off\n"
        << "                 HSTFile[ =          " << prefix << " \n";
    // The two profiles differ only by a leading dot: the default prefix gives .Histo1D.01_01 for
    // the dose step and Histo1D.01_01 for the joined profile.
    std::ofstream step(dir / ("." + prefix + "01_01"));
    std::ofstream joined(dir / (prefix + "01_01"));
    step << "# 31 0.1 30 0\n";
    joined << "# 31 0.1 30 0\n";
    // A Gaussian in steps of 2 nm: the peak of 1e18 is at k = 30, a depth of 60 nm, and the
    // standard deviation is 10 steps, or 20 nm. The step file has all 100 rows, with zeros from k
    // = 60 on, while the joined file stops after 60 rows. The third and fourth columns lie 20 %
    // below and above the concentration.
    for (int k = 0; k < 100; ++k) {
        const double c = k < 60 ? 1e18 * std::exp(-std::pow(k - 30.0, 2) / 200.0) : 0.0;
        step << 2.0 * k << ' ' << c << ' ' << 0.8 * c << ' ' << 1.2 * c << '\n';
        if (k < 60) joined << 2.0 * k << ' ' << c << '\n';
    }
    joined << "# The two first numbers after the # means:\n"
              "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
              "# Next numbers are:\n#  Depth(nm), Conc. (at/cm^3)\n";
}

// Uses the program's own PATH search, so the skip condition agrees with what the program will
// find.
bool HasGnuplot() { return FindOnPath("gnuplot").has_value(); }

/// Files left in `dir` whose name starts with `prefix`.
int FilesStartingWith(const fs::path& dir, const std::string& prefix) {
    // Looks at the directory itself and not below it. rfind with position 0 can match only at the
    // start of the name, which makes it a prefix test.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

// Status 2 stands for a wrong command line and status 1 for a directory that cannot be plotted;
// asking for help is a success and prints to the output stream.
TEST(PlotProgram, UsageAndDirectoryErrors) {
    EXPECT_EQ(RunInProcess({}).status, 2);
    EXPECT_EQ(RunInProcess({"a", "b"}).status, 2);
    const test::RunResult help = RunInProcess({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quarnix-plot DIR\n", 0), 0u);

    test::TempDir dir;
    // The path lies inside the fresh temporary directory and is not created, so it cannot exist by
    // chance.
    const std::string missing = (dir.path() / "missing").string();
    const test::RunResult none = RunInProcess({missing});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "quarnix-plot: not a directory: " + missing + "\n");

    // An unrelated file makes the directory non-empty: the program has to judge by the names of
    // run outputs, not by whether anything is there.
    dir.Write("notes.txt", "a directory, but not a run\n");
    const test::RunResult empty = RunInProcess({dir.path().string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "quarnix-plot: no run outputs in " + dir.path().string() +
                             " (no depth profile, PearsonIV_NN.dat, Target.damage3D.bin or MaxAmorf_vs_Dose.dat)\n");
}

TEST(PlotProgram, AFileLargerThanARunWritesEndsWithoutFigures) {
    test::TempDir dir;
    const fs::path run = dir.path() / "run";
    WriteSmallRun(run);
    // Only the joined profile is enlarged, so Parameters.out and the step profile remain readable.
    // Reading 16 GiB into memory would make the test fail or stall, hence the refusal has to come
    // first.
    fs::resize_file(run / "Histo1D.01_01", std::uintmax_t{1} << 34);  // sparse, 16 GiB
    const test::RunResult r = RunInProcess({run.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Two messages are expected, one naming the refused file and one saying that the run gave no
    // figures. They are searched for separately, so other text around them does not matter.
    EXPECT_NE(r.err.find("quarnix-plot: refusing " + (run / "Histo1D.01_01").string()), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quarnix-plot: no figures drawn: " + run.string()), std::string::npos) << r.err;
    EXPECT_EQ(FilesStartingWith(run, "profiles"), 0);
}

TEST(PlotProgram, MissingGnuplotSaysHowToInstallIt) {
    test::TempDir dir;
    WriteSmallRun(dir.path() / "run");
    test::TempDir empty_bin;
    // The directory is empty and the second argument is true, unlike in the next test, where a
    // directory is put before the existing PATH. No gnuplot can then be found, even on a machine
    // that has one.
    test::PathGuard path(empty_bin.path(), true);
    const test::RunResult r = RunInProcess({(dir.path() / "run").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoGnuplot);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.path() / "run" / "profiles.png"));
}

// gnuplot runs in the run directory and is given a script that names no file
// of the run: what it plots comes inline.  A gnuplot that fails is reported
// with what it said, and nothing passes for a figure.
TEST(PlotProgram, ScriptAndFailingGnuplot) {
    // Each half has its own block, so the first PATH guard ends before the second fake gnuplot is
    // set up. Both halves use the same run directory, and the check for leftover script files at
    // the end covers both.
    test::TempDir dir;
    const fs::path run = dir.path() / "run";
    WriteSmallRun(run);
    {
        test::RecordingPlotter plotter;
        test::PathGuard path(plotter.BinDir(), false);  // first, before a real gnuplot
        const test::RunResult r = RunInProcess({run.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The recording plotter leaves no figure behind, so the program must look for the file
        // itself instead of relying on gnuplot having ended normally.
        EXPECT_EQ(r.err, "quarnix-plot: gnuplot did not write " + (run / "profiles.png").string() + "\n");
        const auto calls = plotter.Calls();
        // Must be an ASSERT, since the lines below index calls[0].
        ASSERT_EQ(calls.size(), 1u);
        for (const std::string& arg : calls[0].argv) EXPECT_EQ(arg, "") << "no arguments";
        const std::string& script = calls[0].input;
        // The output names are relative, which works only because gnuplot is started in the run
        // directory. That also keeps the directory name, with whatever characters it holds, out of
        // the script.
        EXPECT_NE(script.find("set output 'profiles.png'\n"), std::string::npos);
        EXPECT_NE(script.find("set output 'profiles.svg'\n"), std::string::npos);
        EXPECT_EQ(script.find(dir.path().string()), std::string::npos);
        EXPECT_EQ(script.find("Histo1D"), std::string::npos) << "no run file is named";
    }
    {
        test::TempDir bin;
        // The fake reads its whole input before it fails, so the program can finish writing the
        // script and the result does not depend on a broken pipe. Its error line and status 3 must
        // both turn up in the message.
        const auto fake = bin.Write("gnuplot", "#!/bin/sh\ncat > /dev/null\necho 'line 3: boom' >&2\nexit 3\n");
        // Without the execute permission the shell script could not be started as gnuplot.
        fs::permissions(fake, fs::perms::owner_all);
        test::PathGuard path(bin.path(), false);
        const test::RunResult r = RunInProcess({run.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "line 3: boom\nquarnix-plot: " + (bin.path() / "gnuplot").string() +
                             " failed (exit status 3)\n");
    }
    EXPECT_EQ(FilesStartingWith(run, ".quarnix-plot"), 0) << "the script file is gone";
}

TEST(QuoteGnuplot, NothingEscapesTheQuotes) {
    // Inside single quotes gnuplot treats only the quote itself specially, so that is doubled and
    // backslashes, macros and backticks stay as they are. Line breaks would end the command and
    // become question marks: a newline and a carriage return in "two\nlines\r" give 'two?lines?'.
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain", "'plain'"},
        {"it's", "'it''s'"},
        {"back\\slash \"double\" @macro `cmd` $var", "'back\\slash \"double\" @macro `cmd` $var'"},
        {"two\nlines\r", "'two?lines?'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteGnuplot(c.text), c.quoted) << c.text;
}

// Quotes, backslashes and command syntax in the directory name, the HSTFile
// text and an atom symbol neither break the script nor run anything.
TEST(PlotProgram, HostileNamesAreHarmless) {
    if (!HasGnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    test::InTempDir cwd;
    // The name mixes both kinds of quote, a backslash and two forms of command substitution, so it
    // would do damage in a gnuplot string as well as in a shell command.
    const fs::path run = cwd.path() / "we'ird \"dir\\ `touch BACKQUOTE` $(touch DOLLAR)";
    // The symbol closes a quoted string and calls system, and the prefix ends in a backslash,
    // which could swallow a closing double quote.
    WriteSmallRun(run, "B');system('touch INJECTED');print('", "it's \\");
    const test::RunResult r = RunInProcess({run.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind((run / "profiles.png").string() + "\n" + (run / "profiles.svg").string() + "\n", 0), 0u)
        << r.out;
    // In the summary the names appear unchanged; quoting belongs to the script and must not leak
    // into the text for the user.
    EXPECT_NE(r.out.find("B');system('touch INJECTED');print(' (atom 1), joined profile it's \\01_01: Rp = "),
              std::string::npos)
        << r.out;
    // A relative touch would leave its file in the current directory or, if gnuplot ran it, in the
    // run directory, so both are searched.
    for (const fs::path& where : {cwd.path(), run})
        for (const char* name : {"INJECTED", "BACKQUOTE", "DOLLAR"}) EXPECT_FALSE(fs::exists(where / name)) << name;
}

// ---------------------------------------------------------------------------
// End to end: a small simulation, then quarnix-plot on its output directory.

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty last line: "a\nb\n" gives two lines, which the line counts
    // below depend on.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// Rp, ΔRp, skewness and kurtosis of a joined profile file, computed here
/// from its two columns, and its header's virtual and real ions.
struct FileMoments {
    double mean = 0, straggle = 0, skewness = 0, kurtosis = 0;
    long virtual_ions = 0;
    double real_ions = 0;
};

FileMoments MomentsOfJoinedFile(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Drops the leading # and reads the numbers after it: "# 31 0.1 30 0" gives 0.1 real and 30
    // virtual ions. The first number is read only to get past it.
    std::istringstream header(line.substr(1));
    long ion = 0;
    FileMoments m;
    header >> ion >> m.real_ions >> m.virtual_ions;
    std::vector<double> x;
    std::vector<double> w;
    while (std::getline(in, line)) {
        // The explanatory lines at the end of a joined profile also start with # and hold no data.
        if (line.empty() || line[0] == '#') continue;
        double depth = 0;
        double conc = 0;
        std::istringstream(line) >> depth >> conc;
        x.push_back(depth);
        w.push_back(conc);
    }
    // The mean has to be known before the central moments, hence two passes. The sums are divided
    // by sw, so at least one concentration must be nonzero. Depths 0, 2, 4 with weights 1, 2, 1
    // give mean 2, straggle sqrt(8 / 4) = 1.414, skewness 0 and kurtosis (32 / 4) / 4 = 2; the
    // kurtosis is not reduced by 3.
    double sw = 0, s1 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sw += w[i];
        s1 += w[i] * x[i];
    }
    m.mean = s1 / sw;
    double s2 = 0, s3 = 0, s4 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = x[i] - m.mean;
        s2 += w[i] * d * d;
        s3 += w[i] * d * d * d;
        s4 += w[i] * d * d * d * d;
    }
    m.straggle = std::sqrt(s2 / sw);
    m.skewness = s3 / sw / std::pow(m.straggle, 3);
    m.kurtosis = s4 / sw / std::pow(m.straggle, 4);
    return m;
}

// A failed ASSERT leaves only this function, so the remaining figures are still checked; the trace
// tells which file was meant.
void ExpectFigure(const fs::path& file, const FigureFile& expected, std::uint32_t curve_colour) {
    SCOPED_TRACE(file.string());
    const std::string bytes = test::ReadFile(file);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_NO_THROW(test::PngSize(bytes, width, height));
    EXPECT_EQ(width, static_cast<std::uint32_t>(expected.width));
    EXPECT_EQ(height, static_cast<std::uint32_t>(expected.height));
    test::PngImage image;
    ASSERT_NO_THROW(image = test::DecodePng(bytes));
    const auto colours = image.Colours();
    // Background, frame, text, anti-aliasing and the curves.
    EXPECT_GE(colours.size(), 8u);
    // The colour is packed as 0xRRGGBB, as Colours() returns it. It must occur exactly, so at
    // least one pixel of the curve has to be free of blending with its neighbours.
    EXPECT_EQ(colours.count(curve_colour), 1u) << "the curve is drawn";
}

TEST(PlotProcess, SmallSimulationToFigures) {
    if (!HasGnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    test::TempDir dir;
    const auto env = test::TableCacheIn(dir.path(), {"N05.den", "N14.den"});
    // Two unsplit dose steps of 20 ions: two step and two joined profiles.
    dir.Write("small.in", "Atom B 5 11.009 1480.0\nAtom Si 14 28.086 645.0\n"
                          "Tha 7 Phi 22 PearsonIV On\n"
                          "ENERGY 5000 NumberOfImplants 20 Dose 1e13\nNextSimulation\n"
                          "ENERGY 8000 NumberOfImplants 20 Dose 2e13\n");
    const auto sim = test::RunQuarnix({"small.in"}, dir.path(), env);
    ASSERT_EQ(sim.status, 0) << sim.err;
    const fs::path run = dir.path() / "Dsmall.in";

    const auto r = RunPlotExecutable({run.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    const std::vector<std::string> figures{"profiles.png", "profiles.svg", "pearson.png", "damage.png",
                                           "amorphization.png"};
    // The figures, one line per joined profile, one per dose step of the run record.
    ASSERT_EQ(lines.size(), figures.size() + 2 + 2) << r.out;
    for (std::size_t i = 0; i < figures.size(); ++i) EXPECT_EQ(lines[i], (run / figures[i]).string());

    ExpectFigure(run / "profiles.png", kProfilesPng, 0x0072b2);
    ExpectFigure(run / "pearson.png", kPearsonPng, 0x0072b2);
    ExpectFigure(run / "damage.png", kDamagePng, 0xb2182b);
    ExpectFigure(run / "amorphization.png", kAmorphizationPng, 0xb2182b);
    const std::string svg = test::ReadFile(run / "profiles.svg");
    // The closing tag shows that the file was written to its end.
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    // The summary: one line per joined profile, its figures those of the file.
    const std::regex summary(
        R"(B \(atom 1\), joined profile (Histo1D\.0[12]_01): Rp = (\S+) nm, ΔRp = (\S+) nm, )"
        R"(skewness = (\S+), kurtosis = (\S+), ions simulated = (\d+), real = (\S+))");
    for (int group = 1; group <= 2; ++group) {
        // With five figures, group 1 is at index 5 and group 2 at index 6.
        const std::string& line = lines[figures.size() + static_cast<std::size_t>(group) - 1];
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, summary)) << line;
        EXPECT_EQ(match[1], "Histo1D.0" + std::to_string(group) + "_01");
        const FileMoments expected = MomentsOfJoinedFile(run / match[1].str());
        const double printed[] = {std::stod(match[2]), std::stod(match[3]), std::stod(match[4]),
                                  std::stod(match[5])};
        const double computed[] = {expected.mean, expected.straggle, expected.skewness, expected.kurtosis};
        // The relative part allows for the rounding of printed numbers, such as 0.0005 at 50 nm;
        // the small absolute part keeps the tolerance above zero for a skewness near 0.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(printed[i], computed[i], 1e-5 * std::fabs(computed[i]) + 1e-9) << line;
        EXPECT_EQ(std::stol(match[6]), 20);
        EXPECT_EQ(std::stol(match[6]), expected.virtual_ions);
        EXPECT_NEAR(std::stod(match[7]), expected.real_ions, 1e-5 * expected.real_ions);
    }
    EXPECT_EQ(FilesStartingWith(run, ".quarnix-plot"), 0);

    // The run record's lines: the moments of the ions with their errors, and
    // the fates, which account for all 20 ions of each step.
    const std::regex record_line(
        R"(B \(atom 1\), dose step ([12]) \(run\.json\): Rp = \S+ ± \S+ nm, ΔRp = \S+ ± \S+ nm, )"
        R"(skewness = \S+ ± \S+, kurtosis = \S+ ± \S+; implanted (\d+) \(\S+ %\), backscattered (\d+) \(\S+ %\), )"
        R"(transmitted 0 \(0\.00 %\), not followed 0 \(0\.00 %\))");
    for (int step = 1; step <= 2; ++step) {
        // The step lines follow the two profile lines: step 1 is at index 7 and step 2 at index 8.
        const std::string& line = lines[figures.size() + 1 + static_cast<std::size_t>(step)];
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, record_line)) << line;
        EXPECT_EQ(std::stoi(match[1]), step);
        EXPECT_EQ(std::stoi(match[2]) + std::stoi(match[3]), 20) << line;
    }

    // A record that is not JSON is named, and the rest of the summary stays.
    std::ofstream(run / "run.json") << "{ cut short";
    const auto damaged = RunPlotExecutable({run.string()});
    // A broken record costs only the two step lines: the status stays 0 and seven lines remain,
    // five figures and two joined profiles.
    EXPECT_EQ(damaged.status, 0);
    EXPECT_EQ(damaged.err, "quarnix-plot: " + (run / "run.json").string() + " not read: it is not JSON\n");
    EXPECT_EQ(Lines(damaged.out).size(), figures.size() + 2);
}

}  // namespace
}  // namespace quarnix::plot
