#include "target/LayerStack.h"

#include <cstdio>
#include <memory>
#include <numeric>
#include <ostream>

#include "target/DensityTableKey.h"

namespace quarnix {

namespace {

/// The symbol of atom `index` (1-based) of `atoms`; "" outside the list.
std::string SymbolOf(const List<AtomRecord>& atoms, int index) {
    int position = 1;
    for (const AtomRecord& atom : atoms) {
        if (position++ == index) return atom.Symbol();
    }
    return "";
}

BasisAtom DiamondSite(int element, const Vector3& position) {
    BasisAtom atom;
    atom.position = position;
    atom.element1 = element;
    atom.element2 = element;
    atom.fraction1 = 1.0;
    atom.basisType = static_cast<std::int32_t>(BasisType::FaceCentered);
    atom.displacementEnergy1 = 15.0;
    atom.displacementEnergy2 = 15.0;
    return atom;
}

void PrintCellLines(std::ostream& out, const Crystal& crystal) {
    out << "    Cell volume        = " << crystal.CellVolume << " A^3\n";
    out << "    Mean atomic radius = " << crystal.MeanAtomicRadius() << " A\n";
    out << "    Theorical density  = " << crystal.TheoreticalDensity << " at/cm^3\n";
    out << '\n';
}

}  // namespace

ElementCounts CountElements(const LayerRecord& layer) {
    ElementCounts counts{};
    auto count = [&counts](std::int32_t element) {
        if (element >= 0 && element < static_cast<std::int32_t>(counts.size()))
            ++counts[static_cast<std::size_t>(element)];
    };
    for (const BasisAtom& atom : layer.basis) {
        count(atom.element1);
        count(atom.element2);
    }
    return counts;
}

std::string AutoEdtName(const ElementCounts& counts, const List<AtomRecord>& atoms) {
    int divisor = 0;  // gcd(0, x) = x; a zero count leaves it unchanged
    for (std::size_t i = 1; i < counts.size(); ++i) divisor = std::gcd(divisor, counts[i]);

    std::string name = "EDT_";
    for (std::size_t i = 1; i < counts.size(); ++i) {
        if (counts[i] < 1) continue;
        name += SymbolOf(atoms, static_cast<int>(i));
        const int ratio = counts[i] / divisor;
        if (ratio >= 2 && ratio <= 9) {
            name += static_cast<char>('0' + ratio);
        } else if (ratio > 9) {
            name += std::to_string(ratio);
        }
    }
    return name;
}

LayerRecord DefaultLayer(int element) {
    LayerRecord layer;
    layer.Reset();
    layer.basis.Add(DiamondSite(element, {0.0, 0.0, 0.0}));
    layer.basis.Add(DiamondSite(element, {0.25, 0.25, 0.25}));
    return layer;
}

void BuildTarget(LayerStack& stack, List<LayerRecord>& layers, const List<AtomRecord>& atoms,
                 const Matrix3& target_frame, bool load_tables, bool verbose, std::ostream& out,
                 std::ostream& err) {
    // The ion is atom 1, so the default diamond layer is made of the first
    // target atom when there is one.
    if (layers.Count() == 0) layers.Add(DefaultLayer(atoms.Count() >= 2 ? 2 : 1));

    stack.frontSurface = 1e10;
    stack.backSurface = -1e10;

    int number = 0;
    for (LayerRecord& layer : layers) {
        ++number;
        Crystal crystal(stack.blockFactor, stack.interactionRadius, stack.defaultFreePath,
                        stack.simultaneousDistance);
        if (layer.xMin < stack.frontSurface) stack.frontSurface = layer.xMin;
        if (layer.xMax > stack.backSurface) stack.backSurface = layer.xMax;

        for (const BasisAtom& atom : layer.basis)
            crystal.MakeIt1(atom.position, atom.basisType, atom.element1, atom.element2,
                            atom.fraction1);
        crystal.BuildCell(layer.latticeParameter, layer.angles);
        crystal.Medium = RandomMedium(layer, crystal.TheoreticalDensity);

        char xmol_name[32];
        std::snprintf(xmol_name, sizeof xmol_name, "Layer_%02d.xyz", number);
        if (verbose) {
            PrintLayer(out, layer);
            PrintCellLines(out, crystal);
            crystal.ShowToXMol(xmol_name, atoms, target_frame);
        }

        for (const BasisAtom& atom : layer.basis) crystal.MakeNeighbors(atom.position);
        crystal.SetParameters(stack.blockFactor, stack.interactionRadius, layer.latticeParameter,
                              stack.defaultFreePath, stack.simultaneousDistance);

        // Name the electron-density table; the name is kept in the layer for
        // the cascade, which copies layer records.  A given name still
        // carries the blank the keyword reader leaves after every word.
        const ElementCounts counts = CountElements(layer);
        if (layer.edtFile.empty()) {
            layer.edtFile = AutoEdtName(counts, atoms);
        } else if (layer.edtFile.back() == ' ') {
            layer.edtFile.pop_back();
        }

        PrepareElectronDensity(crystal, layer, number, atoms, counts, load_tables,
                               ElectronDensityDirectory(), err);

        stack.CrystalList.Add(crystal);
    }

    if (verbose) {
        out << "    Front surface at " << stack.frontSurface << " A\n";
        out << "    Back surface at " << stack.backSurface << " A\n";
        out << '\n';
    }
}

void PrepareElectronDensity(Crystal& crystal, const LayerRecord& layer, int /*layer_number*/,
                            const List<AtomRecord>& atoms, const ElementCounts& counts,
                            bool load_tables, const std::string& edt_directory,
                            std::ostream& err) {
    RadialTableSet& radial = RadialTables();
    // The crystal's copies share one table; a crystal without one reads a
    // uniform floor density.
    auto table = std::make_shared<EDT>();

    // The radial densities of the layer's elements, by atom index.
    auto read_radial_tables = [&] {
        for (std::size_t i = 1; i < counts.size(); ++i) {
            if (counts[i] < 1) continue;
            int Z = 0;
            int position = 1;
            for (const AtomRecord& atom : atoms) {
                if (position++ == static_cast<int>(i)) Z = atom.Z;
            }
            char name[16];
            std::snprintf(name, sizeof name, "N%02i.den", Z);
            err << "# Reading (" << name << ") ";
            radial[i].ReadAtom(edt_directory, Z, err);
        }
    };

    // A table under the automatic name is a cache of the superposition: it
    // is read only when its key file says it was made from this cell, these
    // atoms and these radial densities, and its content matches.  A table the
    // input names otherwise is the user's and is read as it is.
    const bool cached = layer.edtFile == AutoEdtName(counts, atoms);
    const std::string binary_path = edt_directory + layer.edtFile + ".lit";
    const TableKey key = cached ? DensityTableKey(layer, atoms, counts, edt_directory) : TableKey("");
    auto create = [&](const char* announce) {
        read_radial_tables();
        err << announce << layer.edtFile << '\n';
        table->CreateIADS(crystal, edt_directory, layer.edtFile, radial, err);
        if (cached) WriteDensityTableKey(*table, binary_path, key);
    };

    if (layer.edtCreate != 0) {
        create("# Creating IADS in ");
    } else if (load_tables) {
        if (table->ReadTable3D(edt_directory, layer.edtFile, 1, err) == 1) {
            create("# Creating Isolate Atom Density Superposition in ");
        } else if (cached) {
            const std::string problem = DensityTableProblem(*table, binary_path, key);
            if (!problem.empty()) {
                LogRecomputing(err, binary_path, problem);
                table = std::make_shared<EDT>();
                create("# Creating Isolate Atom Density Superposition in ");
            }
        }
    }
    crystal.Edt = std::move(table);
}

}  // namespace quarnix
