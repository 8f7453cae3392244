#pragma once
// Large read-mostly tables on 2 MB pages.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace quarnix {

/// Frees memory obtained from std::aligned_alloc.
struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};

/// An array of doubles allocated by `AllocateLargeTable`.
using LargeTable = std::unique_ptr<double[], FreeDeleter>;

/// `count` zeroed doubles, aligned to and advised onto 2 MB pages where the
/// system offers them (transparent huge pages), or null when memory is
/// exhausted.  The cascade reads the physics tables at scattered places; on
/// 2 MB pages a table of several megabytes needs a handful of address
/// translations instead of thousands.  The advice changes no value.
LargeTable AllocateLargeTable(std::size_t count);

}  // namespace quarnix
