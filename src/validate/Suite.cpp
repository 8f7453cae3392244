#include "validate/Suite.h"

#include <algorithm>
#include <set>

namespace quarnix::validate {

namespace {

SuiteCheck Against(const std::string& group, const std::string& case_name, Quantity quantity,
                  ReferenceKey reference, Rule rule, double limit) {
    SuiteCheck check;
    check.group = group;
    check.case_name = case_name;
    check.quantity = quantity;
    check.reference = std::move(reference);
    check.rule = rule;
    check.limit = limit;
    return check;
}

SuiteCheck Versus(const std::string& group, const std::string& case_name, Quantity quantity,
                 const std::string& other_case, Rule rule, double limit) {
    SuiteCheck check;
    check.group = group;
    check.case_name = case_name;
    check.quantity = quantity;
    check.other_case = other_case;
    check.rule = rule;
    check.limit = limit;
    return check;
}

}  // namespace

const char* QuantityName(Quantity quantity) {
    switch (quantity) {
        case Quantity::Rp: return "Rp";
        case Quantity::Straggle: return "dRp";
        case Quantity::Peak: return "peak";
        case Quantity::Tail: return "tail";
        case Quantity::Distribution: return "depths";
    }
    return "?";
}

std::string SuiteCheck::Id() const {
    std::string id = group + "/" + case_name + "/" + QuantityName(quantity) + "/";
    return id + (reference ? reference->source : other_case);
}

const SuiteCase* Suite::FindCase(const std::string& name) const {
    for (const SuiteCase& c : cases)
        if (c.name == name) return &c;
    return nullptr;
}

Suite Suite::Select(const std::string& pattern) const {
    Suite selected;
    std::set<std::string> needed;
    for (const SuiteCheck& check : checks) {
        if (check.Id().find(pattern) == std::string::npos) continue;
        selected.checks.push_back(check);
        needed.insert(check.case_name);
        if (!check.other_case.empty()) needed.insert(check.other_case);
    }
    for (const SuiteCase& c : cases)
        if (needed.count(c.name)) selected.cases.push_back(c);
    for (const SuitePanel& panel : panels) {
        SuitePanel kept = panel;
        kept.cases.clear();
        for (const std::string& name : panel.cases)
            if (needed.count(name)) kept.cases.push_back(name);
        if (!kept.cases.empty()) selected.panels.push_back(kept);
    }
    return selected;
}

// Ion counts.  The standard error of Rp is ΔRp/√N: for boron at 10 keV in
// amorphous silicon ΔRp/Rp ≈ 0.45, so 20 000 ions give 0.32 % on one Rp and
// 0.45 % on the ratio of two independent runs, a quarter of the tightest
// tolerance (2 %).  Cases judged at 3 % or looser take 10 000 ions, the
// costly boron at 100 keV (ΔRp/Rp ≈ 0.23, judged at 5 %) 4 000.  Quick mode
// takes 300 to 1 000 ions per case, about two minutes in all on one core.
Suite DefaultSuite() {
    Suite s;
    s.cases = {
        {"aSi_B10", "a-Si, B 10 keV", 1000, 20000},
        {"aSi_P30", "a-Si, P 30 keV", 1000, 20000},
        {"aSi_As50", "a-Si, As 50 keV", 1000, 20000},
        {"aSi_B100", "a-Si, B 100 keV", 300, 4000},
        {"aSi_As150", "a-Si, As 150 keV", 300, 4000},
        {"aSiO2_B10", "a-SiO2, B 10 keV", 1000, 10000},
        {"aSi_B10_ir220", "a-Si, B 10 keV, InteractionRadius 2.2 A", 1000, 20000},
        {"aSi_B10_ir350", "a-Si, B 10 keV, InteractionRadius 3.5 A", 1000, 20000},
        {"aSi_As50_ir220", "a-Si, As 50 keV, InteractionRadius 2.2 A", 1000, 20000},
        {"aSi_As50_ir350", "a-Si, As 50 keV, InteractionRadius 3.5 A", 1000, 20000},
        {"aSi_B10_sd000", "a-Si, B 10 keV, SD2 0 A", 1000, 20000},
        {"aSi_B10_sd050", "a-Si, B 10 keV, SD2 0.5 A", 1000, 20000},
        {"aSi_As50_sd000", "a-Si, As 50 keV, SD2 0 A", 1000, 20000},
        {"aSi_As50_sd050", "a-Si, As 50 keV, SD2 0.5 A", 1000, 20000},
        {"aSi_B10_sc8", "a-Si as 8 primitive basis atoms, B 10 keV", 1000, 20000},
        {"aSi_B10_super211", "a-Si as 2x1x1 supercell, B 10 keV", 1000, 20000},
        {"aSi_B10_cristobaliteSi", "a-Si in cristobalite cell, B 10 keV", 1000, 20000},
        {"aSi_B10_compressed", "a-Si diamond compressed to same density, B 10 keV", 1000, 20000},
        {"pSi100_B10_t0", "poly-Si (100), B 10 keV, 0 deg", 1000, 10000},
        {"pSi100_B10_t7", "poly-Si (100), B 10 keV, 7/22 deg", 1000, 10000},
        {"pSi110_B10_t0", "poly-Si (110), B 10 keV, 0 deg", 1000, 10000},
        {"pSi110_B10_t7", "poly-Si (110), B 10 keV, 7/22 deg", 1000, 10000},
        {"cSi100_B10_t0", "c-Si (100), B 10 keV, 0 deg", 500, 5000},
        {"cSi100_B10_t7", "c-Si (100), B 10 keV, 7/22 deg", 1000, 10000},
        {"cSi110_B10_t0", "c-Si (110), B 10 keV, 0 deg", 500, 5000},
        {"cSi100_P30_t7", "c-Si (100), P 30 keV, 7/22 deg", 1000, 20000},
        {"eng_cSi100_B10_t7", "faithful engine: c-Si (100), B 10 keV, 7/22 deg", 1000, 20000},
        {"eng_cSi100_B10_t7_fast", "fast engine: c-Si (100), B 10 keV, 7/22 deg", 1000, 20000},
        {"eng_cSi100_B10_t0", "faithful engine: c-Si (100), B 10 keV, 0 deg", 1000, 20000},
        {"eng_cSi100_B10_t0_fast", "fast engine: c-Si (100), B 10 keV, 0 deg", 1000, 20000},
        {"eng_aSi_As50", "faithful engine: a-Si, As 50 keV", 1000, 20000},
        {"eng_aSi_As50_fast", "fast engine: a-Si, As 50 keV", 1000, 20000},
        {"eng_cSi100_B10_t7_recoils", "faithful engine: c-Si (100), B 10 keV, 7/22 deg, recoils", 500, 20000},
        {"eng_cSi100_B10_t7_recoils_fast", "fast engine: c-Si (100), B 10 keV, 7/22 deg, recoils", 500, 20000},
    };

    // 1. Amorphous targets against the reference moments: the peer code with
    // its tolerances; the LSS tables (theory, 1975) for information only, as
    // their Rp lies 6-18 % below the peer code's for these cases.
    struct Reference {
        const char* case_name;
        const char* target;
        const char* ion;
        double energy_keV;
    };
    const Reference amorphous[] = {
        {"aSi_B10", "a-Si", "B", 10},    {"aSi_P30", "a-Si", "P", 30},     {"aSi_As50", "a-Si", "As", 50},
        {"aSi_B100", "a-Si", "B", 100},  {"aSi_As150", "a-Si", "As", 150}, {"aSiO2_B10", "a-SiO2", "B", 10},
    };
    for (const Reference& r : amorphous) {
        const bool has_peer = std::string(r.case_name) != "aSi_As150";
        const bool has_lss = std::string(r.target) == "a-Si";
        if (has_peer) {
            const ReferenceKey peer{r.target, r.ion, r.energy_keV, "peer"};
            s.checks.push_back(Against("range", r.case_name, Quantity::Rp, peer, Rule::Within, 0.05));
            s.checks.push_back(Against("range", r.case_name, Quantity::Straggle, peer, Rule::Within, 0.10));
        }
        if (has_lss) {
            const ReferenceKey lss{r.target, r.ion, r.energy_keV, "LSS"};
            s.checks.push_back(Against("range", r.case_name, Quantity::Rp, lss, Rule::Info, 0.0));
            s.checks.push_back(Against("range", r.case_name, Quantity::Straggle, lss, Rule::Info, 0.0));
        }
    }

    // 2. Numerical parameters of the collision search must not move Rp.
    for (const char* ion : {"B10", "As50"}) {
        const std::string base = std::string("aSi_") + ion;
        for (const char* variant : {"_ir220", "_ir350"})
            s.checks.push_back(Versus("radius", base + variant, Quantity::Rp, base, Rule::Within, 0.02));
    }
    for (const char* ion : {"B10", "As50"}) {
        const std::string base = std::string("aSi_") + ion;
        for (const char* variant : {"_sd000", "_sd050"})
            s.checks.push_back(Versus("window", base + variant, Quantity::Rp, base, Rule::Within, 0.03));
    }

    // 3. An amorphous layer depends on its composition and density only.
    s.checks.push_back(Versus("cell", "aSi_B10_sc8", Quantity::Rp, "aSi_B10", Rule::Within, 0.02));
    s.checks.push_back(Versus("cell", "aSi_B10_super211", Quantity::Rp, "aSi_B10", Rule::Within, 0.02));
    s.checks.push_back(
        Versus("cell", "aSi_B10_cristobaliteSi", Quantity::Rp, "aSi_B10_compressed", Rule::Within, 0.02));

    // 4. A polycrystal has no preferred direction.
    for (const char* c : {"pSi100_B10_t7", "pSi110_B10_t0", "pSi110_B10_t7"})
        s.checks.push_back(Versus("poly", c, Quantity::Rp, "pSi100_B10_t0", Rule::Within, 0.03));

    // 5. Channeling in the crystal: deep along <100> and deeper along <110>;
    // off axis (7/22 degrees) the peak stays where the amorphous one is.
    s.checks.push_back(Versus("channel", "cSi100_B10_t0", Quantity::Rp, "cSi100_B10_t7", Rule::AtLeast, 2.0));
    s.checks.push_back(Versus("channel", "cSi110_B10_t0", Quantity::Rp, "cSi100_B10_t0", Rule::AtLeast, 1.0));
    s.checks.push_back(Versus("channel", "cSi110_B10_t0", Quantity::Rp, "cSi100_B10_t7", Rule::AtLeast, 1.0));
    s.checks.push_back(Versus("channel", "cSi100_P30_t7", Quantity::Peak, "aSi_P30", Rule::Within, 0.10));

    // 6. The fast engine gives the faithful engine's results in distribution:
    // the depths pass a two-sample Kolmogorov-Smirnov test at 1 %, and Rp,
    // dRp and the share beyond 2 Rp agree within two standard errors.
    for (const char* base : {"eng_cSi100_B10_t7", "eng_cSi100_B10_t0", "eng_aSi_As50", "eng_cSi100_B10_t7_recoils"}) {
        const std::string fast = std::string(base) + "_fast";
        for (const Quantity q : {Quantity::Rp, Quantity::Straggle, Quantity::Tail})
            s.checks.push_back(Versus("engine", fast, q, base, Rule::Equivalent, 2.0));
        s.checks.push_back(Versus("engine", fast, Quantity::Distribution, base, Rule::SameDistribution, 0.01));
    }

    auto refs = [](const char* target, const char* ion, double energy_keV, bool peer, bool lss) {
        std::vector<ReferenceKey> keys;
        if (peer) keys.push_back({target, ion, energy_keV, "peer"});
        if (lss) keys.push_back({target, ion, energy_keV, "LSS"});
        return keys;
    };
    s.panels = {
        {"B 10 keV into amorphous Si", {"aSi_B10"}, refs("a-Si", "B", 10, true, true), false},
        {"P 30 keV into amorphous Si", {"aSi_P30"}, refs("a-Si", "P", 30, true, true), false},
        {"As 50 keV into amorphous Si", {"aSi_As50"}, refs("a-Si", "As", 50, true, true), false},
        {"B 100 keV into amorphous Si", {"aSi_B100"}, refs("a-Si", "B", 100, true, true), false},
        {"As 150 keV into amorphous Si", {"aSi_As150"}, refs("a-Si", "As", 150, false, true), false},
        {"B 10 keV into amorphous SiO2", {"aSiO2_B10"}, refs("a-SiO2", "B", 10, true, false), false},
        {"B 10 keV, a-Si: InteractionRadius and SD2",
         {"aSi_B10", "aSi_B10_ir220", "aSi_B10_ir350", "aSi_B10_sd000", "aSi_B10_sd050"}, {}, false},
        {"As 50 keV, a-Si: InteractionRadius and SD2",
         {"aSi_As50", "aSi_As50_ir220", "aSi_As50_ir350", "aSi_As50_sd000", "aSi_As50_sd050"}, {}, false},
        {"B 10 keV, a-Si: cell descriptions",
         {"aSi_B10", "aSi_B10_sc8", "aSi_B10_super211", "aSi_B10_cristobaliteSi", "aSi_B10_compressed"}, {}, false},
        {"B 10 keV, polycrystalline Si",
         {"pSi100_B10_t0", "pSi100_B10_t7", "pSi110_B10_t0", "pSi110_B10_t7", "aSi_B10"}, {}, false},
        {"B 10 keV, crystalline Si", {"cSi100_B10_t0", "cSi100_B10_t7", "cSi110_B10_t0", "aSi_B10"}, {}, true},
        {"P 30 keV, crystalline Si off axis", {"cSi100_P30_t7", "aSi_P30"}, {}, true},
        {"B 10 keV, c-Si (100): faithful and fast engines",
         {"eng_cSi100_B10_t7", "eng_cSi100_B10_t7_fast", "eng_cSi100_B10_t0", "eng_cSi100_B10_t0_fast"}, {}, true},
        {"Faithful and fast engines: As 50 keV a-Si, B 10 keV with recoils",
         {"eng_aSi_As50", "eng_aSi_As50_fast", "eng_cSi100_B10_t7_recoils", "eng_cSi100_B10_t7_recoils_fast"}, {}, true},
    };
    return s;
}

}  // namespace quarnix::validate
