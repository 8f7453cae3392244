// quarnix-random-stopping: the electronic stopping the engine's random
// (amorphous) medium gives an ion, split into its non-local and local parts,
// against a reference table of stopping powers in silicon, and in SiO2 for
// information.
//
//   quarnix-random-stopping DENSITY_DIR REFERENCE_CSV
//
// DENSITY_DIR holds the free-atom densities (N14.den, N08.den);
// REFERENCE_CSV has rows "ion,Z1,mass_u,energy_keV,stopping_eV_per_nm,kind".
// The stopping uses the default models (row "Our", ZBL ionization, RS0 1.85);
// the factor column is what a run scales both parts by in silicon.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cascade/AtomRecord.h"
#include "tables/Inel.h"
#include "tables/STP.h"
#include "target/LayerStack.h"
#include "target/RandomStopping.h"
#include "target/StoppingNormalization.h"
#include "util/Error.h"

using namespace quarnix;
namespace fs = std::filesystem;

namespace {

BasisAtom Site(int element, const Vector3& position) {
    BasisAtom atom;
    atom.position = position;
    atom.element1 = atom.element2 = element;
    atom.fraction1 = 1.0;
    atom.basisType = static_cast<std::int32_t>(BasisType::FaceCentered);
    atom.displacementEnergy1 = atom.displacementEnergy2 = 15.0;
    return atom;
}

/// Diamond silicon (5.431 Å) and ideal β-cristobalite SiO2 (Fd-3m, 7.16 Å:
/// Si on the diamond sites, O half-way along every Si-Si bond).
List<LayerRecord> Layers() {
    List<LayerRecord> layers;
    LayerRecord si;
    si.Reset();
    si.basis.Add(Site(2, {0.0, 0.0, 0.0}));
    si.basis.Add(Site(2, {0.25, 0.25, 0.25}));
    si.edtFile = "EDT_Si_random";
    layers.Add(si);
    LayerRecord oxide;
    oxide.Reset();
    oxide.latticeParameter = {7.16, 7.16, 7.16};
    oxide.basis.Add(Site(2, {0.0, 0.0, 0.0}));
    oxide.basis.Add(Site(2, {0.25, 0.25, 0.25}));
    for (const Vector3& o : {Vector3{0.125, 0.125, 0.125}, Vector3{0.125, -0.125, -0.125},
                             Vector3{-0.125, 0.125, -0.125}, Vector3{-0.125, -0.125, 0.125}})
        oxide.basis.Add(Site(3, o));
    oxide.edtFile = "EDT_SiO2_random";
    layers.Add(oxide);
    return layers;
}

struct Row {
    std::string ion;
    int Z1;
    double mass, energy_keV, srim_eV_per_nm;
    std::string kind;
};

std::vector<Row> ReadReference(const std::string& path) {
    std::ifstream file(path);
    if (!file) Fatal(ExitStatus::CannotOpen, "# Error: cannot read " + path + "\n");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("ion,", 0) == 0) continue;
        std::istringstream in(line);
        Row row;
        std::string field;
        std::getline(in, row.ion, ',');
        std::getline(in, field, ',');
        row.Z1 = std::stoi(field);
        std::getline(in, field, ',');
        row.mass = std::stod(field);
        std::getline(in, field, ',');
        row.energy_keV = std::stod(field);
        std::getline(in, field, ',');
        row.srim_eV_per_nm = std::stod(field);
        std::getline(in, row.kind);
        rows.push_back(row);
    }
    return rows;
}

int Run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quarnix-random-stopping DENSITY_DIR REFERENCE_CSV\n";
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("quarnix-random-stopping-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const char* name : {"N14.den", "N08.den"}) fs::copy_file(fs::path(argv[1]) / name, work / name);
    const std::string prefix = work.string() + "/";
    ::setenv("EDTDIR", prefix.c_str(), 1);

    List<AtomRecord> atoms;
    atoms.Add(AtomRecord("B", 11.0, 5, 519.0));  // the ion slot; its tables are not used here
    atoms.Add(AtomRecord("Si", 28.086, 14, 519.0));
    atoms.Add(AtomRecord("O", 15.999, 8, 519.0));
    LayerStack stack;
    stack.blockFactor = 1.5;
    stack.interactionRadius = 2.7155;
    stack.defaultFreePath = 0.1;
    stack.simultaneousDistance = 0.5;
    List<LayerRecord> layers = Layers();
    std::ostringstream quiet;
    BuildTarget(stack, layers, atoms, Matrix3{}, true, false, quiet, quiet);
    const Crystal& si = *stack.CrystalList.begin();
    const Crystal& oxide = *std::next(stack.CrystalList.begin());

    const double si_density = 8.0 / (5.431 * 5.431 * 5.431);
    const double oxide_cell = 7.16 * 7.16 * 7.16;
    const std::vector<MediumElement> si_medium{{14.0, si_density}};
    const std::vector<MediumElement> oxide_medium{{14.0, 8.0 / oxide_cell}, {8.0, 16.0 / oxide_cell}};

    STP stopping;
    stopping.Bind(prefix, 2, 0, quiet);
    stopping.SetCurrentLayer(0, 1.85);
    Inel local;
    // The factor a run applies in silicon (without the nuclear tables, so
    // with legs of one free path).
    STP scaled;
    scaled.Bind(prefix, 2, 0, quiet);
    scaled.SetCurrentLayer(0, 1.85);
    StoppingNormalization normalization;
    normalization.Configure({{si.Edt.get(), si_medium}}, local, {}, {}, quiet);
    scaled.SetScale(&normalization);

    std::printf("# Random stopping in diamond Si (and beta-cristobalite SiO2), eV/nm; dev = total/reference - 1\n");
    std::printf("# factor: what a run multiplies both parts by in silicon to give the measured random stopping,\n"
                "#   here with straight legs of one free path; a run lays the legs out with the nuclear\n"
                "#   tables, which moves the factor of heavy ions by a few per cent\n");
    std::printf("# ion  E_keV  kind          nonlocal    local    total  reference   dev%%  local%%  factor | SiO2 nonlocal  local  total\n");
    for (const Row& row : ReadReference(argv[2])) {
        const double energy = row.energy_keV * 1000.0;
        const RandomStoppingParts s =
            RandomStopping(*si.Edt, si_medium, row.Z1, row.mass, energy, stopping, local);
        const RandomStoppingParts o =
            RandomStopping(*oxide.Edt, oxide_medium, row.Z1, row.mass, energy, stopping, local);
        const double factor = normalization.At(scaled, row.Z1, std::sqrt(energy * 4.0028650643040303e-05 / row.mass));
        std::printf("%-4s %6.0f  %-12s %9.2f %8.2f %8.2f %9.2f %+7.1f %6.1f %7.3f | %9.2f %8.2f %8.2f\n",
                    row.ion.c_str(), row.energy_keV, row.kind.c_str(), 10 * s.non_local_eV_per_A,
                    10 * s.local_eV_per_A, 10 * s.Total(), row.srim_eV_per_nm,
                    100.0 * (10 * s.Total() / row.srim_eV_per_nm - 1.0),
                    100.0 * s.local_eV_per_A / s.Total(), factor, 10 * o.non_local_eV_per_A,
                    10 * o.local_eV_per_A, 10 * o.Total());
    }
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const FatalError& e) {
        std::cerr << e.message();
        return e.code();
    }
}
