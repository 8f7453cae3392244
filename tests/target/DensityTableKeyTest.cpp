#include "target/DensityTableKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestHelpers.h"
#include "cascade/AtomRecord.h"
#include "target/LayerStack.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

/// A simple cubic lattice of boron, small enough for a quick superposition.
LayerRecord Cubic(double edge) {
    LayerRecord layer;
    layer.latticeParameter = {edge, edge, edge};
    BasisAtom atom;
    atom.element1 = atom.element2 = 2;
    atom.basisType = 1;
    layer.basis.Add(atom);
    return layer;
}

/// Builds the target of `layer` with its density table cached in `dir`;
/// returns the table progress text and the density at a point.
std::pair<std::string, double> Build(const fs::path& dir, const LayerRecord& layer) {
    LayerStack stack;
    stack.blockFactor = 1.5;
    stack.interactionRadius = 1.0;
    stack.defaultFreePath = 0.1;
    stack.simultaneousDistance = 0.5;
    List<LayerRecord> layers;
    layers.Add(layer);
    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("B", 11.0, 5, 1480.0));
    atoms.Add(AtomRecord("B", 11.0, 5, 1480.0));
    const test::InTempDir cwd;
    setenv("EDTDIR", (dir.string() + "/").c_str(), 1);
    std::ostringstream out, err;
    BuildTarget(stack, layers, atoms, Matrix3{}, true, false, out, err);
    unsetenv("EDTDIR");
    return {err.str(), stack.CrystalList.First()->Edt->Density(0.3, 0.2, 0.1)};
}

// A cached density table is read only for the cell, atoms and radial
// densities it was made from and only when its content matches its key;
// otherwise it is computed again, with one line saying why.
TEST(DensityTableKey, CacheKnowsWhatItHolds) {
    test::TempDir dir;
    fs::copy_file(test::SourcePath("data/density/N05.den"), dir.path() / "N05.den");
    const std::string created = "# Creating Isolate Atom Density Superposition in EDT_B";

    const auto [first, density] = Build(dir.path(), Cubic(3.0));
    EXPECT_NE(first.find(created), std::string::npos) << first;
    ASSERT_TRUE(fs::exists(dir.path() / "EDT_B.lit.key"));

    const auto [again, same] = Build(dir.path(), Cubic(3.0));
    EXPECT_EQ(again.find(created), std::string::npos) << "read back, not computed: " << again;
    EXPECT_EQ(same, density);

    // Another lattice parameter under the same automatic name.
    const auto [other, other_density] = Build(dir.path(), Cubic(3.3));
    const std::string recomputing = "# Recomputing " + dir.path().string() + "/EDT_B.lit: ";
    EXPECT_NE(other.find(recomputing + "it was made for other inputs\n"), std::string::npos) << other;
    EXPECT_NE(other_density, density);

    // A damaged table (values overwritten, size kept) and a table without key.
    {
        std::fstream lit(dir.path() / "EDT_B.lit", std::ios::in | std::ios::out | std::ios::binary);
        lit.seekp(400);
        const char garbage[16] = {'\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f'};
        lit.write(garbage, sizeof garbage);
    }
    const auto [damaged, restored] = Build(dir.path(), Cubic(3.3));
    EXPECT_NE(damaged.find(recomputing + "its checksum fails\n"), std::string::npos) << damaged;
    EXPECT_EQ(restored, other_density);
    fs::remove(dir.path() / "EDT_B.lit.key");
    const auto [keyless, unused] = Build(dir.path(), Cubic(3.3));
    (void)unused;
    EXPECT_NE(keyless.find(recomputing + "it has no key\n"), std::string::npos) << keyless;
}

}  // namespace
}  // namespace quarnix
