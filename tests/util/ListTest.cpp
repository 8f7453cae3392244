#include "util/List.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------------------
// Counting replacements of the global allocation functions.
//
// They forward to malloc/free, count every allocation, and can be told to make
// the next nothrow allocation fail (the form List uses) so that the
// out-of-memory path is observable.  They replace the allocation functions of
// the whole test binary; under AddressSanitizer malloc and free are still the
// instrumented ones, so the sanitizer build keeps checking every block.
// ---------------------------------------------------------------------------

namespace {

std::atomic<long> g_allocations{0};
std::atomic<bool> g_fail_next_nothrow{false};

void* CountedAllocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* CountedAllocateOrThrow(std::size_t size) {
    void* block = CountedAllocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CountedAllocateNothrow(std::size_t size) noexcept {
    if (g_fail_next_nothrow.exchange(false)) return nullptr;
    return CountedAllocate(size);
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocateOrThrow(size); }
void* operator new[](std::size_t size) { return CountedAllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocateNothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocateNothrow(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace quarnix::test {
long AllocationCount() { return g_allocations.load(); }
}  // namespace quarnix::test

namespace quarnix {
namespace {

static_assert(std::forward_iterator<List<int>::Iterator>);
static_assert(std::forward_iterator<List<int>::ConstIterator>);

// Contents of a list read with range-for (which leaves the cursor alone).
std::vector<int> Items(const List<int>& list) {
    std::vector<int> items;
    for (int v : list) items.push_back(v);
    return items;
}

List<int> MakeList(std::initializer_list<int> values) {
    List<int> list;
    for (int v : values) list.Add(v);
    return list;
}

// Checks the elements, the count and that head and tail are consistent: a
// following Add must land after the last element.
void ExpectContents(List<int>& list, const std::vector<int>& want) {
    EXPECT_EQ(Items(list), want);
    EXPECT_EQ(list.Count(), static_cast<int>(want.size()));
    List<int> probe(list);
    probe.Add(-99);
    std::vector<int> with_probe = want;
    with_probe.push_back(-99);
    EXPECT_EQ(Items(probe), with_probe);
}

TEST(List, InsertAtPositionsAndRejectedPositions) {
    struct Case {
        std::vector<int> start;
        int position;
        int expected_return;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{}, 1, 1, {7}},               // empty list: 7 becomes head and tail
        {{}, 0, -1, {}},               // below 1
        {{}, 2, -1, {}},               // count + 2
        {{1, 2, 3}, 1, 4, {7, 1, 2, 3}},
        {{1, 2, 3}, 2, 4, {1, 7, 2, 3}},
        {{1, 2, 3}, 3, 4, {1, 2, 7, 3}},
        {{1, 2, 3}, 4, 4, {1, 2, 3, 7}},  // count + 1 appends after the tail
        {{1, 2, 3}, 5, -1, {1, 2, 3}},    // count + 2 leaves the list unchanged
        {{1, 2, 3}, -3, -1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " of " << c.start.size());
        List<int> list;
        for (int v : c.start) list.Add(v);
        EXPECT_EQ(list.InsertAt(c.position, 7), c.expected_return);
        ExpectContents(list, c.expected);
    }
}

TEST(List, RemovalsKeepHeadAndTailRight) {
    struct Case {
        const char* what;
        std::vector<int> start;
        int (*remove)(List<int>&);
        int expected_return;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"RemoveAt(1)", {1, 2, 3}, [](List<int>& l) { return l.RemoveAt(1); }, 2, {2, 3}},
        {"RemoveAt(2)", {1, 2, 3}, [](List<int>& l) { return l.RemoveAt(2); }, 2, {1, 3}},
        {"RemoveAt(count)", {1, 2, 3}, [](List<int>& l) { return l.RemoveAt(3); }, 2, {1, 2}},
        {"RemoveAt(0)", {1, 2, 3}, [](List<int>& l) { return l.RemoveAt(0); }, -1, {1, 2, 3}},
        {"RemoveAt(count+1)", {1, 2, 3}, [](List<int>& l) { return l.RemoveAt(4); }, -1, {1, 2, 3}},
        {"RemoveAt(1) of one", {5}, [](List<int>& l) { return l.RemoveAt(1); }, 0, {}},
        {"RemoveLast", {1, 2, 3}, [](List<int>& l) { return l.RemoveLast(); }, 2, {1, 2}},
        {"RemoveLast of one", {5}, [](List<int>& l) { return l.RemoveLast(); }, 0, {}},
        {"RemoveLast of none", {}, [](List<int>& l) { return l.RemoveLast(); }, -1, {}},
        {"Clear", {1, 2, 3}, [](List<int>& l) { return l.Clear(); }, 0, {}},
        {"Remove middle", {1, 2, 3}, [](List<int>& l) { l.Remove(l.Get(2)); return l.Count(); }, 2, {1, 3}},
        {"Remove head", {1, 2, 3}, [](List<int>& l) { l.Remove(l.Get(1)); return l.Count(); }, 2, {2, 3}},
        {"Remove tail", {1, 2, 3}, [](List<int>& l) { l.Remove(l.Get(3)); return l.Count(); }, 2, {1, 2}},
        {"Remove only", {4}, [](List<int>& l) { l.Remove(l.Get(1)); return l.Count(); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List<int> list;
        for (int v : c.start) list.Add(v);
        EXPECT_EQ(c.remove(list), c.expected_return);
        ExpectContents(list, c.expected);
        // Inserting at the front after a removal must not resurrect old nodes' links.
        list.InsertAt(1, 0);
        std::vector<int> front = {0};
        front.insert(front.end(), c.expected.begin(), c.expected.end());
        ExpectContents(list, front);
    }
}

TEST(List, RemoveOfAForeignPointerLeavesTheListAlone) {
    List<int> list = MakeList({1, 2});
    int elsewhere = 2;
    list.Remove(&elsewhere);
    ExpectContents(list, {1, 2});
}

TEST(List, CursorOfFirstNextAndGet) {
    List<int> list = MakeList({10, 20, 30, 40, 50, 60, 70, 80});
    // First then Next returns element 2.
    EXPECT_EQ(*list.First(), 10);
    EXPECT_EQ(*list.Next(), 20);
    // Next right after Get(i) returns element i again, then i + 1.
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(list.Get(i), nullptr);
        EXPECT_EQ(*list.Get(i), 10 * i);  // crosses the five-link stride at i = 6..8
        EXPECT_EQ(*list.Next(), 10 * i);
        int* following = list.Next();
        if (i < 8) {
            ASSERT_NE(following, nullptr);
            EXPECT_EQ(*following, 10 * (i + 1));
        } else {
            EXPECT_EQ(following, nullptr);
        }
    }
    EXPECT_EQ(*list.Get(0), 10);  // i <= 1: the head
    EXPECT_EQ(*list.Get(-4), 10);

    // A full First/Next pass, and the end stays the end.
    std::vector<int> seen;
    for (int* p = list.First(); p != nullptr; p = list.Next()) seen.push_back(*p);
    EXPECT_EQ(seen, Items(list));
    EXPECT_EQ(list.Next(), nullptr);

    List<int> empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_EQ(empty.Next(), nullptr);
    EXPECT_EQ(empty.Get(1), nullptr);
}

TEST(List, RangeForDoesNotMoveTheCursor) {
    List<int> list = MakeList({1, 2, 3});
    list.First();
    int sum = 0;
    for (int& v : list) sum += v;
    const List<int>& view = list;
    for (const int& v : view) sum += v;
    EXPECT_EQ(sum, 12);
    EXPECT_EQ(*list.Next(), 2);
}

TEST(List, RemovingTheCursorNodeKeepsIterationGoing) {
    List<int> list = MakeList({1, 2, 3, 4});
    list.Get(2);        // cursor on element 2
    list.RemoveAt(2);   // ... which is removed
    EXPECT_EQ(*list.Next(), 3);
    // The usual filtering loop: removing what First/Next just returned.
    std::vector<int> kept;
    for (int* p = list.First(); p != nullptr; p = list.Next()) {
        if (*p % 2 == 1) {
            list.Remove(p);
        } else {
            kept.push_back(*p);
        }
    }
    EXPECT_EQ(kept, std::vector<int>({4}));
    ExpectContents(list, {4});
}

TEST(List, CopiesAreDeepAndIndependent) {
    List<std::string> original;
    original.Add("a");
    original.Add("b");
    List<std::string> copy(original);
    copy.Get(1)->append("!");
    copy.Add("c");
    original.RemoveAt(2);
    EXPECT_EQ(*original.Get(1), "a");
    EXPECT_EQ(original.Count(), 1);
    EXPECT_EQ(*copy.Get(1), "a!");
    EXPECT_EQ(*copy.Get(2), "b");
    EXPECT_EQ(copy.Count(), 3);

    // Assignment and CopyFrom replace the old contents; self-copies change nothing.
    List<int> target = MakeList({9, 9, 9, 9});
    const List<int> source = MakeList({1, 2});
    target = source;
    ExpectContents(target, {1, 2});
    EXPECT_EQ(target.CopyFrom(MakeList({5, 6, 7})), 3);
    ExpectContents(target, {5, 6, 7});
    target = *&target;
    EXPECT_EQ(target.CopyFrom(target), 3);
    ExpectContents(target, {5, 6, 7});

    List<int> moved(std::move(target));
    ExpectContents(moved, {5, 6, 7});
    EXPECT_EQ(target.Count(), 0);  // NOLINT(bugprone-use-after-move): moved-from is empty
    target = MakeList({8});
    moved = std::move(target);
    ExpectContents(moved, {8});
}

struct Keyed {
    double key;
    int id;
};

std::vector<int> Ids(const List<Keyed>& list) {
    std::vector<int> ids;
    for (const Keyed& k : list) ids.push_back(k.id);
    return ids;
}

TEST(List, FindNearestReturnsTheFirstOfEqualKeys) {
    List<Keyed> list;
    for (const Keyed& k : {Keyed{3.0, 1}, Keyed{1.0, 2}, Keyed{2.0, 3}, Keyed{1.0, 4}}) list.Add(k);
    const auto by_key = [](const Keyed& k) { return k.key; };
    EXPECT_EQ(list.FindNearest(by_key).id, 2);
    // With a key argument bound in, as a distance to a point.
    const double point = 2.9;
    EXPECT_EQ(list.FindNearest([&](const Keyed& k) { return std::abs(k.key - point); }).id, 1);
}

TEST(List, SortOrdersAndKeepsTheSelectionOrderOfTies) {
    // Keys with ties; ids give the original order.
    const Keyed input[] = {{2, 1}, {1, 2}, {3, 3}, {1, 4}, {2, 5}, {0.5, 6}, {1, 7}};
    struct Case {
        int order;
        std::vector<int> expected_ids;
    };
    const Case cases[] = {
        // Ascending: smallest key first, earlier element first among equal keys.
        {1, {6, 2, 4, 7, 1, 5, 3}},
        {0, {6, 2, 4, 7, 1, 5, 3}},
        // Descending: each selected element goes to the front, so equal keys
        // come out in reverse order of the original.
        {-1, {3, 5, 1, 7, 4, 2, 6}},
    };
    const auto by_key = [](const Keyed& k) { return k.key; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        List<Keyed> list;
        for (const Keyed& k : input) list.Add(k);
        EXPECT_EQ(list.Sort(by_key, c.order), 7);
        EXPECT_EQ(Ids(list), c.expected_ids);
        // Tail fixed: an append lands at the end.
        list.Add({9, 99});
        EXPECT_EQ(list.Get(8)->id, 99);
        EXPECT_EQ(list.Count(), 8);
    }
    // Sizes around the merge widths, against a reference selection sort.
    for (int n : {0, 1, 2, 3, 5, 8, 13, 33}) {
        SCOPED_TRACE(n);
        std::vector<Keyed> items;
        for (int i = 0; i < n; ++i) items.push_back({static_cast<double>((i * 7) % 5), i});
        for (int order : {1, -1}) {
            List<Keyed> list;
            for (const Keyed& k : items) list.Add(k);
            list.Sort(by_key, order);
            // Reference: the selection the order is defined by.
            std::vector<Keyed> rest = items, result;
            while (!rest.empty()) {
                std::size_t best = 0;
                for (std::size_t j = 1; j < rest.size(); ++j) {
                    if (rest[j].key < rest[best].key) best = j;
                }
                result.insert(order == -1 ? result.begin() : result.end(), rest[best]);
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
            }
            std::vector<int> want;
            for (const Keyed& k : result) want.push_back(k.id);
            EXPECT_EQ(Ids(list), want);
        }
    }
}

TEST(List, AllocationFailureEndsTheRunWithStatus302) {
    struct Case {
        const char* what;
        void (*operation)(List<int>&, const List<int>&);
        const char* message;
    };
    const Case cases[] = {
        {"InsertAt", [](List<int>& l, const List<int>&) { l.InsertAt(1, 1); },
         "# Error: List::InsertAt, Allocate error\n"},
        {"Add", [](List<int>& l, const List<int>&) { l.Add(1); }, "# Error: List::Add, Allocate error\n"},
        {"CopyFrom", [](List<int>& l, const List<int>& s) { l.CopyFrom(s); },
         "# Error: List::Add, Allocate error\n"},
        {"copy", [](List<int>&, const List<int>& s) { List<int> copy(s); },
         "# Error: List::Add, Allocate error\n"},
    };
    const List<int> source = MakeList({1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List<int> list;
        g_fail_next_nothrow = true;
        try {
            c.operation(list, source);
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::OutOfMemory);
            EXPECT_EQ(e.message(), c.message);
        }
        g_fail_next_nothrow = false;
        EXPECT_EQ(list.Count(), 0);
    }
}

// A record of realistic size (a particle is a couple of hundred bytes).
struct Record {
    double values[20];
};
static_assert(std::is_trivially_copyable_v<Record>);

TEST(List, WarmListOperationsDoNotAllocate) {
    Record record{};
    List<Record> list;
    const long before_warm_up = g_allocations.load();
    for (int i = 0; i < 17; ++i) list.Add(record);  // the peak size reached below
    list.Clear();
    ASSERT_EQ(g_allocations.load() - before_warm_up, 17) << "the counting operator new is not in use";

    const long before = g_allocations.load();
    for (int round = 0; round < 100; ++round) {
        record.values[0] = round;
        for (int i = 0; i < 8; ++i) list.InsertAt(1, record);
        for (int i = 0; i < 8; ++i) list.Add(record);
        list.InsertAt(5, record);
        for (int i = 0; i < 4; ++i) list.RemoveAt(1);
        list.Remove(list.Get(3));
        list.RemoveLast();
        list.Sort([](const Record& r) { return -r.values[1]; }, round % 2 == 0 ? 1 : -1);
        list.Clear();
    }
    EXPECT_EQ(g_allocations.load() - before, 0);

    // Reused nodes carry the new value whole.
    record.values[0] = -1.0;
    record.values[19] = 42.0;
    list.Add(record);
    EXPECT_EQ(list.First()->values[0], -1.0);
    EXPECT_EQ(list.First()->values[19], 42.0);
}

}  // namespace
}  // namespace quarnix
