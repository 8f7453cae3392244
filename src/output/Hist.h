#pragma once
// Depth histogram of one tracked species, with the rare-event split depths.

#include <array>
#include <cstdint>

#include "util/List.h"

namespace quarnix {

/// One finished ion: depth (Å), statistical weight, second value.
struct HistEntry {
    double depth = 0.0;
    double weight = 0.0;
    double second = 0.0;
};

/// Collects the final state of the ions of one species during a dose step and
/// turns it into depth profiles; holds the split depths of the rare-event
/// enhancement that the cascade loop reads.
class Hist {
public:
    static constexpr int kMaxLevels = 20;
    static constexpr int kBins = 101;

    double dose = 0.0;             ///< ions/cm²
    double realIons = 0.0;         ///< summed weight of the entries
    double largestSecond = 0.0;    ///< largest second value among the entries
    List<HistEntry> entries;
    std::int32_t RareEvent = 0;
    std::int32_t levels = 0;       ///< number of split depths n
    std::array<double, kMaxLevels> splitDepths{};  ///< Å, entries 0..n-1 used, ascending
    std::array<double, kBins> depthProfile{};
    std::array<double, kBins> secondProfile{};
    std::array<double, kBins> countsErrors{};
    double largestDepth = 0.0;     ///< Å
    double smallestDepth = 1e10;   ///< Å
    double outsideWeight = 0.0;
};

}  // namespace quarnix
