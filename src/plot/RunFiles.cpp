#include "plot/RunFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace quarnix::plot {

namespace fs = std::filesystem;

namespace {

constexpr int kProfileBins = 100;

// ---------------------------------------------------------------------------
// Text helpers

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

/// Splits a line at blanks and tabs.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

/// A whole word as a number.  strtod rather than stream extraction: the
/// simulator's streams write "nan" and "inf" for an empty species, and those
/// must read back as what they are.
bool ToDouble(const std::string& word, double& value) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size();
}

bool ToLong(const std::string& word, long& value) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return end == word.c_str() + word.size() && errno == 0;
}

/// The leading number of a text ("1e+13at/cm^2" gives 1e13).
bool LeadingDouble(std::string_view text, double& value) {
    const std::string copy(Trim(text));
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return end != copy.c_str();
}

bool LeadingLong(std::string_view text, long& value) {
    const std::string copy(Trim(text));
    char* end = nullptr;
    errno = 0;
    value = std::strtol(copy.c_str(), &end, 10);
    return end != copy.c_str() && errno == 0;
}

/// "# <ion> <real> <virtual> <outside>", the first line of every profile file.
bool ParseHeader(const std::string& line, ProfileHeader& header) {
    const auto words = Words(line);
    if (words.size() != 5 || words[0] != "#") return false;
    return ToLong(words[1], header.ion_number) && ToDouble(words[2], header.real_ions) &&
           ToLong(words[3], header.virtual_ions) && ToDouble(words[4], header.outside);
}

/// A line of exactly `count` numbers.
bool ParseNumbers(const std::string& line, std::size_t count, double* values) {
    const auto words = Words(line);
    if (words.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!ToDouble(words[i], values[i])) return false;
    return true;
}

bool Blank(const std::string& line) { return Trim(line).empty(); }

// ---------------------------------------------------------------------------
// Binary helpers: the damage file is little-endian whatever the host.

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(LittleEndian(bytes, at, 4)));
}

