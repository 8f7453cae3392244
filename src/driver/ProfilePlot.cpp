#include "driver/ProfilePlot.h"

#include "output/ProfileNames.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// The totals in the first line of a profile file.
struct ProfileHeader {
    int trajectories = 0;
    double realIons = 0.0;
    double virtualIons = 0.0;
};

}  // namespace

void ShowFinalState1D(std::FILE* pipe, const std::string& outputDirectory,
                      const std::array<std::int32_t, 10>& species, const std::string& prefix,
                      const std::string& init, const std::string& plotOptions, bool exportPlot) {
    // 1. Every tracked species' profile must exist; the title shows the last one's totals.
    std::string files;
    ProfileHeader header;
    for (const std::int32_t index : species) {
        if (index == 0) break;
        const std::string name = ProfileFileName(outputDirectory, prefix, index);
        std::FILE* file = std::fopen(name.c_str(), "r");
        if (file == nullptr)
            Fatal(ExitStatus::CannotOpen, "# Error: ShowFinalState1D, File " + name + " not found\n");
        char mark = 0;
        header = ProfileHeader{};
        // A short header leaves the totals it lacks at 0 (only the title shows them).
        const int items = std::fscanf(file, "%c %d %lf %lf\n", &mark, &header.trajectories,
                                      &header.realIons, &header.virtualIons);
        static_cast<void>(items);
        std::fclose(file);
        if (!files.empty()) files += ",";
        files += "\"" + name + "\"" + plotOptions;
    }
    if (pipe == nullptr) return;

    // 2. The plot.
    std::fputs("set data style lines; set log y\n", pipe);
    std::fputs("set xlabel \"Depth (nm)\"\n", pipe);
    std::fputs("set ylabel \"Conc. (at/cm^3)\"\n", pipe);
    std::fprintf(pipe, "set title \"Trajectories = %d, Real ION = %g, Virtual ION = %g\"\n",
                 header.trajectories, header.realIons, header.virtualIons);
    std::fprintf(pipe, "%s\n", init.c_str());
    std::fprintf(pipe, "plot %s\n", files.c_str());
    std::fflush(pipe);

    // 3. The same plot on paper, then 4. back to gnuplot's defaults.
    if (exportPlot) ExportPostScript(pipe, outputDirectory, prefix, false);
    std::fputs("reset\n", pipe);
    std::fflush(pipe);
}

void ExportPostScript(std::FILE* pipe, const std::string& outputDirectory, const std::string& prefix,
                      bool plainFormat) {
    if (pipe == nullptr) return;
    const std::string output = prefix + ".ps";
    // "%T" is gnuplot's power-of-ten exponent: sent as text, not as a printf format.
    static const char kLogFormat[] = "set size 0.7,0.35; set format y \"10^{%T}\"\n";
    std::fputs("set term post portrait enh color solid \"Helvetica\" 8\n", pipe);
    std::fputs(kLogFormat, pipe);
    std::fputs(plainFormat ? "set size 0.7,0.35; set format \n" : kLogFormat, pipe);
    std::fprintf(pipe, "set output \"%s/%s\"\n", outputDirectory.c_str(), output.c_str());
    std::fputs("set notime; set title; replot\n", pipe);
    std::fputs("set term x11; set notime; set title\n", pipe);
    std::fflush(pipe);
}

}  // namespace quarnix
