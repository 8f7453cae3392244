#pragma once
// The record of one target layer as the input file describes it, and the
// record of one atom of its crystal basis.
//
// The keyword reader fills a current LayerRecord and closes it with NextLayer;
// the closed records form the run's LayerList in input order.  The target
// assembly builds one crystal from each record, and the cascade reads the
// type, depth range and displacement energies of the layer a particle is in.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

/// Centring of the lattice a basis atom belongs to: the extra lattice points
/// added to every cell.  Any other code gives only the primitive point.
enum class BasisType : std::int32_t {
    Primitive = 1,     ///< none
    BodyCentered = 2,  ///< (1/2, 1/2, 1/2)
    AEndCentered = 3,  ///< (1/2, 1/2, 0)
    BEndCentered = 4,  ///< (0, 1/2, 1/2)
    CEndCentered = 5,  ///< (1/2, 0, 1/2)
    FaceCentered = 6,  ///< (1/2, 1/2, 0), (0, 1/2, 1/2), (1/2, 0, 1/2)
};

/// Printed names of the basis types, indexed by code, in fixed 15-character
/// slots; slot 0 is empty.
inline constexpr int kBasisTypeNameSlots = 7;
inline constexpr char kBasisTypeNames[kBasisTypeNameSlots][15] = {
    "",
    "PRIMITIVE",
    "BODY CENTERED",
    "A END CENTERED",
    "B END CENTERED",
    "C END CENTERED",
    "FACE CENTERED",
};

/// The printed name of a basis-type code; a code outside the name table
/// (the input file may give any integer) prints as an empty name.
const char* BasisTypeName(std::int32_t code);

/// Structure of a layer.  The target assembly builds a crystal for every
/// layer whatever its type; only the cascade reads the type.
enum class LayerType : std::int32_t {
    Crystalline = 0,
    Polycrystalline = 1,
    Amorphous = 2,
};

/// The printed name of a layer-type code ("UNKNOWN layer" for any other code).
const char* LayerTypeName(std::int32_t code);

/// One atom of a lattice point group.  A site may hold either of two elements
/// (a random alloy); a pure site has element2 == element1 and fraction1 == 1.
struct BasisAtom {
    Vector3 position;                  ///< fractional coordinates, units of a, b, c
    std::int32_t element1 = 0;         ///< index into the AtomList, 1-based
    std::int32_t element2 = 0;         ///< the other element the site may hold
    double fraction1 = 1.0;            ///< probability that the site holds element1
    std::int32_t basisType = 0;        ///< BasisType code (raw: any integer is kept)
    double displacementEnergy1 = 0.0;  ///< eV, for element1
    double displacementEnergy2 = 0.0;  ///< eV, for element2
};
static_assert(std::is_trivially_copyable_v<BasisAtom>);

/// One layer of the target.  Copies are deep: a copy owns its basis atoms.
struct LayerRecord {
    /// Longest EDT file name the input may give, characters.
    static constexpr std::size_t kMaxEdtFileLength = 255;

    Vector3 latticeParameter{5.431, 5.431, 5.431};  ///< cell edges a, b, c, Å
    Vector3 angles{90.0, 90.0, 90.0};               ///< α (b,c), β (a,c), γ (a,b), degrees
    std::int32_t layerType = 0;                     ///< LayerType code
    double xMin = 0.0;                              ///< depth of the front surface, Å
    double xMax = 1e9;                              ///< depth of the back surface, Å
    std::string edtFile;         ///< 3D electron-density table name; empty: not named yet
    std::int32_t edtCreate = 0;  ///< non-zero: build the table even if a file exists
    /// Mean path through one grain of a polycrystalline layer, Å; 0 keeps one
    /// grain per ion for as long as it stays in the layer.
    double grainSize = 0.0;
    List<BasisAtom> basis;       ///< the atoms of one lattice point group, input order

    /// Restores every field to its default and empties the basis list.
    void Reset();
};

/// Writes the layer block: a header line with type and depth range, the
/// lattice, angles and EDT lines, an empty line, one line per basis atom and
/// an empty line.  Numbers use the stream's current format.
void PrintLayer(std::ostream& os, const LayerRecord& layer);

/// Writes one basis atom as one line, in the stream's current number format.
void PrintBasisAtom(std::ostream& os, const BasisAtom& atom);

}  // namespace quarnix
