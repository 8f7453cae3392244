#include "plot/PlotProgram.h"

namespace quarnix::plot {

int RunPlotProgram(const std::vector<std::string>& /*args*/, std::ostream& /*out*/, std::ostream& err) {
    err << "quarnix-plot: not built yet\n";
    return 1;
}

}  // namespace quarnix::plot
