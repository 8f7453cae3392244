#include "cascade/Cascade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../TestHelpers.h"
#include "../util/AllocationCounter.h"
#include "driver/RunSetup.h"
#include "driver/Simulation.h"
#include "target/LayerStack.h"
#include "util/Error.h"

namespace quarnix {
namespace {

/// The nuclear tables of the real pairs, computed once per test process
/// (a pair takes a noticeable time to compute) into a temporary directory.
const std::string& SharedTablesDirectory() {
    static test::TempDir dir;
    static const std::string path = dir.path().string() + "/";
    return path;
}

/// What a finished particle ends as; compared between runs.
struct Outcome {
    int ion;
    int atom;
    ParticleStatus status;
    Vector3 abs;
    double energy, weight, path, time;
    std::uint32_t collisions;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

bool IsFinal(ParticleStatus s) {
    switch (s) {
        case ParticleStatus::Interstitial:
        case ParticleStatus::Sputtered:
        case ParticleStatus::BackScattered:
        case ParticleStatus::ImplantedIon:
        case ParticleStatus::OutsideIon:
        case ParticleStatus::IonNotFollowed:
        case ParticleStatus::NotFollowed:
        case ParticleStatus::OutsideAtom:
            return true;
        default:
            return false;
    }
}

bool IsIonStatus(ParticleStatus s) {
    return s == ParticleStatus::BackScattered || s == ParticleStatus::ImplantedIon ||
           s == ParticleStatus::OutsideIon || s == ParticleStatus::IonNotFollowed;
}

/// Boron into the default silicon target (a (100) wafer, 7° tilt, 22°
/// twist), set up as the run does it, with the real nuclear tables and
/// without electron-density files.
struct IonRun {
    std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
    std::ostringstream out, err;
    test::TempDir dir;
    ImplantRecord record;

    explicit IonRun(int level = 1, double energy = 10000.0,
                    void (*before_setup)(Simulation&) = nullptr) {
        Simulation& s = *sim;
        s.SetDefaults();
        s.AtomList.Add(AtomRecord("B", 11.009, 5, 1480.0));
        s.AtomList.Add(AtomRecord("Si", 28.086, 14, 645.0));
        s.ABC = {1, 0, 0};
        s.FLAT = {0, 1, 0};
        s.Seed1 = 1234;
        s.Seed2 = 5678;
        s.LevelOfSimulation = level;
        s.RedirectOutput(out, err);
        s.Damage.SetOutputDirectory(dir.path().string());
        if (before_setup != nullptr) before_setup(s);
        // The table directory is read once by the set-up; the variable is
        // put back afterwards so that later tests see the environment as it was.
        const char* previous = std::getenv("TABLES3DDIR");
        const std::string saved = previous != nullptr ? previous : "";
        setenv("TABLES3DDIR", SharedTablesDirectory().c_str(), 1);
        // The signs of the thermal displacements restart like a new process.
        SignSource().Seed(1);
        char program[] = "quarnix", input[] = "run.in";
        char* argv[] = {program, input, nullptr};
        RunSetup(s, 2, argv, false, false);
        s.Tables.LoadAll();  // the pairs an earlier test of this process computed
        if (previous != nullptr) {
            setenv("TABLES3DDIR", saved.c_str(), 1);
        } else {
            unsetenv("TABLES3DDIR");
        }
        record.energy = energy;
        record.tha = 7.0;
        record.phi = 22.0;
        record.numberOfImplants = 20;
        BeginDoseStep(s, record, 1);
    }

    /// Runs `n` ions; returns every finished particle.
    std::vector<Outcome> Run(int n) {
        std::vector<Outcome> outcomes;
        for (int i = 0; i < n; ++i) {
            RunIon(*sim);
            EXPECT_EQ(sim->CascadeStack.Count(), 0);
            for (const Particle& p : sim->FinishedList)
                outcomes.push_back({i, p.site.occupant, p.status, p.Abs, p.Energy, p.weight, p.path,
                                    p.time, p.collisions});
            sim->FinishedList.Clear();
            ++sim->IonNumber;
        }
        return outcomes;
    }
};

TEST(RunIon, FollowLevelOneRunsIonsToAFinalStateReproducibly) {
    IonRun first;
    const std::vector<Outcome> outcomes = first.Run(20);
    std::vector<double> weight(20, 0.0);
    int collided = 0;
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(IsIonStatus(o.status)) << ParticleStatusName(o.status);
        EXPECT_EQ(o.atom, 1);
        weight[static_cast<std::size_t>(o.ion)] += o.weight;
        if (o.collisions > 0) ++collided;
    }
    for (double w : weight) EXPECT_EQ(w, first.sim->WEffective) << "one ion per simulated ion";
    EXPECT_GT(collided, 15);
    EXPECT_GT(first.sim->Engine.PartnerSum, 0.0L);
    EXPECT_EQ(first.err.str().find("Wrong status"), std::string::npos) << first.err.str();

