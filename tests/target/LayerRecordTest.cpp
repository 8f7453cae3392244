#include "target/LayerRecord.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace quarnix {
namespace {

BasisAtom PureSite(int element, int basis_type, Vector3 position, double energy) {
    BasisAtom atom;
    atom.position = position;
    atom.element1 = atom.element2 = element;
    atom.fraction1 = 1.0;
    atom.basisType = basis_type;
    atom.displacementEnergy1 = atom.displacementEnergy2 = energy;
    return atom;
}

std::string Printed(const BasisAtom& atom) {
    std::ostringstream os;
    PrintBasisAtom(os, atom);
    return os.str();
}

TEST(LayerRecord, NamesOfCodesIncludingOutOfRange) {
    const char* const basis_names[] = {"",
                                       "PRIMITIVE",
                                       "BODY CENTERED",
                                       "A END CENTERED",
                                       "B END CENTERED",
                                       "C END CENTERED",
                                       "FACE CENTERED"};
    for (int code = 0; code < 7; ++code)
        EXPECT_STREQ(BasisTypeName(code), basis_names[code]) << code;
    EXPECT_STREQ(BasisTypeName(-1), "");
    EXPECT_STREQ(BasisTypeName(7), "");

    EXPECT_STREQ(LayerTypeName(0), "CRISTALLINE layer");
    EXPECT_STREQ(LayerTypeName(1), "POLYCRISTALLINE layer");
    EXPECT_STREQ(LayerTypeName(2), "AMORPHOUS layer");
    EXPECT_STREQ(LayerTypeName(5), "UNKNOWN layer");
    EXPECT_STREQ(LayerTypeName(-1), "UNKNOWN layer");
}

TEST(LayerRecord, BasisAtomLines) {
    // A pure site: no fractions and a single displacement energy.
    EXPECT_EQ(Printed(PureSite(3, 6, {0.25, 0.25, 0.25}, 15)),
              "    Atom 3 : FACE CENTERED(      0.25,      0.25,      0.25 ) 15 eV\n");

    // A mixed site: both elements with their percentages and both energies.
    BasisAtom mixed = PureSite(1, 1, {0.5, 0, 0}, 15);
    mixed.element2 = 2;
    mixed.fraction1 = 0.75;
    mixed.displacementEnergy2 = 20;
    EXPECT_EQ(Printed(mixed),
              "    Atom 1 (75%)/2 (25%) : PRIMITIVE(       0.5,         0,         0 ) 15/20 eV\n");

    // A basis type outside the name table prints no name.
    EXPECT_EQ(Printed(PureSite(2, 9, {0, 0, 0}, 12.5)),
              "    Atom 2 : (         0,         0,         0 ) 12.5 eV\n");
}

TEST(LayerRecord, DefaultLayerBlock) {
    std::ostringstream os;
    PrintLayer(os, LayerRecord{});
    EXPECT_EQ(os.str(),
              "\n==> CRISTALLINE layer ( 0 to 1e+09 ) A\n"
              "    LatticeParameter (     5.431,     5.431,     5.431 ) A\n"
              "    Angles           (        90,        90,        90 )\n"
              "    EDTFile          ' ' (old)\n"
              "\n"
              "\n");
}

TEST(LayerRecord, NamedLayerBlockWithBasisAtoms) {
    LayerRecord layer;
    layer.layerType = 5;
    layer.xMin = 100;
    layer.xMax = 2500.5;
    layer.latticeParameter = {3.567, 3.567, 3.567};
    layer.angles = {90, 90, 120};
    layer.edtFile = "EDT_C ";  // as the reader stores it, trailing blank included
    layer.edtCreate = 1;
    layer.basis.Add(PureSite(1, 6, {0, 0, 0}, 40));
    layer.basis.Add(PureSite(1, 6, {0.25, 0.25, 0.25}, 40));

    std::ostringstream os;
    PrintLayer(os, layer);
    EXPECT_EQ(os.str(),
              "\n==> UNKNOWN layer ( 100 to 2500.5 ) A\n"
              "    LatticeParameter (     3.567,     3.567,     3.567 ) A\n"
              "    Angles           (        90,        90,       120 )\n"
              "    EDTFile          ' EDT_C ' (new)\n"
              "\n"
              "    Atom 1 : FACE CENTERED(         0,         0,         0 ) 40 eV\n"
              "    Atom 1 : FACE CENTERED(      0.25,      0.25,      0.25 ) 40 eV\n"
              "\n");
}

// The parameter writer leaves a field width of 10 pending when a record block
// starts: the opening text of each printed form takes it as a whole.
TEST(LayerRecord, PendingWidthPadsTheOpeningTextOnly) {
    std::ostringstream os;
    os << std::setw(10) << std::internal << std::setprecision(4);
    PrintLayer(os, LayerRecord{});
    EXPECT_EQ(os.str().substr(0, 42), "     \n==> CRISTALLINE layer ( 0 to 1e+09 )");

    std::ostringstream line;
    line << std::setw(10) << std::internal << std::setprecision(4);
    PrintBasisAtom(line, PureSite(3, 2, {1.0 / 3, 0, -0.5}, 15));
    EXPECT_EQ(line.str(), "     Atom 3 : BODY CENTERED(    0.3333,         0, -     0.5 ) 15 eV\n");
}

TEST(LayerRecord, ResetRestoresDefaultsAndCopiesOwnTheirBasis) {
    LayerRecord layer;
    layer.latticeParameter = {1, 2, 3};
    layer.angles = {60, 70, 80};
    layer.layerType = 2;
    layer.xMin = 10;
    layer.xMax = 20;
    layer.edtFile = "name ";
    layer.edtCreate = 1;
    layer.basis.Add(PureSite(1, 1, {0, 0, 0}, 15));

    const LayerRecord copy = layer;
    layer.Reset();

    EXPECT_EQ(layer.latticeParameter, Vector3(5.431, 5.431, 5.431));
    EXPECT_EQ(layer.angles, Vector3(90, 90, 90));
    EXPECT_EQ(layer.layerType, 0);
    EXPECT_EQ(layer.xMin, 0.0);
    EXPECT_EQ(layer.xMax, 1e9);
    EXPECT_EQ(layer.edtFile, "");
    EXPECT_EQ(layer.edtCreate, 0);
    EXPECT_EQ(layer.basis.Count(), 0);

    ASSERT_EQ(copy.basis.Count(), 1);
    EXPECT_EQ(copy.basis.begin()->element1, 1);
    EXPECT_EQ(copy.layerType, 2);
}

}  // namespace
}  // namespace quarnix
