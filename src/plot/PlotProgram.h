#pragma once
// quarnix-plot: figures of a finished run, drawn by gnuplot without a display.

#include <ostream>
#include <string>
#include <vector>

namespace quarnix::plot {

/// Entry point of quarnix-plot: `args` are the command-line arguments after
/// the program name.  Returns the process exit status.
int RunPlotProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quarnix::plot