double DoubleAt(const std::string& bytes, std::size_t at) {
    const std::uint64_t bits = LittleEndian(bytes, at, 8);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------
// File names

/// "<a>_<b>" with two decimal numbers of at least two digits each (printf
/// "%02d"), the tail of every profile name.
bool StepSpecies(std::string_view tail, int& first, int& second) {
    const auto underscore = tail.find('_');
    if (underscore == std::string_view::npos) return false;
    const auto digits = [](std::string_view text, int& value) {
        if (text.size() < 2 || text.size() > 6) return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    return digits(tail.substr(0, underscore), first) && digits(tail.substr(underscore + 1), second);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Candidate profile files, by kind, with their two numbers.
struct ProfileName {
    ProfileKind kind;
    int number;
    int species;
    std::string file_name;
};

/// Classifies a name against the HSTFile text the run used.
std::optional<ProfileName> ClassifyKnownPrefix(const std::string& name, const std::string& prefix) {
    int a = 0;
    int b = 0;
    const std::string hidden = "." + prefix;
    if (StartsWith(name, hidden)) {
        const std::string_view tail = std::string_view(name).substr(hidden.size());
        if (StepSpecies(tail, a, b)) return ProfileName{ProfileKind::Step, a, b, name};
        if (tail.size() >= 3 && tail[0] == '_' && StepSpecies("00" + std::string(tail), a, b))
            return ProfileName{ProfileKind::Running, 0, b, name};
    }
    if (StartsWith(name, prefix)) {
        const std::string_view tail = std::string_view(name).substr(prefix.size());
        if (StepSpecies(tail, a, b)) return ProfileName{ProfileKind::Joined, a, b, name};
    }
    return std::nullopt;
}

/// Without Parameters.out the prefix is unknown: take the two-digit numbers at
/// the end of the name, and let the content decide (see ReadRun).
std::optional<ProfileName> ClassifyUnknownPrefix(const std::string& name) {
    int a = 0;
    int b = 0;
    if (name.size() >= 5 && StepSpecies(std::string_view(name).substr(name.size() - 5), a, b)) {
        if (name[0] == '.') return ProfileName{ProfileKind::Step, a, b, name};
        return ProfileName{ProfileKind::Joined, a, b, name};
    }
    // ".<prefix>_NN"; the second-value profiles ".D_<prefix>_NN" look alike
    // and are not depth profiles.
    if (name.size() >= 4 && name[0] == '.' && !StartsWith(name, ".D_") &&
        StepSpecies("00" + name.substr(name.size() - 3), a, b))
        return ProfileName{ProfileKind::Running, 0, b, name};
    return std::nullopt;
}

/// Reads the profile files among `names` into `run`.  With a known prefix a
/// file whose name says profile but whose content is not one is reported;
/// without one it is ignored, as its name alone proves nothing.  `read`
/// gives the text of a file small enough for its kind.
template <typename Skip, typename Read>
void CollectProfiles(const std::vector<std::string>& names, const std::optional<std::string>& prefix,
                     RunContents& run, Skip skip, Read read) {
    for (const std::string& name : names) {
        const auto profile = prefix ? ClassifyKnownPrefix(name, *prefix) : ClassifyUnknownPrefix(name);
        if (!profile) continue;
        const auto text = read(name, kMaxProfileBytes, "profile");
        if (!text) continue;
        std::istringstream in(*text);
        Profile p{profile->kind, profile->number, profile->species, name, {}, {}};
        std::string error;
        const auto rows = profile->kind == ProfileKind::Joined ? ParseJoinedProfile(in, p.header, error)
                                                               : ParseStepProfile(in, p.header, error);
        if (!rows) {
            if (prefix) skip(name, error);
            continue;
        }
        p.rows = *rows;
        switch (p.kind) {
            case ProfileKind::Step: run.step_profiles.push_back(std::move(p)); break;
            case ProfileKind::Joined: run.joined_profiles.push_back(std::move(p)); break;
            case ProfileKind::Running: run.running_profiles.push_back(std::move(p)); break;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string RunParameters::SpeciesName(int species) const {
    if (species >= 1 && static_cast<std::size_t>(species) <= atoms.size())
        return atoms[static_cast<std::size_t>(species) - 1];
    return "atom " + std::to_string(species);
}

std::vector<StepGroup> RunParameters::Groups() const {
    std::vector<StepGroup> groups;
    const int count = static_cast<int>(steps.size());
    for (int s = 1; s <= count;) {
        StepGroup group{s, s};
        while (steps[static_cast<std::size_t>(group.last_step) - 1].dose_splitting &&
               group.last_step < count)
            ++group.last_step;
        groups.push_back(group);
        s = group.last_step + 1;
    }
    return groups;
}

double DamageMap::DepthCentreNm(int i) const {
    const double cell_A = (depth_end_A - depth_start_A) / kDepthCells;
    return (depth_start_A + (i + 0.5) * cell_A) * 0.1;
}

double DamageMap::LateralYNm(int j) const {
    return (y_first_A + j * (y_last_A - y_first_A) / (kLateralCells - 1)) * 0.1;
}

std::optional<double> RunParameters::IonsRun() const {
    if (!win_a_A || !win_b_A) return std::nullopt;
    double ions = 0.0;
    for (const DoseStep& step : steps) {
        // Real ions on the WinA x WinB window (Å², 1 Å² = 1e-16 cm²).
        const double on_window = std::ceil(*win_a_A * *win_b_A * 1e-16 * step.dose_per_cm2);
        ions += std::max(static_cast<double>(step.planned_ions), on_window);
    }
    return ions;
}

std::uintmax_t MaxAmorfLimit(const RunParameters& parameters) {
    const std::optional<double> ions = parameters.IonsRun();
    if (!ions || !std::isfinite(*ions) || parameters.steps.empty()) return kMaxAmorfUnknownRunBytes;
    // A dose written with four digits in older files may read low: allow a few per cent.
    const double bytes = (1.05 * *ions + 1.0) * static_cast<double>(kMaxAmorfLineBytes);
    if (!(bytes < static_cast<double>(std::numeric_limits<std::uintmax_t>::max() / 2)))
        return std::numeric_limits<std::uintmax_t>::max() / 2;
    return static_cast<std::uintmax_t>(bytes);
}

bool RunContents::Empty() const {
    return step_profiles.empty() && joined_profiles.empty() && running_profiles.empty() &&
           pearson.empty() && !damage && max_amorf.empty();
}

// ---------------------------------------------------------------------------
// Parameters.out: "%25s = value" lines, with the implant records and the atoms
// printed in their own layouts in between.

std::optional<RunParameters> ParseParameters(std::istream& in, std::string& error) {
    RunParameters parameters;
    bool any_key = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view trimmed = Trim(line);

        // An atom line "[Si]\tW =  28.09 amu, ..." under "Atom =".
        if (StartsWith(trimmed, "[")) {
            const auto close = trimmed.find("]\tW =");
            if (close != std::string_view::npos) {
                parameters.atoms.emplace_back(trimmed.substr(1, close - 1));
                continue;
            }
        }
        // The first line of an implant record opens a dose step.
        if (StartsWith(trimmed, "Implanted atom = ")) {
            long ion = 0;
            if (!LeadingLong(trimmed.substr(17), ion)) continue;
            parameters.steps.push_back(DoseStep{{static_cast<int>(ion)}});
            continue;
        }
        if (StartsWith(trimmed, "Implanted atoms ")) {
            DoseStep step;
            std::string list(trimmed.substr(16));
            std::replace(list.begin(), list.end(), ',', ' ');
            std::istringstream entries(list);
            for (long entry = 0; entries >> entry;)
                if (entry != 0) step.species.push_back(static_cast<int>(entry));
            parameters.steps.push_back(step);
            continue;
        }

        DoseStep* step = parameters.steps.empty() ? nullptr : &parameters.steps.back();
        // "DoseSplitting  On" is the one line of a record without " = ".
        if (step != nullptr && StartsWith(trimmed, "DoseSplitting  ")) {
            step->dose_splitting = Trim(trimmed.substr(15)) == "On";
            continue;
        }

        const auto equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        any_key = true;
        const std::string_view key = Trim(std::string_view(line).substr(0, equals));
        const std::string_view value = std::string_view(line).substr(equals + 3);

        if (key == "HSTFile[") {
            // The text is written as it was read, with the blank the reader
            // leaves after the last word (the run drops it), and the first
            // character right-aligned in a field of ten.
            std::string text(value);
            while (!text.empty() && text.front() == ' ') text.erase(text.begin());
            if (!text.empty() && text.back() == ' ') text.pop_back();
            parameters.profile_prefix = text;
        } else if (key == "AmorphizationDensity") {
            LeadingDouble(value, parameters.amorphization_density_cm3);
        } else if (key == "WinA" || key == "WinB") {
            double width = 0.0;
            if (LeadingDouble(value, width)) (key == "WinA" ? parameters.win_a_A : parameters.win_b_A) = width;
        } else if (step != nullptr && key == "Energy") {
            LeadingDouble(value, step->energy_eV);
        } else if (step != nullptr && key == "Implants") {
            LeadingLong(value, step->planned_ions);
            const auto dose = value.find("Dose");
            const auto dose_equals = value.find(" = ", dose == std::string_view::npos ? 0 : dose);
            if (dose != std::string_view::npos && dose_equals != std::string_view::npos)
                LeadingDouble(value.substr(dose_equals + 3), step->dose_per_cm2);
        }
    }
    if (!any_key && parameters.steps.empty() && parameters.atoms.empty()) {
        error = "no parameter lines";
        return std::nullopt;
    }
    return parameters;
}

// ---------------------------------------------------------------------------
// Profiles

namespace {

/// The first line of a profile file into `header`; false, with `error` set,
/// when it is missing or not a profile header.
bool ReadHeaderLine(std::istream& in, std::string& line, ProfileHeader& header, std::string& error) {
    if (std::getline(in, line) && ParseHeader(line, header)) return true;
    error = "the first line is not \"# <ion> <real ions> <virtual ions> <outside>\"";
    return false;
}

}  // namespace

std::optional<std::vector<ProfileRow>> ParseStepProfile(std::istream& in, ProfileHeader& header,
                                                        std::string& error) {
    std::string line;
    if (!ReadHeaderLine(in, line, header, error)) return std::nullopt;
    std::vector<ProfileRow> rows;
    for (int number = 2; std::getline(in, line); ++number) {
        if (Blank(line)) continue;
        double v[4];
        if (!ParseNumbers(line, 4, v)) {
            error = "line " + std::to_string(number) + " is not four numbers";
            return std::nullopt;
        }
        rows.push_back(ProfileRow{v[0], v[1], v[2], v[3]});
    }
    if (rows.empty() || rows.size() > kProfileBins) {
        error = std::to_string(rows.size()) + " rows instead of " + std::to_string(kProfileBins);
        return std::nullopt;
    }
    return rows;
}

std::optional<std::vector<ProfileRow>> ParseJoinedProfile(std::istream& in, ProfileHeader& header,
                                                          std::string& error) {
    std::string line;
    if (!ReadHeaderLine(in, line, header, error)) return std::nullopt;
    std::vector<ProfileRow> rows;
    int comments = 0;
    for (int number = 2; std::getline(in, line); ++number) {
        if (Blank(line)) continue;
        if (Trim(line).front() == '#') {
            ++comments;
            continue;
        }
        double v[2];
        if (comments > 0 || !ParseNumbers(line, 2, v)) {
            error = "line " + std::to_string(number) + " is not two numbers";
            return std::nullopt;
        }
        rows.push_back(ProfileRow{v[0], v[1], v[1], v[1]});
    }
    // The join closes every file with four comment lines; a file without them
    // was cut short.
    if (rows.empty() || rows.size() > kProfileBins || comments != 4) {
        error = "not a joined profile (" + std::to_string(rows.size()) + " rows, " +
                std::to_string(comments) + " closing comment lines)";
        return std::nullopt;
    }
    return rows;
}

// ---------------------------------------------------------------------------

std::optional<PearsonCurves> ParsePearson(std::istream& in, std::string& error) {
    struct Field {
        const char* label;
        double PearsonCurves::*member;
    };
    static constexpr Field kFields[] = {
        {"# Mean range m1 = ", &PearsonCurves::mean_A},
        {"# Straggle   m2 = ", &PearsonCurves::straggle_A},
        {"# Skewness   m3 = ", &PearsonCurves::skewness},
        {"# Kurtosis   m4 = ", &PearsonCurves::kurtosis},
    };
    PearsonCurves curves;
    std::string line;
    if (!std::getline(in, line) || Trim(line) != "#  Pearson IV moments:") {
        error = "the first line is not \"#  Pearson IV moments:\"";
        return std::nullopt;
    }
    for (const Field& field : kFields) {
        double value = 0.0;
        if (!std::getline(in, line) || !StartsWith(line, field.label) ||
            !ToDouble(std::string(Trim(std::string_view(line).substr(std::strlen(field.label)))), value)) {
            error = std::string("no line \"") + field.label + "<value>\"";
            return std::nullopt;
        }
        curves.*field.member = value;
    }
    bool refused = false;
    for (int number = 6; std::getline(in, line); ++number) {
        if (Blank(line)) continue;
        if (Trim(line) == "# Cannot generate a Pearson IV") {
            refused = true;
            continue;
        }
        double v[3];
        if (refused || !ParseNumbers(line, 3, v)) {
            error = "line " + std::to_string(number) + " is not three numbers";
            return std::nullopt;
        }
        curves.rows.push_back({v[0], v[1], v[2]});
    }
    curves.generated = !refused && !curves.rows.empty();
    return curves;
}

// ---------------------------------------------------------------------------

std::optional<DamageMap> ParseDamage(const std::string& bytes, std::string& error) {
    if (bytes.size() != DamageMap::kFileBytes) {
        error = std::to_string(bytes.size()) + " bytes instead of " + std::to_string(DamageMap::kFileBytes);
        return std::nullopt;
    }
    if (Int32At(bytes, 0) != DamageMap::kDepthCells || Int32At(bytes, 4) != DamageMap::kLateralCells ||
        Int32At(bytes, 8) != DamageMap::kLateralCells) {
        error = "the cell counts are not 100, 21, 21";
        return std::nullopt;
    }
    DamageMap map;
    map.depth_start_A = DoubleAt(bytes, 12);
    map.depth_end_A = DoubleAt(bytes, 20);
    map.y_first_A = DoubleAt(bytes, 28);
    map.y_last_A = DoubleAt(bytes, 36);
    map.z_first_A = DoubleAt(bytes, 44);
    map.z_last_A = DoubleAt(bytes, 52);
    const double header[] = {map.depth_start_A, map.depth_end_A, map.y_first_A,
                             map.y_last_A,      map.z_first_A,   map.z_last_A};
    if (!std::all_of(std::begin(header), std::end(header), [](double v) { return std::isfinite(v); }) ||
        !(map.depth_end_A > map.depth_start_A) || !(map.y_last_A >= map.y_first_A) ||
        !(map.z_last_A >= map.z_first_A)) {
        error = "the depth or lateral range is not valid";
        return std::nullopt;
    }
    const std::size_t cells = (DamageMap::kFileBytes - DamageMap::kHeaderBytes) / 8;
    map.percent.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        map.percent[i] = DoubleAt(bytes, DamageMap::kHeaderBytes + 8 * i);
        if (!std::isfinite(map.percent[i])) {
            error = "cell " + std::to_string(i) + " is not a finite number";
            return std::nullopt;
        }
    }
    return map;
}

// ---------------------------------------------------------------------------

std::optional<std::vector<MaxAmorfPoint>> ParseMaxAmorf(std::istream& in, std::string& error) {
    std::vector<MaxAmorfPoint> points;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (Blank(line)) continue;
        double v[2];
        if (!ParseNumbers(line, 2, v) || !std::isfinite(v[0]) || !std::isfinite(v[1])) {
            error = "line " + std::to_string(number) + " is not two numbers";
            return std::nullopt;
        }
        points.push_back(MaxAmorfPoint{v[0], v[1]});
    }
    return points;
}

// ---------------------------------------------------------------------------

RunContents ReadRun(const fs::path& dir, std::ostream& warn) {
    RunContents run;
    run.dir = dir;
    const auto skip = [&](const std::string& name, const std::string& why) {
        warn << "quarnix-plot: skipping " << (dir / name).string() << ": " << why << '\n';
    };
    // The size is checked before a byte is read: a file larger than its kind
    // can be is not a run output, and reading it could cost any memory.
    const auto fits = [&](const std::string& name, std::uintmax_t limit, const char* kind) {
        std::error_code size_ec;
        const std::uintmax_t size = fs::file_size(dir / name, size_ec);
        if (size_ec || size <= limit) return true;
        warn << "quarnix-plot: refusing " << (dir / name).string() << ": " << size
             << " bytes, more than the " << limit << " a " << kind << " can hold; not read\n";
        run.refused.push_back(name);
        return false;
    };
    const auto read = [&](const std::string& name, std::uintmax_t limit,
                          const char* kind) -> std::optional<std::string> {
        if (!fits(name, limit, kind)) return std::nullopt;
        return ReadText(dir / name);
    };

    if (const auto text = read("Parameters.out", kMaxParametersBytes, "Parameters.out")) {
        std::istringstream in(*text);
        std::string error;
        if (auto parameters = ParseParameters(in, error)) {
            run.parameters = std::move(*parameters);
            run.has_parameters = true;
        } else {
            skip("Parameters.out", error);
        }
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code type_ec;
        if (entry.is_regular_file(type_ec)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());

    std::map<int, const std::string*> pearson_names;
    for (const std::string& name : names) {
        int species = 0;
        int unused = 0;
        if (StartsWith(name, "PearsonIV_") && name.size() > 14 && name.substr(name.size() - 4) == ".dat" &&
            StepSpecies("00_" + name.substr(10, name.size() - 14), unused, species))
            pearson_names[species] = &name;
    }

    // Profiles by the run's own HSTFile text; when Parameters.out is missing
    // or names no file here, by the shape of the names and their content.
    const std::optional<std::string>& prefix = run.parameters.profile_prefix;
    if (prefix) CollectProfiles(names, prefix, run, skip, read);
    if (run.step_profiles.empty() && run.joined_profiles.empty() && run.running_profiles.empty())
        CollectProfiles(names, std::nullopt, run, skip, read);

    const auto by_number = [](const Profile& a, const Profile& b) {
        return a.number != b.number ? a.number < b.number : a.species < b.species;
    };
    std::stable_sort(run.step_profiles.begin(), run.step_profiles.end(), by_number);
    std::stable_sort(run.joined_profiles.begin(), run.joined_profiles.end(), by_number);
    // A running profile is worth showing only while its species has no
    // finished step: afterwards it repeats the last step's profile.
    std::set<int> finished;
    for (const Profile& p : run.step_profiles) finished.insert(p.species);
    std::erase_if(run.running_profiles, [&](const Profile& p) { return finished.count(p.species) != 0; });
    std::stable_sort(run.running_profiles.begin(), run.running_profiles.end(),
                     [](const Profile& a, const Profile& b) { return a.species < b.species; });

    for (const auto& [species, name] : pearson_names) {
        const auto text = read(*name, kMaxProfileBytes, "Pearson IV file");
        if (!text) continue;
        std::istringstream in(*text);
        std::string error;
        if (auto curves = ParsePearson(in, error)) {
            curves->species = species;
            run.pearson.push_back(std::move(*curves));
        } else {
            skip(*name, error);
        }
    }

    if (const auto bytes = read("Target.damage3D.bin", DamageMap::kFileBytes,
                                "damage file of 100 x 21 x 21 cells")) {
        std::string error;
        if (auto map = ParseDamage(*bytes, error)) {
            run.damage = std::move(*map);
        } else {
            skip("Target.damage3D.bin", error);
        }
    }

    // Read line by line: it may legitimately be large.
    if (std::ifstream in(dir / "MaxAmorf_vs_Dose.dat", std::ios::binary);
        in && fits("MaxAmorf_vs_Dose.dat", MaxAmorfLimit(run.parameters),
                   "MaxAmorf_vs_Dose.dat of the run's ions")) {
        std::string error;
        if (auto points = ParseMaxAmorf(in, error)) {
            run.max_amorf = std::move(*points);
        } else {
            skip("MaxAmorf_vs_Dose.dat", error);
        }
    }
    return run;
}

}  // namespace quarnix::plot
