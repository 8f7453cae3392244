#include "plot/RunSummary.h"

#include <cstdio>

#include "plot/Moments.h"
#include "util/Format.h"

namespace quarnix::plot {

namespace {

const Profile* FindStepProfile(const RunContents& run, int step, int species) {
    for (const Profile& p : run.step_profiles)
        if (p.number == step && p.species == species) return &p;
    return nullptr;
}

/// The dose steps behind a profile (empty when Parameters.out does not say).
StepGroup StepsOf(const RunContents& run, const Profile& profile) {
    const RunParameters& parameters = run.parameters;
    const int steps = static_cast<int>(parameters.steps.size());
    switch (profile.kind) {
        case ProfileKind::Step:
            if (profile.number >= 1 && profile.number <= steps) return {profile.number, profile.number};
            break;
        case ProfileKind::Joined: {
            const auto groups = parameters.Groups();
            if (profile.number >= 1 && profile.number <= static_cast<int>(groups.size()))
                return groups[static_cast<std::size_t>(profile.number) - 1];
            break;
        }
        case ProfileKind::Running:
            // A species shows a running profile only before its first
            // finished step: the first step that tracks it.
            for (int s = 1; s <= steps; ++s)
                for (int species : parameters.steps[static_cast<std::size_t>(s) - 1].species)
                    if (species == profile.species) return {s, s};
            break;
    }
    return {0, 0};
}

std::string EnergyText(double energy_eV) {
    if (energy_eV >= 1e6) return Format("%g MeV", energy_eV * 1e-6);
    if (energy_eV >= 1e3) return Format("%g keV", energy_eV * 1e-3);
    return Format("%g eV", energy_eV);
}

std::string Which(const RunContents& run, const Profile& profile) {
    switch (profile.kind) {
        case ProfileKind::Step: return "step " + std::to_string(profile.number);
        case ProfileKind::Joined: {
            const StepGroup group = StepsOf(run, profile);
            std::string text = "dose " + std::to_string(profile.number) + " joined";
            if (group.first_step != group.last_step)
                text += " (steps " + std::to_string(group.first_step) + "-" + std::to_string(group.last_step) + ")";
            return text;
        }
        case ProfileKind::Running: return "running, ion " + std::to_string(profile.header.ion_number);
    }
    return {};
}

const char* KindName(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Step: return "step profile";
        case ProfileKind::Joined: return "joined profile";
        case ProfileKind::Running: return "running profile";
    }
    return "profile";
}

}  // namespace

std::string PrintableText(const std::string& text) {
    std::string printable = text;
    for (char& c : printable)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return printable;
}

IonCounts CountIons(const RunContents& run, const Profile& profile) {
    IonCounts counts{profile.header.virtual_ions, profile.header.real_ions, false};
    if (profile.kind != ProfileKind::Joined) return counts;
    const StepGroup group = StepsOf(run, profile);
    if (group.first_step == 0) return counts;
    IonCounts sum;
    for (int s = group.first_step; s <= group.last_step; ++s) {
        const Profile* step = FindStepProfile(run, s, profile.species);
        if (step == nullptr) {
            counts.last_piece_only = group.first_step != group.last_step;
            return counts;
        }
        sum.virtual_ions += step->header.virtual_ions;
        sum.real_ions += step->header.real_ions;
    }
    return sum;
}

std::string ProfileLabel(const RunContents& run, const Profile& profile) {
    std::string label = PrintableText(run.parameters.SpeciesName(profile.species)) + ", " + Which(run, profile) + ":";
    const StepGroup group = StepsOf(run, profile);
    if (group.first_step != 0) {
        const auto& steps = run.parameters.steps;
        double dose = 0.0;
        for (int s = group.first_step; s <= group.last_step; ++s)
            dose += steps[static_cast<std::size_t>(s) - 1].dose_per_cm2;
        const double energy_eV = steps[static_cast<std::size_t>(group.first_step) - 1].energy_eV;
        label.append(" ").append(EnergyText(energy_eV)).append(Format(", %.3g cm⁻²,", dose));
    }
    const IonCounts ions = CountIons(run, profile);
    label += Format(" %ld ions (real %.4g)", ions.virtual_ions, ions.real_ions);
    return label;
}

const std::vector<Profile>& SummarisedProfiles(const RunContents& run) {
    if (!run.joined_profiles.empty()) return run.joined_profiles;
    if (!run.step_profiles.empty()) return run.step_profiles;
    return run.running_profiles;
}

std::vector<std::string> SummaryLines(const RunContents& run) {
    std::vector<std::string> lines;
    for (const Profile& profile : SummarisedProfiles(run)) {
        const std::string atom = "atom " + std::to_string(profile.species);
        const std::string name = run.parameters.SpeciesName(profile.species);
        std::string line = name == atom ? atom : PrintableText(name) + " (" + atom + ")";
        line.append(", ").append(KindName(profile.kind)).append(" ").append(PrintableText(profile.file_name));
        line.append(": ");
        if (const auto m = ComputeDepthMoments(profile.rows)) {
            line += Format("Rp = %.6g nm, ΔRp = %.6g nm, skewness = %.6g, kurtosis = %.6g", m->mean_nm,
                           m->straggle_nm, m->skewness, m->kurtosis);
        } else {
            line += "empty profile";
        }
        const IonCounts ions = CountIons(run, profile);
        line += Format(", ions simulated = %ld, real = %.6g", ions.virtual_ions, ions.real_ions);
        if (ions.last_piece_only) line += " (last piece only)";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace quarnix::plot
