#pragma once
// Commands that make the plotting program show the depth profiles of the
// tracked species and export them as PostScript.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quarnix {

/// Plots the depth profile files `outputDirectory`/.PREFIX_NN of the tracked
/// species (`species`, ending at the first 0) on a logarithmic scale through
/// `pipe`, titled with the trajectories and the real and virtual ions of the
/// last file; `init` is sent as a line of its own before the plot command and
/// `plotOptions` follows every file name.  With `exportPlot` the plot is also
/// written as `outputDirectory`/PREFIX.ps.  Every file is opened and its
/// header read even when `pipe` is null (no plotting program): then nothing
/// is sent.  Ends the run (status 300) when a profile file is missing.
void ShowFinalState1D(std::FILE* pipe, const std::string& outputDirectory,
                      const std::array<std::int32_t, 10>& species, const std::string& prefix,
                      const std::string& init, const std::string& plotOptions, bool exportPlot);

/// Makes the plotting program behind `pipe` write its current plot to
/// `outputDirectory`/PREFIX.ps (portrait, colour, Helvetica 8) and switch back
/// to its window.  Powers of ten label the y axis unless `plainFormat` is set.
void ExportPostScript(std::FILE* pipe, const std::string& outputDirectory, const std::string& prefix,
                      bool plainFormat);

}  // namespace quarnix
