// Display mode: the profiles of an earlier run, one plot window per dose step.

#include <cstdio>
#include <string>
#include <utility>

#include "driver/EndOfIon.h"
#include "driver/PlotPipe.h"
#include "driver/ProfilePlot.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"
#include "output/ProfileNames.h"

namespace quarnix {

void ShowResults(Simulation& sim, int /*argc*/, char** /*argv*/, std::istream& in) {
    int step = 1;
    for (const ImplantRecord& record : sim.ImplantList) {
        // 1. The step as the run saw it: its species (the ion alone unless
        //    the record lists them) and the values the plots may need.
        CopyStepRecord(sim, record);
        if (sim.ProjectileAtoms[0] == 0) sim.ProjectileAtoms[0] = record.ion;

        // 2. The step's profiles, as the step statistics named them.
        const std::string name = StepPrefix(sim.HSTFile, step);

        // 3. A window of its own; the earlier ones stay open.  Without a
        //    display there is none (said once).
        PlotPipe window;
        if (WindowDisplayAvailable()) {
            window.Open("gnuplot", PlotWindowArguments("550x600+0+0", "HISTOGRAM: " + name));
        } else if (step == 1) {
            sim.Err() << kNoDisplayLine;
        }
        if (sim.ProfilePipe.IsOpen()) sim.DisplayPipes.push_back(std::move(sim.ProfilePipe));
        sim.ProfilePipe = std::move(window);

        // 4. The plot, also saved as PostScript.
        ShowFinalState1D(sim.ProfilePipe.File(), sim.OutputDirectory, sim.ProjectileAtoms, name,
                         sim.GPInit, sim.GPPlot, true);

        // 5. The next window after Enter.
        sim.Out() << "Implant " << step << ". Press enter\n";
        sim.Out().flush();
        in.get();
        ++step;
    }
}

}  // namespace quarnix
