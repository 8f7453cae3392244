// Micro-benchmarks of the damage grid's work after every ion: the running
// maximum that MaxAmorf_vs_Dose.dat takes, over all cells and over the cells
// one ion's deposits changed.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "damage/DamageGrid.h"

namespace {

using quarnix::DamageGrid;

/// A grid set up as in the boron example (100 Å², 10 Å cells), writing its
/// damage file into a scratch directory.
std::unique_ptr<DamageGrid> ExampleGrid(std::ostream& log) {
    auto grid = std::make_unique<DamageGrid>();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quarnix_damage_bench";
    std::filesystem::create_directories(dir);
    grid->SetOutputDirectory(dir.string());
    grid->SetOutputStream(log);
    grid->Setup(1e13, 100.0, 0, 0.06, 0.8, 0.0049968, 0.15, 15.0, 100.0, 100.0, 0, "");
    return grid;
}

/// The deposits of one boron ion at 10 keV: about 800, spread over the first
/// 100 nm near the beam axis.
void DepositOneIon(DamageGrid& grid, unsigned& state) {
    for (int n = 0; n < 800; ++n) {
        state = state * 1664525u + 1013904223u;
        const double depth = 1000.0 * static_cast<double>(state >> 8) * 0x1.0p-24;
        const double lateral = 40.0 * (static_cast<double>(state & 0xff) / 255.0 - 0.5);
        grid.Deposit(depth, lateral, -lateral, 20.0, 'N', 1.0, 300.0);
    }
}

void BM_DamageMaxOverEveryCell(benchmark::State& state) {
    std::ostringstream log;
    auto grid = ExampleGrid(log);
    unsigned seed = 1;
    DepositOneIon(*grid, seed);
    for (auto _ : state) benchmark::DoNotOptimize(grid->MaxDensity());
}
BENCHMARK(BM_DamageMaxOverEveryCell);

// The same question after each ion as a run asks it, the deposits included.
void BM_DamageMaxOverChangedCells(benchmark::State& state) {
    std::ostringstream log;
    auto grid = ExampleGrid(log);
    unsigned seed = 1;
    DepositOneIon(*grid, seed);
    grid->MaxDensityOfChanged();
    for (auto _ : state) {
        DepositOneIon(*grid, seed);
        benchmark::DoNotOptimize(grid->MaxDensityOfChanged());
    }
}
BENCHMARK(BM_DamageMaxOverChangedCells);

void BM_DamageDepositsOfOneIon(benchmark::State& state) {
    std::ostringstream log;
    auto grid = ExampleGrid(log);
    unsigned seed = 1;
    for (auto _ : state) DepositOneIon(*grid, seed);
}
BENCHMARK(BM_DamageDepositsOfOneIon);

}  // namespace
