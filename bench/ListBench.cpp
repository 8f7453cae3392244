// Micro-benchmarks of the List operations the cascade relies on, on warm lists
// (the node pool already holds enough nodes, so nothing is allocated).

#include <benchmark/benchmark.h>

#include <type_traits>
#include <vector>

#include "util/List.h"

namespace {

// A trivially copyable record of about the size of the cascade's records.
struct Record {
    double values[19];
};
static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) == 152);

Record MakeRecord() {
    Record r{};
    for (int i = 0; i < 19; ++i) r.values[i] = i;
    return r;
}

// Pushing on and popping off the front of a short stack, as the cascade does
// with its particles.  Reported per pair of operations.
void BM_InsertAtFrontRemoveAtFront(benchmark::State& state) {
    const Record record = MakeRecord();
    quarnix::List<Record> list;
    for (int i = 0; i < 16; ++i) list.Add(record);
    list.InsertAt(1, record);  // one pooled node ready
    list.RemoveAt(1);
    for (auto _ : state) {
        list.InsertAt(1, record);
        list.RemoveAt(1);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(list.Count());
}
BENCHMARK(BM_InsertAtFrontRemoveAtFront);

// Appending to a warm list: batches of `n` Add calls, each batch followed by a
// Clear (a constant-time splice onto the pool).  per_element is the time of
// one Add.
void BM_Add(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Record record = MakeRecord();
    quarnix::List<Record> list;
    for (int i = 0; i < n; ++i) list.Add(record);
    list.Clear();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) list.Add(record);
        benchmark::ClobberMemory();
        list.Clear();
    }
    state.counters["per_element"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Add)->Arg(16)->Arg(1024);

// Clearing warm lists of `n` elements.  Each timed iteration clears 64 lists,
// so that the cost of pausing the timer for the (untimed) refill is spread
// over many elements.  per_element is the time of Clear divided by the number
// of elements it removed.
void BM_Clear(benchmark::State& state) {
    constexpr int kLists = 64;
    const int n = static_cast<int>(state.range(0));
    const Record record = MakeRecord();
    std::vector<quarnix::List<Record>> lists(kLists);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& list : lists) {
            for (int i = 0; i < n; ++i) list.Add(record);
        }
        state.ResumeTiming();
        for (auto& list : lists) benchmark::DoNotOptimize(list.Clear());
        benchmark::ClobberMemory();
    }
    state.counters["per_element"] = benchmark::Counter(
        kLists * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Clear)->Arg(16)->Arg(1024);

}  // namespace
