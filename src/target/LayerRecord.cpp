#include "target/LayerRecord.h"

#include <ostream>

namespace quarnix {

const char* BasisTypeName(std::int32_t code) {
    if (code < 0 || code >= kBasisTypeNameSlots) return kBasisTypeNames[0];
    return kBasisTypeNames[code];
}

const char* LayerTypeName(std::int32_t code) {
    switch (static_cast<LayerType>(code)) {
        case LayerType::Crystalline: return "CRISTALLINE layer";
        case LayerType::Polycrystalline: return "POLYCRISTALLINE layer";
        case LayerType::Amorphous: return "AMORPHOUS layer";
    }
    return "UNKNOWN layer";
}

void LayerRecord::Reset() {
    latticeParameter = {5.431, 5.431, 5.431};
    angles = {90.0, 90.0, 90.0};
    layerType = static_cast<std::int32_t>(LayerType::Crystalline);
    xMin = 0.0;
    xMax = 1e9;
    edtFile.clear();
    edtCreate = 0;
    grainSize = 0.0;
    basis.Clear();
}

void PrintLayer(std::ostream& os, const LayerRecord& layer) {
    // The opening line break and arrow go out as one text: the parameter
    // writer leaves a field width pending, and it pads this text as a whole.
    os << "\n==> " << LayerTypeName(layer.layerType) << " ( " << layer.xMin << " to " << layer.xMax
       << " ) A" << '\n';
    os << "    LatticeParameter " << layer.latticeParameter << " A" << '\n';
    os << "    Angles           " << layer.angles << '\n';
    os << "    EDTFile          ' " << layer.edtFile << "'"
       << (layer.edtCreate != 0 ? " (new)" : " (old)") << '\n';
    if (layer.layerType == static_cast<std::int32_t>(LayerType::Polycrystalline) &&
        layer.grainSize > 0.0)
        os << "    GrainSize        " << layer.grainSize << " A" << '\n';
    os << '\n';
    for (const BasisAtom& atom : layer.basis) PrintBasisAtom(os, atom);
    os << '\n';
}

void PrintBasisAtom(std::ostream& os, const BasisAtom& atom) {
    const bool mixed = atom.fraction1 != 1.0;
    os << "    Atom " << atom.element1;
    if (mixed) {
        os << " (" << atom.fraction1 * 100.0 << "%)/" << atom.element2 << " ("
           << (1.0 - atom.fraction1) * 100.0 << "%) : ";
    } else {
        os << " : ";
    }
    os << BasisTypeName(atom.basisType) << atom.position << " " << atom.displacementEnergy1;
    if (mixed) os << "/" << atom.displacementEnergy2;
    os << " eV" << '\n';
}

}  // namespace quarnix
