#include "tables/TableFixtures.h"

#include <memory>
#include <ostream>

namespace quarnix::test {

const std::vector<int>& ComputedEnergyIndices() {
    static const std::vector<int> indices = [] {
        std::vector<int> all;
        if (kReducedTables) return std::vector<int>{0, 12, 24, 30, 36, 48, 60, 64, 71};
        for (int iE = 0; iE < kEnergyCount; ++iE) all.push_back(iE);
        return all;
    }();
    return indices;
}

const TC& ComputedPair(Pair pair) {
    static std::unique_ptr<TC> tables[2];
    auto& slot = tables[pair == Pair::BoronInSilicon ? 0 : 1];
    if (!slot) {
        slot = std::make_unique<TC>();
        const SpecificPotentialTable universal{};
        if (pair == Pair::BoronInSilicon) {
            slot->Init(5, 14, 11.009, 28.086, kEnergyCount, universal, "./");
        } else {
            slot->Init(14, 14, 28.086, 28.086, kEnergyCount, universal, "./");
        }
        std::ostream discard(nullptr);
        for (int iE : ComputedEnergyIndices()) slot->CalculateIndex(iE, discard);
    }
    return *slot;
}

}  // namespace quarnix::test
