#pragma once
// Readers of the files a finished run leaves in its output directory, for the
// figures of quarnix-plot.
//
// Every reader takes the text or bytes as the simulator writes them and
// refuses anything else with a message naming the file: a figure drawn from a
// misread file is worse than no figure.  Nothing here writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quarnix::plot {

/// Which profile file a depth profile came from.
enum class ProfileKind {
    Step,     ///< ".<HSTFile><step>_<species>": one dose step, four columns
    Joined,   ///< "<HSTFile><group>_<species>": one dose as the user wrote it, two columns
    Running,  ///< ".<HSTFile>_<species>": the last periodic profile of a step still running
};

/// The header line of a profile file: "# <ion number> <real ions> <virtual
/// ions> <outside>".
struct ProfileHeader {
    long ion_number = 0;     ///< ions begun when the file was written (+1 at the end of a step)
    double real_ions = 0.0;  ///< summed statistical weight of the finished ions
    long virtual_ions = 0;   ///< simulated trajectories
    double outside = 0.0;    ///< concentration-scaled weight in front of the surface
};

/// One depth bin of a profile.  Joined profiles carry no error band: their
/// bounds equal the concentration.
struct ProfileRow {
    double depth_nm = 0.0;       ///< start of the bin, nm
    double concentration = 0.0;  ///< atoms/cm³
    double lower = 0.0;          ///< concentration minus its statistical error, atoms/cm³
    double upper = 0.0;          ///< concentration plus its statistical error, atoms/cm³
};

struct Profile {
    ProfileKind kind = ProfileKind::Step;
    int number = 0;   ///< dose step (Step), group (Joined); 0 for a running profile
    int species = 0;  ///< atom index 1..10
    std::string file_name;  ///< name inside the run directory
    ProfileHeader header;
    std::vector<ProfileRow> rows;
};

/// One dose step as Parameters.out lists it.
struct DoseStep {
    std::vector<int> species;    ///< tracked atom indices (the ion alone when none were listed)
    double energy_eV = 0.0;
    double dose_per_cm2 = 0.0;
    long planned_ions = 0;       ///< NumberOfImplants
    bool dose_splitting = false; ///< the next step continues the same dose
};

/// Consecutive dose steps that the join adds into one profile: a split dose,
/// or a single unsplit step.  Steps are numbered from 1.
struct StepGroup {
    int first_step = 0;
    int last_step = 0;
};

/// What quarnix-plot uses of Parameters.out.
struct RunParameters {
    std::vector<std::string> atoms;  ///< element symbol of atom index i + 1
    std::vector<DoseStep> steps;     ///< dose step s is steps[s - 1]
    std::optional<std::string> profile_prefix;  ///< the HSTFile text the run used
    double amorphization_density_cm3 = 0.0;      ///< AmorphizationDensity; 0 when absent
    std::optional<double> win_a_A, win_b_A;      ///< the implant window (WinA, WinB), Å

    /// Symbol of an atom index, or "atom N" when Parameters.out does not name it.
    std::string SpeciesName(int species) const;
    /// The groups of the join, in order (empty without steps).
    std::vector<StepGroup> Groups() const;
    /// Ions the run simulates over all its dose steps (NumberOfImplants, or
    /// the real ions the dose puts on the implant window when more); none
    /// when Parameters.out does not give the window.
    std::optional<double> IonsRun() const;
};

/// Pearson IV moments and curves of one species (PearsonIV_NN.dat).
struct PearsonCurves {
    int species = 0;
    double mean_A = 0.0;      ///< Å
    double straggle_A = 0.0;  ///< Å
    double skewness = 0.0;
    double kurtosis = 0.0;
    bool generated = false;   ///< false: the moments admit no Pearson IV
    /// depth (nm), Gaussian, Pearson IV (atoms/cm³).
    std::vector<std::array<double, 3>> rows;
};

/// Percent amorphization of the 100 × 21 × 21 damage cells (Target.damage3D.bin).
struct DamageMap {
    static constexpr int kDepthCells = 100;
    static constexpr int kLateralCells = 21;
    /// Three int32 counts, then six doubles: start and end depth, the y and z
    /// centres of the outermost lateral cells (Å).
    static constexpr std::size_t kHeaderBytes = 3 * 4 + 6 * 8;
    static constexpr std::size_t kFileBytes =
        kHeaderBytes + 8u * kDepthCells * kLateralCells * kLateralCells;

