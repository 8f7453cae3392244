// Cost of the generator and of the per-ion direction sampling.

#include <benchmark/benchmark.h>

#include "cascade/BeamSampling.h"
#include "cascade/Ranmar.h"

namespace {

void BM_RanmarUniform(benchmark::State& state) {
    quarnix::Ranmar rng;
    rng.Init(1234, 5678);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rng.Uniform());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RanmarUniform);

void BM_RandomRotation(benchmark::State& state) {
    quarnix::Ranmar rng;
    rng.Init(1234, 5678);
    quarnix::Matrix3 rotation;
    for (auto _ : state) {
        quarnix::RandomRotation(rng, rotation);
        benchmark::DoNotOptimize(rotation);
    }
}
BENCHMARK(BM_RandomRotation);

void BM_ApplyDivergence(benchmark::State& state) {
    quarnix::Ranmar rng;
    rng.Init(1234, 5678);
    const quarnix::Vector3 beam = quarnix::Normalized({0.99255, 0.04565, -0.11300});
    const int div_type = static_cast<int>(state.range(0));
    for (auto _ : state) {
        quarnix::Vector3 dir = beam;
        quarnix::ApplyDivergence(rng, dir, div_type, 1.0);
        benchmark::DoNotOptimize(dir);
    }
}
BENCHMARK(BM_ApplyDivergence)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
