#include "target/LayerStack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "cascade/AtomRecord.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

using test::InTempDir;

List<AtomRecord> Atoms(const std::vector<const char*>& symbols) {
    List<AtomRecord> atoms;
    int z = 5;
    for (const char* s : symbols) {
        atoms.Add(AtomRecord(s, 2.0 * z, z, 400.0));
        ++z;
    }
    return atoms;
}

BasisAtom Site(int element1, int element2, double fraction1, Vector3 position, int type = 6) {
    BasisAtom atom;
    atom.position = position;
    atom.element1 = element1;
    atom.element2 = element2;
    atom.fraction1 = fraction1;
    atom.basisType = type;
    atom.displacementEnergy1 = atom.displacementEnergy2 = 15.0;
    return atom;
}

LayerStack StackWithDefaults() {
    LayerStack stack;
    stack.blockFactor = 1.5;
    stack.interactionRadius = 2.7155;
    stack.defaultFreePath = 0.1 + 1.0862e-5;
    stack.simultaneousDistance = 0.5;
    return stack;
}

Matrix3 DefaultFrame() {
    Matrix3 frame;
    frame.SetRow(2, {0, 0, -1});
    return frame;
}

// No layer given: the default diamond layer of the first target atom (atom
// 2, since atom 1 is the ion), with its summary and its XMol file.
TEST(BuildTarget, DefaultLayerVerbose) {
    InTempDir cwd;
    LayerStack stack = StackWithDefaults();
    List<LayerRecord> layers;
    const List<AtomRecord> atoms = Atoms({"B", "Si"});
    std::ostringstream out, err;
    BuildTarget(stack, layers, atoms, DefaultFrame(), false, true, out, err);

    ASSERT_EQ(layers.Count(), 1);
    const LayerRecord& layer = *layers.begin();
    EXPECT_EQ(layer.basis.Count(), 2);
    for (const BasisAtom& b : layer.basis) {
        EXPECT_EQ(b.element1, 2);
        EXPECT_EQ(b.element2, 2);
        EXPECT_EQ(b.basisType, 6);
        EXPECT_EQ(b.displacementEnergy1, 15.0);
    }
    EXPECT_EQ(layer.basis.begin()->position, kNullVector);
    EXPECT_EQ(layer.edtFile, "EDT_Si");
    EXPECT_EQ(stack.frontSurface, 0.0);
    EXPECT_EQ(stack.backSurface, 1e9);
    ASSERT_EQ(stack.CrystalList.Count(), 1);
    const Crystal& crystal = *stack.CrystalList.begin();
    EXPECT_EQ(crystal.SiteList.Count(), 87);
    EXPECT_EQ(crystal.InteractionRadius(), 2.7155);
    EXPECT_EQ(crystal.DefaultFreePath(), 0.1 + 1.0862e-5);

    // The summary: the layer as read (not yet named), the cell lines, the surfaces.
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("\n==> CRISTALLINE layer ( 0 to 1e+09 ) A\n", 0), 0u) << text;
    EXPECT_NE(text.find("    EDTFile          ' ' (old)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Atom 2 : FACE CENTERED(      0.25,      0.25,      0.25 ) 15 eV\n\n"
                        "    Cell volume        = 160.191 A^3\n"
                        "    Mean atomic radius = 1.68456 A\n"
                        "    Theorical density  = 4.99402e+22 at/cm^3\n"
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("    Front surface at 0 A\n    Back surface at 1e+09 A\n\n"));
    EXPECT_EQ(err.str(), "");

    std::ifstream xyz(cwd.path() / "Layer_01.xyz");
    std::string first;
    std::getline(xyz, first);
    EXPECT_EQ(first, "1728");
    int lines = 1;
    for (std::string line; std::getline(xyz, line);) ++lines;
    EXPECT_EQ(lines, 1730);
}