    double depth_start_A = 0.0;
    double depth_end_A = 0.0;
    double y_first_A = 0.0, y_last_A = 0.0;  ///< centres of lateral cells 0 and 20
    double z_first_A = 0.0, z_last_A = 0.0;
    std::vector<double> percent;  ///< depth outermost, then y, z innermost

    double At(int depth, int y, int z) const {
        return percent[(static_cast<std::size_t>(depth) * kLateralCells + static_cast<std::size_t>(y)) *
                           kLateralCells +
                       static_cast<std::size_t>(z)];
    }
    /// Centre of depth cell i, nm.
    double DepthCentreNm(int i) const;
    /// Centre of lateral y cell j, nm.
    double LateralYNm(int j) const;
};

/// One line of MaxAmorf_vs_Dose.dat.
struct MaxAmorfPoint {
    double next_ion = 0.0;     ///< ions completed in the step plus one (restarts every step)
    double max_density = 0.0;  ///< running maximum defect density of any cell, Å⁻³
};

/// Everything quarnix-plot found in a run directory.
struct RunContents {
    std::filesystem::path dir;
    bool has_parameters = false;
    RunParameters parameters;
    std::vector<Profile> step_profiles;     ///< sorted by step, then species
    std::vector<Profile> joined_profiles;   ///< sorted by group, then species
    std::vector<Profile> running_profiles;  ///< only for species without a finished step
    std::vector<PearsonCurves> pearson;     ///< sorted by species
    std::optional<DamageMap> damage;
    std::vector<MaxAmorfPoint> max_amorf;
    /// Files left unread because they are larger than their kind can be.
    std::vector<std::string> refused;

    /// True when nothing plottable was found.
    bool Empty() const;
};

// ---------------------------------------------------------------------------
// Parsers.  Each returns no value and sets `error` (one line, no newline) when
// the text is not what the simulator writes.

std::optional<RunParameters> ParseParameters(std::istream& in, std::string& error);
/// A four-column profile (step or running): header and 1..100 rows.
std::optional<std::vector<ProfileRow>> ParseStepProfile(std::istream& in, ProfileHeader& header,
                                                        std::string& error);
/// A joined profile: header, two-column rows, the four closing comment lines.
std::optional<std::vector<ProfileRow>> ParseJoinedProfile(std::istream& in, ProfileHeader& header,
                                                          std::string& error);
std::optional<PearsonCurves> ParsePearson(std::istream& in, std::string& error);
std::optional<DamageMap> ParseDamage(const std::string& bytes, std::string& error);
std::optional<std::vector<MaxAmorfPoint>> ParseMaxAmorf(std::istream& in, std::string& error);

/// Largest sizes, bytes, that the files quarnix-plot reads can have.  A
/// profile or Pearson IV file holds at most 101 lines of at most four numbers;
/// Parameters.out one block per dose step.
inline constexpr std::uintmax_t kMaxProfileBytes = 64 * 1024;
inline constexpr std::uintmax_t kMaxParametersBytes = 16 * 1024 * 1024;
/// MaxAmorf_vs_Dose.dat has one "%lf %lf" line per ion: an ion count up to
/// 4294967296 and a density, far below 80 characters together.
inline constexpr std::uintmax_t kMaxAmorfLineBytes = 80;
/// Without the run's parameters the number of ions is unknown: at most this.
inline constexpr std::uintmax_t kMaxAmorfUnknownRunBytes = std::uintmax_t{1} << 30;

/// Largest size of MaxAmorf_vs_Dose.dat for a run with `parameters`.
std::uintmax_t MaxAmorfLimit(const RunParameters& parameters);

/// Reads every output quarnix-plot knows in `dir`.  A file that exists but
/// cannot be read as its kind is skipped with one warning line on `warn`; a
/// file larger than its kind can be is not read at all, is named on `warn`
/// and in `refused`.
RunContents ReadRun(const std::filesystem::path& dir, std::ostream& warn);

}  // namespace quarnix::plot