    IonRun second;
    EXPECT_EQ(second.Run(20), outcomes) << "same seeds, same cascade";
}

TEST(RunIon, HigherLevelFollowsEveryRecoilToRest) {
    IonRun run(2, 2000.0);
    const std::vector<Outcome> outcomes = run.Run(3);
    int recoils = 0;
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(IsFinal(o.status)) << ParticleStatusName(o.status);
        if (!IsIonStatus(o.status)) {
            ++recoils;
            EXPECT_EQ(o.atom, 2);
        }
    }
    EXPECT_GT(recoils, 3);
}

TEST(RunIon, MolecularIonSharesItsEnergyByMass) {
    IonRun run(1, 30000.0, [](Simulation& s) { s.MaxDepth = -100.0; });
    run.sim->ProjectileAtoms = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<Outcome> outcomes = run.Run(1);
    // Both stop at once beyond MaxDepth; the species listed last goes first.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(run.sim->ProjectileCount, 2);
    EXPECT_DOUBLE_EQ(run.sim->ProjectileMass, 11.009 + 28.086);
    EXPECT_EQ(outcomes[0].atom, 2);
    EXPECT_DOUBLE_EQ(outcomes[0].energy, 30000.0 * 28.086 / (11.009 + 28.086));
    EXPECT_EQ(outcomes[1].atom, 1);
    EXPECT_DOUBLE_EQ(outcomes[1].energy, 30000.0 * 11.009 / (11.009 + 28.086));
    for (const Outcome& o : outcomes) EXPECT_EQ(o.status, ParticleStatus::IonNotFollowed);
}

TEST(RunIon, SplittingByDepthAndEnergyKeepsTheWeight) {
    IonRun run;
    Hist& hist = run.sim->Histograms[1];
    hist.levels = 2;
    hist.splitDepths = {};
    hist.splitDepths[0] = 30.0;
    hist.splitDepths[1] = 60.0;
    hist.smallestDepth = 0.0;
    hist.largestDepth = 1e4;
    run.sim->StepPE = 0.5;
    run.sim->pX = 1.0;
    const std::vector<Outcome> outcomes = run.Run(6);
    std::vector<double> weight(6, 0.0);
    std::size_t copies = 0;
    for (const Outcome& o : outcomes) {
        weight[static_cast<std::size_t>(o.ion)] += o.weight;
        EXPECT_GE(o.weight, run.sim->WEffective / 16.0) << "at most two splits of each kind";
    }
    copies = outcomes.size();
    for (double w : weight) EXPECT_DOUBLE_EQ(w, run.sim->WEffective);
    EXPECT_GT(copies, 6u);
}

TEST(RunIon, SplittingNeverMultipliesAnIonWithoutBound) {
    // Split depths at the surface for the largest number of levels: every
    // level is passed at once, 2^20 copies without a bound.  The ion stops
    // splitting at the bound (65536 in a run, lowered here to keep the test
    // short), and its weight is kept.
    EXPECT_EQ(Simulation().MaxSplitCopies, kMaxSplitCopiesPerIon);
    IonRun run;
    run.sim->MaxSplitCopies = 300;
    Hist& hist = run.sim->Histograms[1];
    hist.levels = Hist::kMaxLevels;
    hist.splitDepths = {};
    const std::vector<Outcome> outcomes = run.Run(1);
    double weight = 0.0;
    for (const Outcome& o : outcomes) weight += o.weight;
    EXPECT_NEAR(weight, run.sim->WEffective, 1e-12 * run.sim->WEffective);
    EXPECT_EQ(run.sim->SplitCopies, 300u);
    EXPECT_EQ(outcomes.size(), 301u);
}

TEST(RunIon, IterationLimitsAbandonTheIon) {
    {
        IonRun run(1, 10000.0, [](Simulation& s) { s.MaxIterationsPerImplant = 0; });
        const std::vector<Outcome> outcomes = run.Run(3);
        for (const Outcome& o : outcomes) {
            EXPECT_EQ(o.status, ParticleStatus::IonNotFollowed);
            EXPECT_GE(o.collisions, 1u);
            EXPECT_LE(o.collisions, 2u);
        }
    }
    {
        // An ion above the surface flying away never counts as back-scattered:
        // the free-flight limit ends it.
        IonRun run(1, 10000.0, [](Simulation& s) {
            s.Randomize = 0;
            s.POS = {-10.0, 0.0, 0.0};
        });
        run.sim->BeamDirection = {-1.0, 0.0, 0.0};
        RunIon(*run.sim);
        ASSERT_EQ(run.sim->FinishedList.Count(), 1);
        const Particle& p = *run.sim->FinishedList.First();
        EXPECT_EQ(p.status, ParticleStatus::IonNotFollowed);
        EXPECT_EQ(p.freeSteps, 52u);
        EXPECT_EQ(p.lastImpact, 0.0);
    }
}

TEST(RunIon, PolycrystallineGrainIsTurnedAndFoldedInItsOwnFrame) {
    // A polycrystalline layer shows the ion a random grain: the crystal's
    // sites are turned, and positions fold along the grain's own cell axes.
    IonRun poly(1, 10000.0, [](Simulation& s) {
        LayerRecord layer = DefaultLayer(2);
        layer.layerType = static_cast<std::int32_t>(LayerType::Polycrystalline);
        s.LayerList.Add(layer);
        s.MaxDepth = -100.0;
    });
    poly.Run(1);
    const Matrix3& R = poly.sim->LayerRotation;
    Crystal& crystal = poly.sim->CurrentCrystal;
    auto site = crystal.SiteList.begin();
    bool turned = false;
    for (const Site& original : crystal.NeighbourList[0]) {
        const Vector3 want = R.Apply(original.position);
        EXPECT_NEAR(site->position.x, want.x, 1e-12);
        if (Length(site->position - original.position) > 1e-6) turned = true;
        ++site;
    }
    EXPECT_TRUE(turned);

    const Target& engine = poly.sim->Engine;
    ASSERT_TRUE(engine.GrainTurned());
    const double L = engine.cell.x;
    for (const Vector3& v : {Vector3{3.1, -2.9, 0.4}, Vector3{17.0, 5.5, -40.2}}) {
        const Vector3 folded = R.ApplyTransposed(engine.Fold(v));
        const Vector3 shift = R.ApplyTransposed(v) - folded;
        for (double c : {folded.x, folded.y, folded.z}) EXPECT_LE(std::fabs(c), L / 2 + 1e-12);
        for (double c : {shift.x, shift.y, shift.z})
            EXPECT_NEAR(c / L, std::round(c / L), 1e-9) << "a whole number of grain cells";
    }
}

TEST(RunIon, GrainSizeRenewsTheGrainAlongThePath) {
    // Without a grain size an ion sees one grain for as long as it stays in
    // the layer; with one, a new grain after every path drawn with that mean.
    auto poly = [](bool small_grains) {
        return std::make_unique<IonRun>(1, 10000.0, small_grains ? [](Simulation& s) {
            LayerRecord layer = DefaultLayer(2);
            layer.layerType = static_cast<std::int32_t>(LayerType::Polycrystalline);
            layer.grainSize = 30.0;
            s.LayerList.Add(layer);
        } : [](Simulation& s) {
            LayerRecord layer = DefaultLayer(2);
            layer.layerType = static_cast<std::int32_t>(LayerType::Polycrystalline);
            s.LayerList.Add(layer);
        });
    };
    auto one = poly(false);
    const std::vector<Outcome> whole = one->Run(3);
    EXPECT_EQ(one->sim->RotationCount, 3u);
    auto many = poly(true);
    const std::vector<Outcome> grains = many->Run(3);
    double path = 0.0;
    for (const Outcome& o : grains) path += o.path;
    // About one grain per 30 Å of path (ions travel several hundred Å).
    EXPECT_GT(many->sim->RotationCount, 3u + static_cast<unsigned>(path / 30.0 / 2.0));
    EXPECT_LT(many->sim->RotationCount, 3u + static_cast<unsigned>(path / 30.0 * 2.0));
}

TEST(RunIon, AmorphousLayerIsARandomMedium) {
    // Collisions one free path λ = N^(-1/3) apart, whatever the interaction
    // radius of the crystal query; the lattice is never turned.
    auto amorphous = [](double radius) {
        return std::make_unique<IonRun>(2, 10000.0, radius == 2.2 ? [](Simulation& s) {
            LayerRecord layer = DefaultLayer(2);
            layer.layerType = static_cast<std::int32_t>(LayerType::Amorphous);
            s.LayerList.Add(layer);
            s.InteractionRadius = 2.2;
        } : [](Simulation& s) {
            LayerRecord layer = DefaultLayer(2);
            layer.layerType = static_cast<std::int32_t>(LayerType::Amorphous);
            s.LayerList.Add(layer);
            s.InteractionRadius = 3.5;
        });
    };
    auto narrow = amorphous(2.2);
    auto wide = amorphous(3.5);
    const std::vector<Outcome> a = narrow->Run(6);
    const std::vector<Outcome> b = wide->Run(6);
    EXPECT_EQ(narrow->sim->RotationCount, 0u);
    auto site = narrow->sim->CurrentCrystal.SiteList.begin();
    for (const Site& original : narrow->sim->CurrentCrystal.NeighbourList[0]) {
        EXPECT_EQ(site->position, original.position);
        ++site;
    }

    // The same draws give the same cascades up to the first particle that
    // leaves through the front (the exit plane depends on the radius).
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same] &&
           a[same].status != ParticleStatus::BackScattered &&
           a[same].status != ParticleStatus::Sputtered)
        ++same;
    EXPECT_GT(same, 5u);

    const double lambda = std::cbrt(5.431 * 5.431 * 5.431 / 8.0);
    EXPECT_NEAR(narrow->sim->CurrentCrystal.Medium.FreePath(), lambda, 1e-12);
    for (const Outcome& o : a) {
        if (o.status != ParticleStatus::ImplantedIon) continue;
        // Each step flies λ plus the (negative) offset of the asymptotic
        // collision point; a few free flights near the surface add λ each.
        EXPECT_GT(o.path / o.collisions, 0.8 * lambda);
        EXPECT_LT(o.path / o.collisions, 1.02 * lambda);
    }
}

