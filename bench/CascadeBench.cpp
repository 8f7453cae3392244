// Ions per second of the per-ion cascade loop: boron at 10 keV into (100)
// silicon, 7° tilt and 22° twist, follow level 1, the run set up as the
// executable does it but without electron-density files.  The nuclear
// tables are computed once into TABLES3DDIR (a temporary directory unless
// set) before timing.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "cascade/Cascade.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"

namespace {

using namespace quarnix;

std::unique_ptr<Simulation> BoronIntoSilicon(std::ostream& sink, int level) {
    if (std::getenv("TABLES3DDIR") == nullptr) {
        static const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / "quarnix-cascade-bench";
        std::filesystem::create_directories(dir);
        setenv("TABLES3DDIR", (dir.string() + "/").c_str(), 1);
    }
    auto sim = std::make_unique<Simulation>();
    sim->SetDefaults();
    sim->AtomList.Add(AtomRecord("B", 11.009, 5, 1480.0));
    sim->AtomList.Add(AtomRecord("Si", 28.086, 14, 645.0));
    sim->ABC = {1, 0, 0};
    sim->FLAT = {0, 1, 0};
    sim->Seed1 = 1234;
    sim->Seed2 = 5678;
    sim->LevelOfSimulation = level;
    sim->RedirectOutput(sink, sink);
    sim->Damage.SetOutputDirectory(std::filesystem::temp_directory_path().string());
    char program[] = "quarnix", input[] = "bench.in";
    char* argv[] = {program, input, nullptr};
    RunSetup(*sim, 2, argv, false, false);
    sim->Tables.LoadAll();
    ImplantRecord record;
    record.energy = 10000.0;
    record.tha = 7.0;
    record.phi = 22.0;
    record.numberOfImplants = 1000;
    BeginDoseStep(*sim, record, 1);
    return sim;
}

void BM_BoronIon(benchmark::State& state) {
    std::ostringstream sink;
    auto sim = BoronIntoSilicon(sink, static_cast<int>(state.range(0)));
    for (int i = 0; i < 5; ++i) {  // tables computed or read, lists grown
        RunIon(*sim);
        sim->FinishedList.Clear();
    }
    for (auto _ : state) {
        RunIon(*sim);
        benchmark::DoNotOptimize(sim->FinishedList.Count());
        sim->FinishedList.Clear();
        sink.str("");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoronIon)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
