// Joining the depth profiles of a split dose.
//
// A dose split into pieces is simulated as consecutive dose steps, each of
// which leaves its own 100-bin depth profile per projectile species (the
// hidden ".<HSTFile><step>_<species>" files of the end-of-step statistics).
// The pieces of one dose rarely reach the same depth, so before they are
// added bin by bin the narrower profile is rebinned onto the wider one's
// grid.  Every dose as the user wrote it (a group) gets one joined,
// two-column profile per species, numbered by the group.

#include "driver/JoinSplitting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "output/ProfileNames.h"
#include "util/Error.h"
#include "util/WrittenFile.h"

namespace quarnix {

namespace {

/// Bins of a depth profile file.
constexpr int kProfileBins = 100;

/// Atom indices of the working profiles, 1..10.
constexpr int kSpeciesSlots = 11;

/// The last row of a profile file holds the lower edge of bin 99, so the 100
/// bins cover 100/99 of its depth.  This is the factor 1/99 to the precision
/// the joined files have always been computed with.
constexpr double kLastEdgeToRange = 0.010101010101010102;

/// Header of a profile file: "#", ion number, real ions, virtual ions and the
/// scaled outside weight.  The join copies it and interprets nothing.
struct ProfileHeader {
    char mark = '#';
    int ionNumber = 0;
    double realIons = 0.0;
    int virtualIons = 0;
    double outsideWeight = 0.0;
};

std::ostream& operator<<(std::ostream& os, const ProfileHeader& header) {
    return os << header.mark << ' ' << header.ionNumber << ' ' << header.realIons << ' '
              << header.virtualIons << ' ' << header.outsideWeight;
}

/// A depth profile as the join works on it: single-precision bins starting
/// at depth 0.
struct WorkingProfile {
    std::array<float, kProfileBins> values{};  ///< concentration of bins 0..99, at/cm³
    float origin = 0.0F;                       ///< lower edge of bin 0, nm
    float range = 0.0F;                        ///< depth covered by the 100 bins, nm
    float width = 0.0F;                        ///< bin width, nm
};

/// Which profile a file is read into; it selects the progress text.
enum class ProfileRole { Accumulated, Piece };

/// The working profiles of every species: the running sum of a group and the
/// piece being added to it.
struct JoinState {
    std::array<WorkingProfile, kSpeciesSlots> accumulated;
    std::array<WorkingProfile, kSpeciesSlots> piece;
    ProfileHeader lastHeader;  ///< header of the profile file read last
};

/// "<dir>/.<HSTFile><step>_<species>": the profile a dose step left.
std::string StepProfileName(const Simulation& sim, int step, int species) {
    return ProfileFileName(sim.OutputDirectory, StepPrefix(sim.HSTFile, step), species);
}

/// "<dir>/<HSTFile><group>_<species>": the joined profile of a group.
std::string JoinedProfileName(const Simulation& sim, int group, int species) {
    return sim.OutputDirectory + "/" + StepPrefix(sim.HSTFile, group) + "_" + TwoDigits(species);
}

/// True when `species` names a working profile (an index outside the
/// AtomList's 1..10 has no profile).
bool IsSpecies(int species) { return species >= 1 && species < kSpeciesSlots; }

/// The species of a record that have a profile, each once, in list order.  A
/// record whose first entry is 0 has the ion alone as its projectile, as the
/// dose step itself used it, so its profile is still found; a species listed
/// twice (the F of BF2) left one profile per step, which enters the join once.
std::vector<int> RecordSpecies(const ImplantRecord& record) {
    std::array<std::int32_t, ImplantRecord::kListEntries> entries = record.projectiles;
    if (entries[0] == 0) entries[0] = record.ion;
    std::vector<int> species;
    for (const std::int32_t atom : DistinctAtoms(entries))
        if (IsSpecies(atom)) species.push_back(atom);
    return species;
}

/// Reads the profile file `name` into `profile`.
///
/// The bins are cleared first, so a file with fewer than 100 rows leaves
/// zeros after its last row, and a file that cannot be opened counts as a
/// profile of zeros covering no depth.  A header that cannot be read leaves
/// the last header as it was.
void ReadProfile(const Simulation& sim, JoinState& state, const std::string& name, ProfileRole role,
                 WorkingProfile& profile) {
    std::ostream& out = sim.Out();
    out << "Reading ... " << name << '\n';

    profile.values.fill(0.0F);
    std::ifstream in(name);
    if (!in.is_open()) sim.Err() << "Error\n";

    ProfileHeader header;
    if (in >> header.mark >> header.ionNumber >> header.realIons >> header.virtualIons >>
        header.outsideWeight) {
        state.lastHeader = header;
        out << header << '\n';
    }

    // Rows: depth (nm, lower bin edge), concentration and two columns of error
    // bounds that the join does not use.
    int rows = 0;
    double last_depth_nm = 0.0;
    double depth_nm = 0.0, concentration = 0.0, lower = 0.0, upper = 0.0;
    while (rows < kProfileBins && in >> depth_nm >> concentration >> lower >> upper) {
        profile.values[static_cast<std::size_t>(rows)] = static_cast<float>(concentration);
        last_depth_nm = depth_nm;
        ++rows;
    }

    out << (role == ProfileRole::Accumulated ? "Profile 1 (Prof= " : "Perfil 2 (Prof= ") << last_depth_nm
        << " ) N=" << rows - 1 << '\n';

    profile.range = static_cast<float>(last_depth_nm * 100.0 * kLastEdgeToRange);
    profile.width = static_cast<float>(profile.range * 0.01);
    profile.origin = 0.0F;
}

/// Rebins `profile` onto the grid of `wider` (whose bins are wider).
///
/// The profile is a step function, value s[k] on [k·a, (k+1)·a) and 0 beyond
/// 100·a.  Each new bin j on [j·W, (j+1)·W) takes the overlap-weighted mean
/// (1/W) Σ s[k] × |[k·a, (k+1)·a) ∩ [j·W, (j+1)·W)|, built in one
/// left-to-right sweep that cuts every old bin at the new bin edges, in
/// single precision as the joined files have always been computed.
void Rebin(WorkingProfile& profile, const WorkingProfile& wider) {
    const float old_width = profile.width;
    const float new_width = wider.width;
    std::array<float, kProfileBins> rebinned{};

    int j = 0;                    // new bin receiving the sweep
    float new_end = new_width;    // upper edge of new bin j, nm
    for (int k = 0; k < kProfileBins && j < kProfileBins; ++k) {
        const float value = profile.values[static_cast<std::size_t>(k)];
        const float old_end = static_cast<float>(k + 1) * old_width;
        float position = static_cast<float>(k) * old_width;  // start of the uncut rest of bin k
        while (j < kProfileBins && old_end > new_end) {
            rebinned[static_cast<std::size_t>(j)] += value * (new_end - position);
            position = new_end;
            ++j;
            new_end = static_cast<float>(j + 1) * new_width;
        }
        if (j < kProfileBins) rebinned[static_cast<std::size_t>(j)] += value * (old_end - position);
    }
    for (float& value : rebinned) value /= new_width;

    profile.values = rebinned;
    profile.range = wider.range;
    profile.width = wider.width;
}

/// Brings `piece` and `sum` onto the wider of their two grids and adds the
/// piece to the sum.
void AddPiece(WorkingProfile& sum, WorkingProfile& piece) {
    if (sum.range <= piece.range) {
        if (sum.width < piece.width) Rebin(sum, piece);
        sum.range = piece.range;
    } else {
        if (piece.width < sum.width) Rebin(piece, sum);
        piece.range = sum.range;
    }
    for (int k = 0; k < kProfileBins; ++k)
        sum.values[static_cast<std::size_t>(k)] += piece.values[static_cast<std::size_t>(k)];
}

/// Writes the joined profile file `name`: the last header read, one line per
/// bin up to the deepest non-zero one (at least bin 0), and the legend.  A
/// file that cannot be written whole ends the run (301).
void WriteJoined(const std::string& name, const WorkingProfile& profile, const ProfileHeader& header) {
    std::ostringstream out;

    int last = 0;
    for (int k = 0; k < kProfileBins; ++k)
        if (profile.values[static_cast<std::size_t>(k)] != 0.0F) last = k;

    out << header << '\n';
    for (int k = 0; k <= last; ++k) {
        const float depth_nm = static_cast<float>(k) * profile.width;
        out << depth_nm << ' ' << profile.values[static_cast<std::size_t>(k)] << '\n';
    }
    out << "# The two first numbers after the # means:\n"
        << "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
        << "# Next numbers are:\n"
        << "#  Depth(nm), Conc. (at/cm^3)\n";
    WriteTextFile(name, out.str());
}

}  // namespace

void JoinSplitting(Simulation& sim) {
    JoinState state;
    auto record = sim.ImplantList.begin();
    const auto end = sim.ImplantList.end();
    int step = 1;   // dose step of the record at hand
    int group = 1;  // dose as the user wrote it

    while (record != end) {
        // 1. The group's first piece starts the running sum of every species.
        for (const int species : RecordSpecies(*record)) {
            ReadProfile(sim, state, StepProfileName(sim, step, species), ProfileRole::Accumulated,
                        state.accumulated[static_cast<std::size_t>(species)]);
        }

        // 2. Further pieces follow while the record says more of its dose
        //    comes; the last piece of a dose has the flag off.
        while (record->doseSplitting != 0) {
            ++record;
            ++step;
            if (record == end) Fatal(ExitStatus::JoinFailed, "# Error en MAINLOOP.CPP: JoinSplitting()\n");
            for (const int species : RecordSpecies(*record)) {
                WorkingProfile& piece = state.piece[static_cast<std::size_t>(species)];
                ReadProfile(sim, state, StepProfileName(sim, step, species), ProfileRole::Piece, piece);
                AddPiece(state.accumulated[static_cast<std::size_t>(species)], piece);
            }
        }

        // 3. One joined file per species of the group's last piece.
        for (const int species : RecordSpecies(*record)) {
            const std::string name = JoinedProfileName(sim, group, species);
            WriteJoined(name, state.accumulated[static_cast<std::size_t>(species)], state.lastHeader);
            sim.Out() << "Writting ... " << name << '\n';
        }

        ++record;
        ++step;
        ++group;
    }
}

}  // namespace quarnix