TEST(RunIon, DepthInAGapBetweenLayersEndsTheRun) {
    IonRun run(1, 10000.0, [](Simulation& s) {
        LayerRecord top = DefaultLayer(2);
        top.xMax = 40.0;
        LayerRecord bottom = DefaultLayer(2);
        bottom.xMin = 60.0;
        s.LayerList.Add(top);
        s.LayerList.Add(bottom);
    });
    try {
        run.Run(20);
        FAIL() << "no ion reached the gap";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::NoLayerAtDepth);
        EXPECT_TRUE(e.message().starts_with("MAIN.CPP: No layers found at ( ")) << e.message();
        EXPECT_TRUE(e.message().ends_with(" )\n")) << e.message();
    }
}

void ExpectNoAllocationOnceWarm(bool fast_engine) {
    void (*fast)(Simulation&) = [](Simulation& s) { s.FastEngine = 1; };
    void (*faithful)(Simulation&) = [](Simulation& s) { s.FastEngine = 0; };
    IonRun run(1, 10000.0, fast_engine ? fast : faithful);
    // Thirty ions first: the engine's own lists (the nearby atoms carried
    // into the density table for a random-medium step in an amorphous
    // pocket) grow to their peak on the way.
    run.Run(30);
    // Grow the pools of the lists the cascade uses beyond any cascade's peak.
    Simulation& sim = *run.sim;
    for (int i = 0; i < 4000; ++i) {
        sim.CascadeStack.Add(Particle{});
        sim.FinishedList.Add(Particle{});
        sim.Candidates.Add(Particle{});
        sim.Engine.Partners.Add(Particle{});
        sim.Engine.RecentPartners.Add(Vector3{});
        sim.NearbyAtoms.Add(Vector3{});
    }
    sim.CascadeStack.Clear();
    sim.FinishedList.Clear();
    sim.Candidates.Clear();
    sim.Engine.Partners.Clear();
    sim.Engine.RecentPartners.Clear();
    sim.NearbyAtoms.Clear();

    // The damage file is rewritten every 10,000 deposits (file output, not
    // cascade work): an ion during which that happens is not measured.
    long allocations = 0;
    int measured = 0;
    std::size_t finished = 0;
    for (int i = 0; i < 10; ++i) {
        const int deposits_before = sim.Damage.depositCount;
        const long before = test::AllocationCount();
        RunIon(sim);
        const long made = test::AllocationCount() - before;
        const bool wrote_damage_file = (deposits_before == 0) ||
            (deposits_before - 1) / DamageGrid::kWriteInterval !=
                (sim.Damage.depositCount - 1) / DamageGrid::kWriteInterval;
        if (!wrote_damage_file) {
            allocations += made;
            ++measured;
        }
        finished += static_cast<std::size_t>(sim.FinishedList.Count());
        sim.FinishedList.Clear();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GE(measured, 5);
    EXPECT_GE(finished, 10u);
}

TEST(RunIon, NoAllocationPerStepOnceWarm) { ExpectNoAllocationOnceWarm(false); }
TEST(RunIon, NoAllocationPerStepOnceWarmInTheFastEngine) { ExpectNoAllocationOnceWarm(true); }

// The fast engine draws from a generator of its own, started for every ion
// from the run's: the same seeds give the same cascades, other ones than the
// faithful engine's.
TEST(RunIon, FastEngineIsReproducible) {
    void (*fast)(Simulation&) = [](Simulation& s) { s.FastEngine = 1; };
    IonRun first(1, 10000.0, fast);
    const std::vector<Outcome> outcomes = first.Run(20);
    IonRun second(1, 10000.0, fast);
    EXPECT_EQ(second.Run(20), outcomes) << "same seeds, same cascade";
    IonRun faithful(1, 10000.0, [](Simulation& s) { s.FastEngine = 0; });
    EXPECT_NE(faithful.Run(20), outcomes);
}

}  // namespace
}  // namespace quarnix
