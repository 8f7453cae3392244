// quarnix-firsov-stopping: Firsov's electron-exchange stopping of ions in
// amorphous silicon at low speed, with the LDA densities of the free atoms,
// for three ways of sharing the electrons between the exchange and the
// electron gas, against a reference table of stopping powers.
//
//   quarnix-firsov-stopping REFERENCE_CSV
//
// For every ion of the table, at its lowest tabulated ("table") energy, it
// prints the stopping per unit speed (eV/nm per a.u.) of
//   all-all   all electrons of both atoms take part in the exchange,
//   all-core  all electrons of the ion and the core electrons of silicon (its
//             3s and 3p electrons belong to the electron gas),
//   core-core the core electrons of both,
// each over all impact parameters ("space") and over the disc and legs of the
// engine's random medium ("medium"), and the reference stopping divided by
// the speed.  The core of an atom is every shell below its outermost one,
// except an open d or f shell.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "atom/AtomSolver.h"
#include "atom/DensityTable.h"
#include "tables/FirsovFlux.h"

using namespace quarnix;

namespace {

/// The atom with its density cut down to the core shells.
atom::AtomResult CoreOf(const atom::AtomResult& full) {
    atom::AtomResult core = full;
    int outermost = 0;
    for (const atom::OrbitalLevel& level : full.levels) outermost = std::max(outermost, level.shell.n);
    std::fill(core.density.begin(), core.density.end(), 0.0);
    for (std::size_t l = 0; l < full.levels.size(); ++l) {
        const atom::Shell& shell = full.levels[l].shell;
        const bool open_d = shell.l == 2 && shell.n == outermost - 1 && shell.occupation < 10.0;
        const bool open_f = shell.l == 3 && shell.n == outermost - 2 && shell.occupation < 14.0;
        if (shell.n == outermost || open_d || open_f) continue;
        for (std::size_t i = 0; i < core.density.size(); ++i) core.density[i] += full.level_density[l][i];
    }
    return core;
}

SphericalDensity Of(const atom::AtomResult& atom) {
    return [&atom](double r) { return atom::DensityAt(atom, r); };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarnix-firsov-stopping REFERENCE_CSV\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    // The lowest "table" row of every ion.
    struct Row { int z; double mass, energy_keV, stopping; };
    std::map<std::string, Row> first;
    std::vector<std::string> order;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("ion,", 0) == 0) continue;
        std::istringstream in(line);
        std::string ion, z, mass, energy, stopping, kind;
        std::getline(in, ion, ',');
        std::getline(in, z, ',');
        std::getline(in, mass, ',');
        std::getline(in, energy, ',');
        std::getline(in, stopping, ',');
        std::getline(in, kind);
        if (kind != "table" || first.count(ion) != 0) continue;
        first[ion] = {std::stoi(z), std::stod(mass), std::stod(energy), std::stod(stopping)};
        order.push_back(ion);
    }

    const double a0_A = atom::kBohrRadius_A;
    const double atoms_per_A3 = 8.0 / (5.431 * 5.431 * 5.431);  // diamond Si, as the medium uses
    const double N = atoms_per_A3 * a0_A * a0_A * a0_A;
    const double free_path = std::cbrt(1.0 / atoms_per_A3) / a0_A;
    const double disc = std::sqrt(1.0 / (3.141592653589793 * atoms_per_A3 * free_path * a0_A)) / a0_A;
    const double to_eV_per_nm = 27.211386245988 / (0.1 * a0_A);
    const double far = 1e9;

    const atom::AtomResult si = atom::SolveAtom(14);
    const atom::AtomResult si_core = CoreOf(si);
    std::printf("# Firsov exchange stopping in Si per unit speed, eV/nm per a.u.: space | medium\n");
    std::printf("# ion  E_keV   v_au   all-all        all-core       core-core      reference\n");
    for (const std::string& ion : order) {
        const Row& row = first[ion];
        const double v = std::sqrt(row.energy_keV * 1000.0 * 4.0028650643040303e-05 / row.mass);
        const atom::AtomResult projectile = atom::SolveAtom(row.z);
        const atom::AtomResult projectile_core = CoreOf(projectile);
        const double z = row.z;
        auto both = [&](const atom::AtomResult& a, const atom::AtomResult& b, double& space, double& medium) {
            space = to_eV_per_nm * FirsovStoppingPerSpeed(Of(a), z, Of(b), 14.0, N, far, far);
            medium = to_eV_per_nm * FirsovStoppingPerSpeed(Of(a), z, Of(b), 14.0, N, disc, free_path);
        };
        double s[6];
        both(projectile, si, s[0], s[1]);
        both(projectile, si_core, s[2], s[3]);
        both(projectile_core, si_core, s[4], s[5]);
        std::printf("%-4s %6.0f %6.3f  %5.0f | %5.0f   %5.0f | %5.0f   %5.0f | %5.0f   %6.0f\n", ion.c_str(),
                    row.energy_keV, v, s[0], s[1], s[2], s[3], s[4], s[5], row.stopping / v);
    }
    return 0;
}
