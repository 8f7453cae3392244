#pragma once
// A small run for the collision-engine tests: boron and silicon, synthetic
// nuclear tables with chosen outcomes, output captured.

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../TestHelpers.h"
#include "driver/Simulation.h"
#include "tables/TBL.h"
#include "tables/TC.h"

namespace quarnix::test {

/// The seven table values of a pair at grid energy E and impact parameter p.
using PairOutcome = std::function<CollisionValues(double E, double p)>;

/// Writes the binary table file of the pair (Zi, Zj) into `dir` with the
/// values `outcome` gives on the grid, and its key for `projectile` and
/// `target` (their atomic numbers Zi and Zj).
inline void WriteSyntheticTable(const std::filesystem::path& dir, const AtomRecord& projectile,
                                const AtomRecord& target, const SpecificPotentialTable& potentials,
                                const PairOutcome& outcome) {
    std::string name = TBL::FileName(projectile.Z, target.Z, potentials);
    name.replace(name.size() - 3, 3, "lit");
    std::vector<double> table(kPairTableValues);
    for (int iE = 0; iE < kEnergyCount; ++iE) {
        for (int ip = 0; ip < kImpactCount; ++ip) {
            const CollisionValues v = outcome(EnergyGrid[static_cast<std::size_t>(iE)],
                                              ImpactGrid[static_cast<std::size_t>(ip)]);
            for (int k = 0; k < kValueCount; ++k)
                table[(static_cast<std::size_t>(iE) * kImpactCount + static_cast<std::size_t>(ip)) *
                          kValueCount +
                      static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(k)];
        }
    }
    std::array<char, kTableHeaderBytes> header{};
    std::snprintf(header.data(), header.size(), "nE=%2d,n_S=%2d,nV=%1d", kEnergyCount, kImpactCount,
                  kValueCount);
    std::FILE* file = std::fopen((dir / name).c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), file);
    std::fwrite(table.data(), sizeof(double), table.size(), file);
    std::fclose(file);
    WriteKeyFor(dir / name, TBL::TableKeyOf(projectile, target, potentials, dir.string() + "/"));
}

/// Outcome used by most tests: x1 = −0.1 Å, x2 = 0.3 Å, cos θ2 = 0.6, the
/// projectile keeps 80 % and the atom receives `transfer` of the energy.
inline PairOutcome LinearOutcome(double transfer = 0.2) {
    return [transfer](double E, double) {
        return CollisionValues{-0.1, 0.3, 0.6, (1.0 - transfer) * E, transfer * E, 0.0, 0.0};
    };
}

/// Atom 1 boron, atom 2 silicon, atom 3 germanium (an alternative occupant);
/// a one-atom basis with displacement energies 15 eV (native) and 10 eV
/// (alternative); engine: interaction radius 2.5 Å, forward floor
/// 0.1 + ε Å, threshold 5 eV, window SD2 0.5 Å.
struct EngineRun {
    std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
    std::ostringstream out, err;
    TempDir dir;

    EngineRun() {
        Simulation& s = *sim;
        s.SetDefaults();
        s.AtomList.Add(AtomRecord("B", 11.009, 5, 1480.0));
        s.AtomList.Add(AtomRecord("Si", 28.086, 14, 645.0));
        s.AtomList.Add(AtomRecord("Ge", 72.63, 32, 374.0));
        s.RedirectOutput(out, err);
        s.Damage.SetOutputDirectory(dir.path().string());
        BasisAtom basis;
        basis.element1 = 2;
        basis.element2 = 3;
        basis.displacementEnergy1 = 15.0;
        basis.displacementEnergy2 = 10.0;
        s.CurrentLayer.basis.Add(basis);
        s.Engine.Init(s, {5.431, 5.431, 5.431}, 2.5, 0.1, 5.0, 0.5, 300.0);
    }

    /// Writes synthetic tables for the given (i, j) atom-index pairs and loads them.
    void Tables(const std::vector<std::pair<int, int>>& pairs, const PairOutcome& outcome) {
        for (const auto& [i, j] : pairs)
            WriteSyntheticTable(dir.path(), Atom(i), Atom(j), sim->SpecificPotential, outcome);
        sim->Tables.LoadAll(sim->AtomList, sim->SpecificPotential, dir.path().string() + "/", err);
    }

    /// Atom `index` (1-based) of the run.
    const AtomRecord& Atom(int index) const {
        int position = 1;
        for (const AtomRecord& atom : sim->AtomList)
            if (position++ == index) return atom;
        return *sim->AtomList.First();
    }

    /// A moving particle of atom `atom` at the origin of its cell, absolute
    /// position `abs`, direction +x, energy `energy`.
    static Particle Mover(int atom, const Vector3& abs, double energy,
                          ParticleStatus status = ParticleStatus::Projectile) {
        Particle p;
        p.site = Site(atom, 0, 0.0, 0.0, 0.0, 0, 1.0);
        p.Abs = abs;
        p.Org = abs;
        p.Dir = kUnitX;
        p.Energy = energy;
        p.status = status;
        return p;
    }

    /// A lattice-atom candidate of atom `atom` at `position` (relative to
    /// the cell, no thermal displacement) on a site whose native atom is `native`.
    static Particle Candidate(int atom, const Vector3& position, int native = 2) {
        Particle c;
        c.site = Site(native, 0, position.x, position.y, position.z, 3, 1.0);
        c.site.occupant = static_cast<std::uint8_t>(atom);
        c.Org = position;
        return c;
    }
};

}  // namespace quarnix::test
