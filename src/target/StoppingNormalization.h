#pragma once
// The electronic stopping of an ion scaled to its measured random stopping.
//
// The stopping models give the loss of an ion as it depends on where it is:
// the friction of the valence electrons at the local density of the
// three-dimensional table (non-local part) and the loss in each close
// collision (local part).  What they give on average over a random path
// through a layer, the random stopping, is for heavy ions far from what is
// measured (+50 % for arsenic, +80 % for antimony in silicon), because the
// effective-charge theory and the collision loss both overstate the
// coupling of slow heavy ions to the target's electrons.  The random stopping
// itself is a measured quantity of the ion and the material.
//
// For an ion and layer that a measured curve covers (every element of the
// layer), both parts are multiplied by one factor per speed,
//
//     κ(v) = S_measured(v) / S_model(v),
//
// S_model being the random average of the engine's own loss in that layer:
// the non-local stopping averaged over the layer's cell and the local loss
// of partners met at impact parameters spread uniformly over the disc of
// the random medium, with the legs the collision step uses.  The random
// stopping of the engine then equals the measured one, and the model keeps
// deciding how it is shared out in space: a channelled ion, in low density
// and far from the atoms, still loses less than a random one in the same
// proportion as before.  Layers and ions without a curve keep the model's
// values, and the run says so.
//
// κ is computed when the stopping table of the ion and layer is first built
// in a dose step, at the speeds of the measured points, and interpolated
// linearly in ln v between them (held at the ends).  The cached table files
// keep the model's values.

#include <array>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tables/STP.h"
#include "target/RandomStopping.h"

namespace quarnix {

class EDT;
class Inel;

class StoppingNormalization final : public StoppingScale {
public:
    /// What the average of one layer needs: its density table (null: the
    /// layer has no non-local loss) and its elements with their densities.
    struct Layer {
        const EDT* density = nullptr;
        std::vector<MediumElement> elements;
    };
    /// The ion for an atomic number: its atom index (0 when the run has
    /// none) and mass in amu.
    struct Ion {
        int atom_index = 0;
        double mass_amu = 0.0;
    };
    /// The collision (see `CollisionOffset`) of projectile atom
    /// `projectile_index` with a partner.
    using Offset = std::function<CollisionGeometry(int projectile_index, const MediumElement& partner,
                                                   double energy_eV, double p)>;

    StoppingNormalization();

    /// Sets what the factors are computed from and forgets the factors
    /// computed so far.  `local` is the run's local-loss store, `ions` maps
    /// an atomic number to its ion, `offset` may be empty (legs of one free
    /// path), `log` receives one line per ion and layer left unscaled.
    void Configure(std::vector<Layer> layers, Inel& local, std::function<Ion(int Z)> ions,
                   Offset offset, std::ostream& log);
    /// Forgets the configuration: every factor is 1.
    void Disable();

    /// The factor of ion `Z1` at speed `v` (a.u.) in the store's current
    /// layer, computing it first if needed.
    double At(STP& store, double Z1, double v) {
        const int Z = static_cast<int>(Z1);
        if (!enabled_ || Z < 0 || Z >= STP::kAtomicNumbers) return 1.0;
        const Curve& curve = curves_[Slot(Z, store.CurrentLayer())];
        if (curve.computed && !curve.computing && curve.rs0 == store.CurrentRS0()) {
            if (!curve.active) return 1.0;
            return Interpolate(curve, v);
        }
        return FactorSlow(store, Z, Z1, v);
    }

    /// What was decided for one ion and layer (the run record lists them).
    struct Report {
        bool scaled = false;
        double factor_min = 1.0;  ///< over the measured speeds
        double factor_max = 1.0;
        std::string reason;       ///< why not, when not scaled
    };
    /// Every ion and layer decided so far, by (atomic number, layer index).
    const std::map<std::pair<int, int>, Report>& Reports() const { return reports_; }

    // StoppingScale
    void TableBuilt(STP& store, int Z, double Z1, double* table) override;
    double Factor(STP& store, int, double Z1, double v) override { return At(store, Z1, v); }

private:
    /// κ on the speeds of the table columns, v_j = 0.002·j a.u., and at the
    /// measured speeds (for speeds beyond the columns).
    struct Curve {
        bool computed = false;
        bool computing = false;
        bool active = false;
        double rs0 = -1.0;
        std::vector<double> kappa;
        std::vector<double> speeds;   ///< the measured speeds, ascending, a.u.
        std::vector<double> factors;  ///< κ at each of them
    };

    static std::size_t Slot(int Z, int layer) {
        return static_cast<std::size_t>(Z * kMaxLayerSlots + layer);
    }
    static double Interpolate(const Curve& curve, double v);
    /// κ at speed `v` from its values at the measured speeds (the columns'
    /// values, and those beyond the columns).
    static double MeasuredFactor(const Curve& curve, double v);
    /// Multiplies every row of a stopping table by κ of its columns.
    static void ScaleTable(const Curve& curve, double* table);
    double FactorSlow(STP& store, int Z, double Z1, double v);
    /// Forms the curve of ion Z in the store's current layer and scales the
    /// ion's table of that layer.
    void Compute(STP& store, int Z, double Z1);
    /// The layer's `CellRadii` at 64 points per axis, formed once.
    const std::vector<double>& Radii(int layer);

    bool enabled_ = false;
    std::vector<Layer> layers_;
    std::vector<std::vector<double>> radii_;
    Inel* local_ = nullptr;
    std::function<Ion(int)> ions_;
    Offset offset_;
    std::ostream* log_;
    std::array<Curve, static_cast<std::size_t>(STP::kAtomicNumbers) * kMaxLayerSlots> curves_;
    std::map<std::pair<int, int>, Report> reports_;
};

}  // namespace quarnix
