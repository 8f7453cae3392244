#include "input/ParameterCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/Simulation.h"
#include "util/Error.h"

namespace quarnix {

namespace {

/// The largest energy the nuclear tables reach (eV): the last but one grid
/// energy bounds the interpolation.
constexpr double kLargestTableEnergy = 8254041.852;
/// The impact parameters of the nuclear tables end here (Å).
constexpr double kLargestImpact = 5.0;
/// The heaviest element with a shipped free-atom density.
constexpr int kHeaviestElement = 92;

/// Ends the run: "# Error: KEYWORD VALUE: WHAT IS ALLOWED".
template <typename Value>
[[noreturn]] void Refuse(const std::string& keyword, const Value& value, const std::string& allowed,
                         ExitStatus status = ExitStatus::BadParameter) {
    std::ostringstream text;
    text << "# Error: " << keyword << ' ' << value << ": " << allowed << '\n';
    Fatal(status, text.str());
}

bool Finite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// The label of a dose step or layer in a message: "" for the only one.
std::string Which(const char* what, int number, int count) {
    if (count <= 1) return "";
    return std::string(" (") + what + ' ' + std::to_string(number) + ')';
}

void CheckOrientation(const Simulation& sim) {
    if (!Finite(sim.ABC) || Length(sim.ABC) == 0.0)
        Refuse("ABC", sim.ABC, "the surface normal must be a non-zero direction");
    if (!Finite(sim.FLAT) || Length(sim.FLAT) == 0.0)
        Refuse("FLAT", sim.FLAT, "the flat must be a non-zero direction");
    const double cosine = Dot(sim.ABC, sim.FLAT) / (Length(sim.ABC) * Length(sim.FLAT));
    if (!(std::fabs(cosine) <= 1e-9)) {
        std::ostringstream allowed;
        allowed << "the flat must be perpendicular to the surface normal ABC " << sim.ABC;
        Refuse("FLAT", sim.FLAT, allowed.str());
    }
    if (!std::isfinite(sim.Cut_Tha) || !(std::fabs(sim.Cut_Tha) < 90.0))
        Refuse("Cut_Tha", sim.Cut_Tha, "the miscut angle must lie between -90 and 90 degrees");
    if (!std::isfinite(sim.Cut_Phi)) Refuse("Cut_Phi", sim.Cut_Phi, "must be a number of degrees");
}

void CheckAtoms(const Simulation& sim) {
    int index = 1;
    for (const AtomRecord& atom : sim.AtomList) {
        const std::string name = std::string("Atom ") + atom.Symbol() + " (atom " +
                                 std::to_string(index) + ")";
        if (atom.Z < 1 || atom.Z > kHeaviestElement)
            Refuse(name + " Z", atom.Z, "the atomic number must lie between 1 and 92");
        if (!std::isfinite(atom.mass) || !(atom.mass > 0.0))
            Refuse(name + " mass", atom.mass, "the mass must be a positive number of amu");
        if (!std::isfinite(atom.TDebye) || atom.TDebye < 0.0)
            Refuse(name + " TDebye", atom.TDebye,
                   "the Debye temperature must be a number of K, 0 or more");
        ++index;
    }
}

void CheckDoseSteps(const Simulation& sim) {
    const int count = sim.ImplantList.Count();
    int number = 1;
    for (const ImplantRecord& r : sim.ImplantList) {
        const std::string at = Which("dose step", number, count);
        if (!std::isfinite(r.energy) || !(r.energy > 0.0))
            Refuse("ENERGY" + at, r.energy, "the ion energy must be a positive number of eV");
        if (!(r.energy < kLargestTableEnergy))
            Refuse("ENERGY" + at, r.energy,
                   "the nuclear tables reach 8254041.852 eV; give a lower energy",
                   ExitStatus::BeyondTables);
        if (!std::isfinite(r.dose) || !(r.dose > 0.0))
            Refuse("Dose" + at, r.dose, "the dose must be a positive number of ions per cm2");
        // The real ions the dose puts on the implant window, when more than
        // NumberOfImplants, are all simulated: they must fit a step's count.
        const double window_ions = std::ceil(sim.WinA * sim.WinB * 1e-16 * r.dose);
        if (!(window_ions <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
            std::ostringstream allowed;
            allowed << "on the " << sim.WinA << " x " << sim.WinB << " A2 implant window (WinA, WinB) "
                    << "this dose means " << window_ions << " ions, more than the 2147483647 a dose "
                    << "step can run; give a lower dose or a smaller window";
            Refuse("Dose" + at, r.dose, allowed.str());
        }
        if (!std::isfinite(r.temperature) || r.temperature < 0.0)
            Refuse("Temperature" + at, r.temperature, "the temperature must be 0 K or more");
        if (!std::isfinite(r.divergence) || r.divergence < 0.0 || !(r.divergence < 90.0))
            Refuse("Divergence" + at, r.divergence,
                   "the divergence must lie between 0 and 90 degrees");
        if (r.miller != 0) {
            if (!Finite(r.direction) || Length(r.direction) == 0.0)
                Refuse("DIR" + at, r.direction, "the beam direction must be a non-zero vector");
            std::ostringstream ignored;
            const Matrix3 frame =
                BuildTargetFrame(sim.ABC, sim.FLAT, sim.Cut_Tha, sim.Cut_Phi, false, ignored);
            if (!(Dot(frame.Row(0), r.direction) > 0.0))
                Refuse("DIR" + at, r.direction,
                       "the beam must point into the target (a positive component along the "
                       "surface normal)");
        } else {
            if (!std::isfinite(r.tha) || !(std::fabs(r.tha) < 90.0))
                Refuse("Tha" + at, r.tha,
                       "the tilt must lie between -90 and 90 degrees (the beam must point into "
                       "the target)");
            if (!std::isfinite(r.phi)) Refuse("Phi" + at, r.phi, "must be a number of degrees");
        }
        for (double rs0 : r.rs0) {
            if (!std::isfinite(rs0) || !(rs0 > 0.0))
                Refuse("RS0" + at, rs0, "every one-electron radius must be a positive number");
        }
        ++number;
    }
}

void CheckLayers(const Simulation& sim) {
    const int count = sim.LayerList.Count();
    const int atoms = sim.AtomList.Count();
    int number = 1;
    struct Range {
        double from, to;
        int number;
    };
    std::vector<Range> ranges;
    for (const LayerRecord& layer : sim.LayerList) {
        const std::string at = Which("layer", number, count);
        if (layer.layerType < 0 || layer.layerType > 2)
            Refuse("Amorphous" + at, layer.layerType,
                   "the layer type must be 0 (crystal), 1 (polycrystal) or 2 (amorphous)");
        const Vector3& a = layer.latticeParameter;
        if (!Finite(a) || !(a.x > 0.0) || !(a.y > 0.0) || !(a.z > 0.0))
            Refuse("LatticeParameter" + at, a, "every cell edge must be a positive number of Å");
        const Vector3& g = layer.angles;
        const double k = 0.017453292519943295;
        const double ca = std::cos(g.x * k), cb = std::cos(g.y * k), cc = std::cos(g.z * k);
        const double volume_factor = 1.0 - ca * ca - cb * cb - cc * cc + 2.0 * ca * cb * cc;
        if (!Finite(g) || !(volume_factor > 1e-6) || !(g.x > 0.0 && g.x < 180.0) ||
            !(g.y > 0.0 && g.y < 180.0) || !(g.z > 0.0 && g.z < 180.0))
            Refuse("Angles" + at, g, "the cell angles must give a cell of positive volume");
        if (!std::isfinite(layer.xMin) || !std::isfinite(layer.xMax) || !(layer.xMax > layer.xMin)) {
            std::ostringstream value;
            value << layer.xMax << " (XMin " << layer.xMin << ")";
            Refuse("XMax" + at, value.str(), "the back of a layer must lie deeper than its front");
        }
        if (layer.basis.Count() == 0)
            Refuse("XTal" + at, "(none)", "a layer needs at least one basis atom");
        for (const BasisAtom& b : layer.basis) {
            if (b.element1 < 1 || b.element1 > atoms)
                Refuse("XTal" + at + " element", b.element1,
                       "must be the number of an Atom (1 to " + std::to_string(atoms) + ")");
            if (b.element2 < 0 || b.element2 > atoms)
                Refuse("XTal" + at + " second element", b.element2,
                       "must be 0 or the number of an Atom (1 to " + std::to_string(atoms) + ")");
            if (!std::isfinite(b.fraction1) || b.fraction1 < 0.0 || b.fraction1 > 1.0)
                Refuse("XTal" + at + " fraction", b.fraction1, "must lie between 0 and 1");
            if (!Finite(b.position))
                Refuse("XTal" + at + " position", b.position, "must be three numbers");
        }
        if (!std::isfinite(layer.grainSize) || layer.grainSize < 0.0)
            Refuse("GrainSize" + at, layer.grainSize,
                   "the grain size must be 0 (one grain per ion) or a positive number of Å");
        ranges.push_back({layer.xMin, layer.xMax, number});
        ++number;
    }

    // The layers must tile the target: sorted by depth, each starts where
    // the one before ends.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.from < b.from; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const Range& above = ranges[i - 1];
        const Range& below = ranges[i];
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(above.to));
        std::ostringstream value;
        value << below.from << " (layer " << below.number << "; layer " << above.number
              << " ends at " << above.to << ")";
        if (below.from > above.to + tolerance)
            Refuse("XMin", value.str(),
                   "the layers leave a gap with no material; each layer must start where the "
                   "one above it ends",
                   ExitStatus::NoLayerAtDepth);
        if (below.from < above.to - tolerance)
            Refuse("XMin", value.str(),
                   "the layers overlap; each layer must start where the one above it ends");
    }
}

void CheckEngine(const Simulation& sim) {
    if (!std::isfinite(sim.InteractionRadius) || !(sim.InteractionRadius > 0.0) ||
        !(sim.InteractionRadius < kLargestImpact))
        Refuse("InteractionRadius", sim.InteractionRadius,
               "must be above 0 and below 5 Å, where the nuclear tables end");
    if (!std::isfinite(sim.MaxDepth) || !(sim.MaxDepth > 0.0))
        Refuse("MaxDepth", sim.MaxDepth, "the depth limit must be a positive number of Å");
    if (!std::isfinite(sim.ThresholdEnergy) || sim.ThresholdEnergy < 0.0)
        Refuse("ThresholdEnergy", sim.ThresholdEnergy, "must be 0 eV or more");
    if (!std::isfinite(sim.WinA) || sim.WinA < 0.0)
        Refuse("WinA", sim.WinA, "the implant window must be 0 Å or more");
    if (!std::isfinite(sim.WinB) || sim.WinB < 0.0)
        Refuse("WinB", sim.WinB, "the implant window must be 0 Å or more");
}

}  // namespace

void CheckParameters(const Simulation& sim) {
    CheckAtoms(sim);
    CheckOrientation(sim);
    CheckEngine(sim);
    CheckDoseSteps(sim);
    CheckLayers(sim);
}

}  // namespace quarnix
