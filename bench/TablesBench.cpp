// Cost of the nuclear tables: computing one pair's table, loading its binary
// copy at start-up, and the per-collision lookup.
//
// Run with --benchmark_repetitions=5 and read the medians.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cascade/AtomRecord.h"
#include "tables/TBL.h"
#include "tables/TC.h"
#include "tables/TableKey.h"
#include "util/List.h"

namespace {

namespace fs = std::filesystem;

/// A scratch table directory holding a binary table of the pair (B, Si),
/// removed at exit.
struct ScratchTables {
    ScratchTables() {
        dir = fs::temp_directory_path() / ("quarnix_tables_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        atoms.Add(quarnix::AtomRecord("B", 11.009, 5, 1000.0));
        atoms.Add(quarnix::AtomRecord("Si", 28.086, 14, 519.0));
        // Any well-formed table serves for timing.
        std::string bytes(200, '%');
        std::snprintf(bytes.data(), 18, "nE=%2d,n_S=%2d,nV=%1d", quarnix::kEnergyCount, quarnix::kImpactCount,
                      quarnix::kValueCount);
        std::vector<double> table(quarnix::kPairTableValues);
        for (std::size_t k = 0; k < table.size(); ++k) table[k] = 0.5 + 1e-5 * static_cast<double>(k % 977);
        bytes.append(reinterpret_cast<const char*>(table.data()), quarnix::kPairTableBytes);
        std::FILE* file = std::fopen((dir / LitName()).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    ~ScratchTables() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string Prefix() const { return dir.string() + "/"; }
    std::string LitName() const {
        std::string name = quarnix::TBL::FileName(5, 14, potentials);
        return name.replace(name.size() - 3, 3, "lit");
    }

    fs::path dir;
    quarnix::List<quarnix::AtomRecord> atoms;
    quarnix::SpecificPotentialTable potentials{};
};

ScratchTables& Scratch() {
    static ScratchTables scratch;
    return scratch;
}

// One pair's whole table: the 72 × 51 trajectory integrations.
void BM_GenerateTable(benchmark::State& state, double Z1, double W1, double Z2, double W2) {
    const quarnix::SpecificPotentialTable universal{};
    std::ostream discard(nullptr);
    for (auto _ : state) {
        quarnix::TC tc;
        tc.Init(Z1, Z2, W1, W2, quarnix::kEnergyCount, universal, "./");
        for (int iE = 0; iE < quarnix::kEnergyCount; ++iE) tc.CalculateIndex(iE, discard);
        benchmark::DoNotOptimize(tc.Value(71, 0, 4));
    }
}
BENCHMARK_CAPTURE(BM_GenerateTable, BoronInSilicon, 5.0, 11.009, 14.0, 28.086)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_GenerateTable, SiliconInSilicon, 14.0, 28.086, 14.0, 28.086)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Start-up load of one binary table (open, read, check, report).
void BM_LoadBinary(benchmark::State& state) {
    ScratchTables& scratch = Scratch();
    quarnix::TBL tbl;
    std::ostream discard(nullptr);
    tbl.Bind(scratch.atoms, scratch.potentials, scratch.Prefix(), discard);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tbl.LoadBinary(0, 1, scratch.LitName()));
    }
}
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMicrosecond);

// One lookup at energies spread log-uniformly over the grid and impact
// parameters uniform below 5 Å, as the collision engine asks.
void BM_Lookup(benchmark::State& state) {
    ScratchTables& scratch = Scratch();
    quarnix::TBL tbl;
    std::ostream discard(nullptr);
    tbl.LoadAll(scratch.atoms, scratch.potentials, scratch.Prefix(), discard);
    std::mt19937_64 engine(42);
    std::uniform_real_distribution<double> log_energy(std::log(10.0), std::log(8e6));
    std::uniform_real_distribution<double> impact(0.0, 4.99);
    constexpr std::size_t kQueries = 4096;
    std::vector<double> energies(kQueries), impacts(kQueries);
    for (std::size_t n = 0; n < kQueries; ++n) {
        energies[n] = std::exp(log_energy(engine));
        impacts[n] = impact(engine);
    }
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tbl.Lookup(1, 2, energies[n], impacts[n]));
        n = (n + 1) & (kQueries - 1);
    }
}
BENCHMARK(BM_Lookup);

// The checksum of a cached table's content: 6.6 MB, the size of a non-local
// stopping table; the FNV-1a of the first key form against the XXH64 of the present one.
const std::vector<unsigned char>& StoppingTableBytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(6'600'000);
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 2654435761u >> 13);
        return b;
    }();
    return bytes;
}
void BM_ChecksumFnv1a(benchmark::State& state) {
    const auto& bytes = StoppingTableBytes();
    for (auto _ : state) benchmark::DoNotOptimize(quarnix::Fnv1a(bytes.data(), bytes.size()));
}
BENCHMARK(BM_ChecksumFnv1a)->Unit(benchmark::kMillisecond);
void BM_ChecksumXxh64(benchmark::State& state) {
    const auto& bytes = StoppingTableBytes();
    for (auto _ : state) benchmark::DoNotOptimize(quarnix::Xxh64Of(bytes.data(), bytes.size()));
}
BENCHMARK(BM_ChecksumXxh64)->Unit(benchmark::kMillisecond);

}  // namespace