TEST(BuildTarget, QuietBuildOfASingleAtomList) {
    InTempDir cwd;
    LayerStack stack = StackWithDefaults();
    List<LayerRecord> layers;
    const List<AtomRecord> atoms = Atoms({"Si"});  // only the ion: the layer is of atom 1
    std::ostringstream out, err;
    BuildTarget(stack, layers, atoms, DefaultFrame(), false, false, out, err);
    EXPECT_EQ(layers.begin()->basis.begin()->element1, 1);
    EXPECT_EQ(layers.begin()->edtFile, "EDT_Si");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// Layers in any depth order keep their order; the surfaces are the smallest
// front and the largest back.
TEST(BuildTarget, LayersInAnyOrder) {
    InTempDir cwd;
    struct Layer {
        double front, back, lattice;
    };
    const Layer given[] = {{500, 2000, 5.0}, {-20, 100, 5.431}, {100, 500, 5.2}};
    List<LayerRecord> layers;
    for (const Layer& l : given) {
        LayerRecord r;
        r.xMin = l.front;
        r.xMax = l.back;
        r.latticeParameter = {l.lattice, l.lattice, l.lattice};
        r.edtFile = "T ";
        r.basis.Add(Site(2, 2, 1.0, {0, 0, 0}));
        layers.Add(r);
    }
    LayerStack stack = StackWithDefaults();
    std::ostringstream out, err;
    BuildTarget(stack, layers, Atoms({"B", "Si"}), DefaultFrame(), false, true, out, err);
    EXPECT_EQ(stack.frontSurface, -20.0);
    EXPECT_EQ(stack.backSurface, 2000.0);
    ASSERT_EQ(stack.CrystalList.Count(), 3);
    auto crystal = stack.CrystalList.begin();
    for (const Layer& l : given) {
        EXPECT_EQ(crystal->LatticeParameters().x, l.lattice);
        ++crystal;
    }
    for (const char* name : {"Layer_01.xyz", "Layer_02.xyz", "Layer_03.xyz"})
        EXPECT_TRUE(fs::is_regular_file(cwd.path() / name)) << name;
    EXPECT_TRUE(out.str().ends_with("    Front surface at -20 A\n    Back surface at 2000 A\n\n"));
}

TEST(BuildTarget, NamesOfElectronDensityTables) {
    struct Case {
        const char* what;
        std::vector<BasisAtom> basis;
        const char* given;  // as the reader stores it, or "" for none
        const char* expected;
    };
    const Case cases[] = {
        {"pure diamond", {Site(2, 2, 1, {0, 0, 0}), Site(2, 2, 1, {0.25, 0.25, 0.25})}, "", "EDT_Si"},
        {"zinc blende", {Site(1, 1, 1, {0, 0, 0}), Site(2, 2, 1, {0.25, 0.25, 0.25})}, "", "EDT_BSi"},
        {"mixed site", {Site(1, 2, 0.5, {0, 0, 0})}, "", "EDT_BSi"},
        {"two of one element",
         {Site(1, 1, 1, {0, 0, 0}), Site(1, 1, 1, {0.5, 0, 0}), Site(2, 2, 1, {0.25, 0.25, 0.25})},
         "",
         "EDT_B2Si"},
        {"three to two",
         {Site(3, 3, 1, {0, 0, 0}), Site(3, 3, 1, {0.1, 0, 0}), Site(3, 3, 1, {0.2, 0, 0}),
          Site(2, 2, 1, {0.3, 0, 0}), Site(2, 2, 1, {0.4, 0, 0})},
         "",
         "EDT_Si2C3"},
        {"element beyond 9 is not counted", {Site(2, 2, 1, {0, 0, 0}), Site(10, 10, 1, {0.5, 0.5, 0.5})},
         "", "EDT_Si"},
        {"given name", {Site(2, 2, 1, {0, 0, 0})}, "MyTable ", "MyTable"},
    };
    const List<AtomRecord> atoms = Atoms({"B", "Si", "C"});
    for (const Case& c : cases) {
        LayerRecord layer;
        for (const BasisAtom& b : c.basis) layer.basis.Add(b);
        layer.edtFile = c.given;
        List<LayerRecord> layers;
        layers.Add(layer);
        LayerStack stack = StackWithDefaults();
        std::ostringstream out, err;
        BuildTarget(stack, layers, atoms, DefaultFrame(), false, false, out, err);
        EXPECT_EQ(layers.begin()->edtFile, c.expected) << c.what;
    }

    // Quotients above 9 are written in decimal.
    ElementCounts counts{};
    counts[1] = 2;
    counts[2] = 24;
    EXPECT_EQ(AutoEdtName(counts, atoms), "EDT_BSi12");
    counts[3] = 1;
    EXPECT_EQ(AutoEdtName(counts, atoms), "EDT_B2Si24C");
}

}  // namespace
}  // namespace quarnix
