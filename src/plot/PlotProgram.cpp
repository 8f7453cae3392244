#include "plot/PlotProgram.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "plot/Gnuplot.h"
#include "plot/GnuplotScript.h"
#include "plot/RunFiles.h"
#include "plot/RunRecordSummary.h"
#include "plot/RunSummary.h"

namespace quarnix::plot {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: quarnix-plot DIR\n"
    "\n"
    "Draws the outputs of a finished Quarnix run with gnuplot (no display needed)\n"
    "and writes the figures into DIR, the run's output directory:\n"
    "  profiles.png, profiles.svg  depth profiles of every dose step with their\n"
    "                              error bands, and the joined profiles\n"
    "  pearson.png                 profile, Pearson IV and Gaussian (PearsonIV_NN.dat)\n"
    "  damage.png                  amorphization against depth and a lateral slice\n"
    "                              (Target.damage3D.bin)\n"
    "  amorphization.png           largest amorphization against dose\n"
    "                              (MaxAmorf_vs_Dose.dat)\n"
    "It prints the files it wrote and, per profile, Rp, dRp, skewness, kurtosis and\n"
    "the ions behind it; with the run record (run.json), per dose step and species,\n"
    "the moments of the implanted ions with their standard errors and the fates.\n";

constexpr const char* kNoGnuplot = "quarnix-plot: gnuplot not found; install it with: apt-get install gnuplot-nox\n";

}  // namespace

int RunPlotProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    if (args.size() != 1 || args[0].empty()) {
        err << kUsage;
        return 2;
    }
    const fs::path dir = args[0];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "quarnix-plot: not a directory: " << dir.string() << '\n';
        return 1;
    }

    const RunContents run = ReadRun(dir, err);
    if (!run.refused.empty()) {
        err << "quarnix-plot: no figures drawn: " << dir.string() << " holds "
            << (run.refused.size() == 1 ? "a file" : std::to_string(run.refused.size()) + " files")
            << " larger than a run writes\n";
        return 1;
    }
    if (run.Empty()) {
        err << "quarnix-plot: no run outputs in " << dir.string()
            << " (no depth profile, PearsonIV_NN.dat, Target.damage3D.bin or MaxAmorf_vs_Dose.dat)\n";
        return 1;
    }
    const auto gnuplot = FindOnPath("gnuplot");
    if (!gnuplot) {
        err << kNoGnuplot;
        return 1;
    }

    const PlotScript script = BuildPlotScript(run);
    for (const std::string& note : script.notes) err << "quarnix-plot: no figure for " << note << '\n';
    if (script.outputs.empty()) {
        err << "quarnix-plot: nothing to draw in " << dir.string() << '\n';
        return 1;
    }
    // A figure left from an earlier call must not pass for one drawn now.
    for (const std::string& name : script.outputs) fs::remove(dir / name, ec);

    const GnuplotResult result = RunGnuplot(*gnuplot, dir, script.text);
    if (!result.started) {
        err << "quarnix-plot: " << result.messages << '\n';
        return 1;
    }
    if (!result.messages.empty()) {
        err << result.messages;
        if (result.messages.back() != '\n') err << '\n';
    }
    int status = 0;
    if (result.exit_status != 0) {
        err << "quarnix-plot: " << gnuplot->string() << " failed ("
            << (result.exit_status < 0 ? std::string("ended by a signal")
                                       : "exit status " + std::to_string(result.exit_status))
            << ")\n";
        status = 1;
    }
    for (const std::string& name : script.outputs) {
        const fs::path file = dir / name;
        if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0) {
            out << file.string() << '\n';
        } else if (status == 0) {
            err << "quarnix-plot: gnuplot did not write " << file.string() << '\n';
            status = 1;
        }
    }
    if (status != 0) return status;
    for (const std::string& line : SummaryLines(run)) out << line << '\n';
    for (const std::string& line : RunRecordLines(dir, err)) out << line << '\n';
    return 0;
}

}  // namespace quarnix::plot
