// Cost of the electronic stopping: the density lookup, the non-local
// stopping lookup, the loss along a free-flight segment, building a
// non-local table, and building a silicon density table by superposition.
//
// Run with --benchmark_repetitions=5 and read the medians.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "target/Crystal.h"
#include "target/EDT.h"
#include "target/LayerStack.h"
#include "tables/Inel.h"
#include "tables/STP.h"
#include "util/CubeRoot.h"
#include "util/List.h"

namespace {

namespace fs = std::filesystem;
using namespace quarnix;

/// A scratch directory removed at exit.
struct Scratch {
    fs::path dir;
    std::ostringstream log;
    Scratch() {
        dir = fs::temp_directory_path() / ("quarnix_electronic_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string Prefix() const { return dir.string() + "/"; }
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

/// A 112³ table over a silicon cell with a smooth positive density.
EDT& SiliconSizedTable() {
    static const std::unique_ptr<EDT> table = [] {
        auto edt = std::make_unique<EDT>();
        edt->Allocate(5.431, 5.431, 5.431, 112, 112, 112);
        for (int i = 0; i < 112; ++i)
            for (int j = 0; j < 112; ++j)
                for (int k = 0; k < 112; ++k)
                    edt->SetValue(i, j, k, 0.05 + 0.04 * std::sin(0.1 * i) * std::cos(0.07 * j + 0.05 * k));
        return edt;
    }();
    return *table;
}

/// A stopping store for boron with its table for layer 0 built.
STP& WarmStopping() {
    static STP stp;
    static bool warm = false;
    if (!warm) {
        stp.Bind(TheScratch().Prefix(), 2, 1, TheScratch().log);
        stp.SetCurrentLayer(0, 1.85);
        stp.Stopping(0.5, 5.0, 1.5);
        warm = true;
    }
    return stp;
}

// Along a trajectory, as the path loss samples it: successive points 0.07 Å
// apart on a line that crosses many cells (the table is 11 MB, so random
// points would measure memory latency instead).  Most points lie in periodic
// images of the box, as the absolute positions of a cascade do.
void DensityAlongALine(benchmark::State& state, const EDT& edt) {
    const Vector3 step = Normalized(Vector3{1.0, 0.31, 0.17}) * 0.07;
    Vector3 p{-2.0, 0.3, 0.1};
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(edt.Density(p.x, p.y, p.z));
        p += step;
        if (++n == 4096) {
            n = 0;
            p = {-2.0, 0.3, 0.1};
        }
    }
}

/// Runs `body` on the silicon-sized table with the 256-bit arithmetic on
/// (where the processor has it: the table as built) or off (the portable
/// SSE2 code, which processors without AVX2 run); the label says which.
void WithArithmetic(benchmark::State& state, bool wide,
                    void (*body)(benchmark::State&, const EDT&)) {
    EDT& edt = SiliconSizedTable();
    const bool was_wide = edt.WideArithmetic();
    edt.UseWideArithmetic(wide);
    state.SetLabel(edt.WideArithmetic() ? "AVX2" : "SSE2");
    body(state, edt);
    edt.UseWideArithmetic(was_wide);
}

void BM_Density(benchmark::State& state) { WithArithmetic(state, true, DensityAlongALine); }
BENCHMARK(BM_Density);
void BM_DensityPortable(benchmark::State& state) { WithArithmetic(state, false, DensityAlongALine); }
BENCHMARK(BM_DensityPortable);

void BM_StoppingLookup(benchmark::State& state) {
    STP& stp = WarmStopping();
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> speed(0.01, 5.0), radius(0.5, 5.0);
    std::vector<std::pair<double, double>> points(4096);
    for (auto& p : points) p = {speed(rng), radius(rng)};
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& p = points[n++ & 4095];
        benchmark::DoNotOptimize(stp.Stopping(p.first, 5.0, p.second));
    }
}
BENCHMARK(BM_StoppingLookup);

/// Paths of 2 Å of a 10 keV boron ion along one direction, each starting
/// `shift` Å further along x (back to 0 beyond `wrap`), ending with energy
/// `e1` eV, next to partner `z2` and the atoms `nearby`.
void PathLegs(benchmark::State& state, const EDT& edt, double shift, double wrap, double e1, int z2,
              const List<Vector3>& nearby) {
    STP& stp = WarmStopping();
    const Vector3 direction = Normalized(Vector3{1.0, 0.3, 0.2});
    double x = 0.0;
    for (auto _ : state) {
        x += shift;
        if (x > wrap) x = 0.0;
        benchmark::DoNotOptimize(edt.PathElectronicLoss(5.0, 11.009, Vector3{x, 0.1, -0.2}, direction,
                                                        1e4, e1, 2.0, z2, stp, nearby));
    }
}

// A free flight: 30 density samples, no nearby atoms.
void FreeFlights(benchmark::State& state, const EDT& edt) {
    PathLegs(state, edt, 0.37, 50.0, 1e4, 0, List<Vector3>());
}

void BM_PathElectronicLossFreeFlight(benchmark::State& state) {
    WithArithmetic(state, true, FreeFlights);
}
BENCHMARK(BM_PathElectronicLossFreeFlight);
void BM_PathElectronicLossFreeFlightPortable(benchmark::State& state) {
    WithArithmetic(state, false, FreeFlights);
}
BENCHMARK(BM_PathElectronicLossFreeFlightPortable);

// A collision leg against silicon, with the ten displaced lattice atoms of a
// diamond lattice that lie within 3 Å of the path.
void BM_PathElectronicLossCollisionLeg(benchmark::State& state) {
    List<Vector3> nearby;
    for (int n = 0; n < 10; ++n)
        nearby.Add(Vector3{0.3 * n - 1.0, 1.2 * std::cos(0.9 * n) + 0.2, 1.3 * std::sin(0.9 * n) - 0.1});
    PathLegs(state, SiliconSizedTable(), 0.0137, 0.5, 9.9e3, 14, nearby);
}
BENCHMARK(BM_PathElectronicLossCollisionLeg);

// The same leg as the fast engine estimates it: one sampled point.
void BM_SampledPathElectronicLossCollisionLeg(benchmark::State& state) {
    List<Vector3> nearby;
    for (int n = 0; n < 10; ++n)
        nearby.Add(Vector3{0.3 * n - 1.0, 1.2 * std::cos(0.9 * n) + 0.2, 1.3 * std::sin(0.9 * n) - 0.1});
    const EDT& edt = SiliconSizedTable();
    STP& stp = WarmStopping();
    FastRandom rng;
    const Vector3 direction = Normalized(Vector3{1.0, 0.3, 0.2});
    double x = 0.0;
    for (auto _ : state) {
        x += 0.0137;
        if (x > 0.5) x = 0.0;
        benchmark::DoNotOptimize(edt.SampledPathElectronicLoss(5.0, 11.009, Vector3{x, 0.1, -0.2}, direction,
                                                               1e4, 9.9e3, 2.0, 14, stp, nearby, rng));
    }
}
BENCHMARK(BM_SampledPathElectronicLossCollisionLeg);

// The collision loss of one boron-silicon partner, twelve points and the fast
// engine's two.
template <class Loss>
void RunCollisionLoss(benchmark::State& state, Loss loss) {
    Inel inel;
    const Vector3 xp{0, 0, 0}, d1{1, 0, 0}, t0{1.5, 0.3, 0}, t1{1.5, 0.6, 0}, dt{0, 0, 5},
        d2 = Normalized({1, 1, 0});
    double ea = 10000.0;
    std::uint64_t bits = 0x9e3779b97f4a7c15ULL;
    for (auto _ : state) {
        benchmark::DoNotOptimize(loss(inel, xp, d1, ea, 0.95 * ea, 1.2, t0, t1, dt, d2, bits));
        ea = ea > 100.0 ? 0.999 * ea : 10000.0;
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    }
}
void BM_CollisionLoss(benchmark::State& state) {
    RunCollisionLoss(state, [](Inel& inel, const Vector3& xp, const Vector3& d1, double ea, double eb,
                               double L, const Vector3& t0, const Vector3& t1, const Vector3& dt,
                               const Vector3& d2, std::uint64_t) {
        return inel.LocalElectronicLoss(5, 11.009, xp, d1, ea, eb, L, 14, t0, t1, dt, d2);
    });
}
BENCHMARK(BM_CollisionLoss);
void BM_SampledCollisionLoss(benchmark::State& state) {
    RunCollisionLoss(state, [](Inel& inel, const Vector3& xp, const Vector3& d1, double ea, double eb,
                               double L, const Vector3& t0, const Vector3& t1, const Vector3& dt,
                               const Vector3& d2, std::uint64_t bits) {
        return inel.SampledLocalElectronicLoss(5, 11.009, xp, d1, ea, eb, L, 14, t0, t1, dt, d2, bits);
    });
}
BENCHMARK(BM_SampledCollisionLoss);

// Generating one non-local table (825,000 model evaluations) and writing it.
void BM_NonLocalTableBuild(benchmark::State& state) {
    STP stp;
    stp.Bind(TheScratch().Prefix(), 2, 1, TheScratch().log);
    stp.SetCurrentLayer(1, 2.15);
    for (auto _ : state) {
        stp.Release();
        fs::remove(stp.TableFileName(14));
        benchmark::DoNotOptimize(stp.Stopping(0.5, 14.0, 1.5));
    }
}
BENCHMARK(BM_NonLocalTableBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The default silicon layer (diamond lattice, 87 working sites) superposed
// on 112³ points, with a radial table of 140 pairs like a free-atom one.
void BM_CreateIADSSilicon(benchmark::State& state) {
    const LayerRecord layer = DefaultLayer(1);
    Crystal crystal(1.5, 2.7155, 0.1, 0.5);
    for (const BasisAtom& atom : layer.basis)
        crystal.MakeIt1(atom.position, atom.basisType, atom.element1, atom.element2, atom.fraction1);
    crystal.BuildCell(layer.latticeParameter, layer.angles);
    for (const BasisAtom& atom : layer.basis) crystal.MakeNeighbors(atom.position);
    crystal.SetParameters(1.5, 2.7155, layer.latticeParameter, 0.1, 0.5);

    Scratch& scratch = TheScratch();
    {
        std::ofstream radial(scratch.dir / "N14.den");
        radial.precision(10);
        radial << "0 900\n";
        for (int n = 0; n < 139; ++n) {
            const double r = 1e-5 * std::pow(1.1, n);  // up to about 5 Å
            radial << r << " " << 900.0 * std::exp(-5.0 * r) + 0.5 * std::exp(-1.2 * r) << "\n";
        }
    }
    RadialTableSet radial;
    radial[1].ReadTable(scratch.Prefix(), "N14.den", scratch.log);
    state.counters["sites"] = crystal.SiteList.Count();
    for (auto _ : state) {
        EDT edt;
        edt.CreateIADS(crystal, scratch.Prefix(), "EDT_Si", radial, scratch.log);
        benchmark::DoNotOptimize(edt.Value(1, 2, 3));
    }
}
BENCHMARK(BM_CreateIADSSilicon)->Unit(benchmark::kMillisecond)->Iterations(1);

// The one-electron radius's cube root: the C library's call against the
// same computation inline (the same bits).
std::vector<double> CubeRootArguments() {
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> density(1e-4, 2.0);
    std::vector<double> x(4096);
    for (double& v : x) v = 0.23873241460667102 / density(rng);
    return x;
}
void BM_LibraryCbrt(benchmark::State& state) {
    const std::vector<double> x = CubeRootArguments();
    for (auto _ : state) {
        double sum = 0.0;
        for (const double v : x) sum += std::cbrt(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK(BM_LibraryCbrt);
void BM_CubeRoot(benchmark::State& state) {
    const std::vector<double> x = CubeRootArguments();
    for (auto _ : state) {
        double sum = 0.0;
        for (const double v : x) sum += CubeRoot(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK(BM_CubeRoot);

}  // namespace
