#include "util/HugePages.h"

#include <cstring>

#include <sys/mman.h>

namespace quarnix {

LargeTable AllocateLargeTable(std::size_t count) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bytes = count * sizeof(double);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded == 0) return nullptr;
    LargeTable table(static_cast<double*>(std::aligned_alloc(kHugePage, rounded)));
    if (!table) return table;
#ifdef MADV_HUGEPAGE
    madvise(table.get(), rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
    std::memset(table.get(), 0, rounded);
    return table;
}

}  // namespace quarnix
