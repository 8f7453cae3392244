#include "cascade/Target.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "util/Error.h"

namespace quarnix {
namespace {

using test::EngineRun;

constexpr double kEps = 1.0862e-05;

// ---------------------------------------------------------------------------
// Partners and pair kinematics
// ---------------------------------------------------------------------------

class Phase1Test : public ::testing::Test {
protected:
    EngineRun run;
    Simulation& sim = *run.sim;
    Target& engine = sim.Engine;
    double r2 = -1, fraction = -1, loss = -1;
    Vector3 dir{9, 9, 9}, D{9, 9, 9};

    void SetUp() override {
        run.Tables({{1, 2}, {1, 3}}, test::LinearOutcome());
        run.Tables({{1, 1}}, [](double E, double) {
            // Boron on boron, head on: all the energy goes to the atom.
            return CollisionValues{0.0, 0.0, 1.0, 0.0, E, 0.0, 0.0};
        });
        // Boron at 1000 eV, cell origin at (10, 0, 0).
        engine.projectile = EngineRun::Mover(1, {10, 0, 0}, 1000.0);
    }
    int Phase1() { return engine.Phase1(sim, r2, fraction, loss, dir, D); }
};

TEST_F(Phase1Test, SingleCandidateIsThePartner) {
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
    ASSERT_EQ(Phase1(), 1);

    // a = 1, p = 0.5, X = a + x1 = 0.9; recoil at 53.13° (cos 0.6) towards the atom.
    const Particle& partner = *engine.Partners.First();
    EXPECT_NEAR(partner.Ghi, 0.9, 1e-12);
    EXPECT_NEAR(partner.lastImpact, 0.5, 1e-12);
    EXPECT_NEAR(partner.Energy, 0.2, 1e-12);
    const double k = std::sqrt(28.086 * partner.Energy / 11.009);
    EXPECT_NEAR(partner.Dir.x, 0.6 * k, 1e-12);
    EXPECT_NEAR(partner.Dir.y, 0.8 * k, 1e-12);
    EXPECT_EQ(partner.Dir.z, 0.0);
    // Recoil start: site moved by x2 along the path; Org/Abs absolute.
    EXPECT_NEAR(partner.site.position.x, 1.3, 1e-12);
    EXPECT_EQ(partner.Org, (Vector3{11.0, 0.5, 0.0}));
    EXPECT_NEAR(partner.Abs.x, 11.3, 1e-12);

    const Vector3 rest{1.0 - 0.6 * k, -0.8 * k, 0.0};
    EXPECT_NEAR(r2, Dot(rest, rest), 1e-12);
    EXPECT_NEAR(dir.x, rest.x / Length(rest), 1e-12);
    EXPECT_NEAR(dir.y, rest.y / Length(rest), 1e-12);
    EXPECT_NEAR(fraction, 0.2, 1e-12);
    EXPECT_NEAR(D.x, 0.9, 1e-12);
    EXPECT_EQ(D.y, 0.0);
    // The scratch projectile: energy after the collision, at the collision point.
    EXPECT_NEAR(engine.scratch.Energy, 800.0, 1e-9);
    EXPECT_NEAR(engine.scratch.site.position.x, 0.9, 1e-12);
    // The equilibrium position is remembered for the next step.
    ASSERT_EQ(engine.RecentPartners.Count(), 1);
    EXPECT_EQ(*engine.RecentPartners.First(), (Vector3{11.0, 0.5, 0.0}));
}

TEST_F(Phase1Test, CandidatesInsideTheWindowCollideTogether) {
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));   // X = 0.9
    sim.Candidates.Add(EngineRun::Candidate(3, {1.3, -0.5, 0.0}));  // X = 1.2 < 0.9 + 0.5
    sim.Candidates.Add(EngineRun::Candidate(2, {2.0, 0.3, 0.0}));   // X = 1.9: outside
    ASSERT_EQ(Phase1(), 2);

    int index = 0;
    Vector3 momentum;
    for (const Particle& p : engine.Partners) {
        if (index++ < 2) {
            EXPECT_NE(p.site.occupant, 0);
            momentum += p.Dir;
        } else {
            EXPECT_EQ(p.site.occupant, 0) << "the partner outside the window is marked not hit";
        }
    }
    const Vector3 rest = kUnitX - momentum;
    EXPECT_NEAR(r2, Dot(rest, rest), 1e-12);
    EXPECT_NEAR(fraction, 0.4, 1e-12);
    EXPECT_NEAR(D.x, 1.2, 1e-12);  // the farthest collision point hit
    EXPECT_EQ(engine.RecentPartners.Count(), 2);
}

TEST_F(Phase1Test, RepeatedPartnerIsDroppedBeforeAnyLookup) {
    engine.RecentPartners.Add({11.0, 0.5, 0.0});
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
    const auto before = engine.RepeatedPartners;
    EXPECT_EQ(Phase1(), 0);
    EXPECT_EQ(engine.RepeatedPartners, before + 1);
    EXPECT_EQ(sim.Candidates.Count(), 0);
    EXPECT_EQ(r2, -1.0) << "outputs untouched";
    EXPECT_EQ(engine.RecentPartners.Count(), 1) << "the recent partners stay";
}

// The stored position of an atom hit and the one recomputed for the next
// query differ by rounding after folding, stepping or turning the cell; the
// atom is still the same one.  A neighbouring site is not.
TEST_F(Phase1Test, RepeatedPartnerIsRecognisedDespiteRounding) {
    struct Case {
        Vector3 offset;
        bool repeated;
    };
    for (const Case& c : {Case{{3e-18, -6e-14, 1e-15}, true}, Case{{5e-5, 0.0, -5e-5}, true},
                          Case{{0.0, 2e-4, 0.0}, false}, Case{{1.0, 0.0, 0.0}, false}}) {
        engine.RecentPartners.Clear();
        engine.Partners.Clear();
        sim.Candidates.Clear();
        engine.RecentPartners.Add(Vector3{11.0, 0.5, 0.0} + c.offset);
        sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
        const auto before = engine.RepeatedPartners;
        EXPECT_EQ(Phase1(), c.repeated ? 0 : 1) << c.offset;
        EXPECT_EQ(engine.RepeatedPartners, before + (c.repeated ? 1 : 0)) << c.offset;
    }
}

TEST_F(Phase1Test, AtomBehindIsTakenAsJustAhead) {
    sim.Candidates.Add(EngineRun::Candidate(2, {-0.5, 0.5, 0.0}));
    ASSERT_EQ(Phase1(), 1);
    EXPECT_NEAR(engine.Partners.First()->Ghi, 1e-05 - 0.1, 1e-15);
    EXPECT_NEAR(engine.Partners.First()->lastImpact, 0.5, 1e-12);
}

TEST_F(Phase1Test, HeadOnTransferOfAllMomentumLeavesAZeroDirection) {
    sim.Candidates.Add(EngineRun::Candidate(1, {1.0, 0.0, 0.0}, 1));
    ASSERT_EQ(Phase1(), 1);
    const Particle& partner = *engine.Partners.First();
    EXPECT_NEAR(partner.Dir.x, 1.0, 1e-12);  // along the path (p = 0)
    EXPECT_EQ(partner.Dir.y, 0.0);
    EXPECT_EQ(dir, kNullVector);
    EXPECT_EQ(r2, 0.0);
}

TEST_F(Phase1Test, EmptySitesTakeNoPart) {
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
    sim.Candidates.Add(EngineRun::Candidate(0, {1.1, 0.0, 0.0}));  // no table exists for atom 0
    ASSERT_EQ(Phase1(), 1);
    EXPECT_EQ(engine.Partners.Count(), 2);
    int index = 0;
    for (const Particle& p : engine.Partners) {
        if (index++ == 1) {
            EXPECT_EQ(p.site.occupant, 0);
        }
    }
    EXPECT_NEAR(D.x, 0.9, 1e-12);
}

TEST_F(Phase1Test, NoPairToComputeEndsTheRun) {
    sim.Candidates.Add(EngineRun::Candidate(0, {1.1, 0.0, 0.0}));
    try {
        Phase1();
        FAIL() << "expected a fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::NoTargetAtom);
        EXPECT_STREQ(e.what(), "# Error: Target::Phase1, No targets atoms\n");
    }
}

// ---------------------------------------------------------------------------
// Energy balance, recoils and the projectile's new state
// ---------------------------------------------------------------------------

TEST(EnergyBalance, ScalesEveryShareByOneFactor) {
    Target engine;
    engine.projectile.Energy = 1000.0;
    const double f = engine.EnergyBalance(0.8, 0.2, 10.0);
    EXPECT_NEAR(f, 1.0 / 1.01, 1e-15);
    EXPECT_NEAR(f, 0.990099, 1e-6);
    EXPECT_NEAR(engine.scratch.Energy, 792.0792, 1e-4);
    EXPECT_NEAR(0.2 * f * 1000.0, 198.0198, 1e-4);  // the partners
    EXPECT_NEAR(10.0 * f, 9.90099, 1e-5);           // the electrons

    // No momentum left: recoils and electrons take everything.
    engine.projectile.Energy = 1000.0;
    const double g = engine.EnergyBalance(0.0, 0.3, 2000.0);
    EXPECT_NEAR(0.3 * g * 1000.0 + 2000.0 * g, 1000.0, 1e-9);
    EXPECT_NEAR(engine.scratch.Energy, 0.0, 1e-9);
    EXPECT_GE(engine.scratch.Energy, 0.0);
}

TEST(CreateRecoils, DisplacementEnergyDecidesBetweenRecoilAndDamage) {
    struct Case {
        const char* name;
        int occupant;        // native is 2 (Ed 15 eV); 3 is the alternative (Ed 10 eV)
        double fraction;     // T/E, with E = 100 eV and f = 1
        bool recoil;
        double energy;       // recoil energy T - Ed
    };
    const Case cases[] = {
        {"exactly Ed + threshold stays", 2, 0.20, false, 0.0},
        {"above Ed + threshold moves", 2, 0.21, true, 6.0},
        {"alternative atom uses its own Ed", 3, 0.16, true, 6.0},
        {"alternative at its Ed + threshold stays", 3, 0.15, false, 0.0},
    };
    for (const Case& c : cases) {
        EngineRun run;
        Simulation& sim = *run.sim;
        Target& engine = sim.Engine;
        engine.projectile = EngineRun::Mover(1, {10, 0, 0}, 100.0);
        engine.projectile.weight = 0.5;
        engine.projectile.time = 3e-15;
        engine.scratch = engine.projectile;
        Particle partner = EngineRun::Candidate(c.occupant, {4.0, -3.0, 0.5});
        partner.Energy = c.fraction;
        partner.Dir = {0.0, 3.0, 4.0};
        engine.Partners.Add(partner);
        const int deposits = sim.Damage.depositCount;

        engine.CreateRecoils(sim, 1.0);

        EXPECT_EQ(sim.Damage.depositCount, deposits + 1) << c.name;
        ASSERT_EQ(sim.CascadeStack.Count(), c.recoil ? 1 : 0) << c.name;
        if (!c.recoil) continue;
        const Particle& r = *sim.CascadeStack.First();
        EXPECT_NEAR(r.Energy, c.energy, 1e-9) << c.name;
        EXPECT_EQ(r.status, ParticleStatus::SecondaryProjectile);
        EXPECT_EQ(r.Ghi, engine.ForwardFloor);
        EXPECT_EQ(r.weight, 0.5);
        EXPECT_EQ(r.birthTime, 3e-15);
        EXPECT_EQ(r.time, 3e-15);
        EXPECT_EQ(r.Dir, (Vector3{0.0, 0.6, 0.8}));
        // Folded into the cell: 4 -> 4 - 5.431, -3 -> -3 + 5.431.
        EXPECT_NEAR(r.site.position.x, 4.0 - 5.431, 1e-12);
        EXPECT_NEAR(r.site.position.y, -3.0 + 5.431, 1e-12);
        EXPECT_EQ(r.site.position.z, 0.5);
    }
}

TEST(FoldIntoCell, FarCoordinatesComeBackWithinHalfACell) {
    const double L = 5.431, h = L / 2;
    EXPECT_EQ(FoldIntoCell(1.0, L, h), 1.0);
    EXPECT_NEAR(FoldIntoCell(4.0, L, h), 4.0 - L, 1e-12);
    EXPECT_NEAR(FoldIntoCell(-4.0, L, h), -4.0 + L, 1e-12);
    // Without the modulo these would stay more than half a cell away.
    EXPECT_NEAR(FoldIntoCell(3 * L + 1.0, L, h), 1.0, 1e-12);
    EXPECT_NEAR(FoldIntoCell(-7 * L - 2.0, L, h), -2.0, 1e-12);
    EXPECT_LE(std::fabs(FoldIntoCell(123.456, L, h)), h);
}

// The shortcut for coordinates well inside the cell gives the bits of the
// modulo and the truncated quotient, signed zeros included.
TEST(FoldIntoCell, InsideTheCellGivesTheBitsOfTheFullFold) {
    auto full = [](double x, double length, double half) {
        x = std::fmod(x, length);
        return x - length * std::trunc(x / half);
    };
    std::mt19937_64 rng(3);
    for (const double L : {5.431, 7.16, 3.0, 1e-3}) {
        const double h = L / 2;
        std::vector<double> xs = {0.0, -0.0, 0.999 * h, -0.999 * h, std::nextafter(0.999 * h, 0.0),
                                  h, -h, std::nextafter(h, 0.0), -std::nextafter(h, 0.0), L, -L};
        std::uniform_real_distribution<double> inside(-h, h), far(-40 * L, 40 * L);
        for (int n = 0; n < 20000; ++n) xs.push_back(n % 2 ? inside(rng) : far(rng));
        for (const double x : xs) {
            const double got = FoldIntoCell(x, L, h);
            const double want = full(x, L, h);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << x << " in " << L;
        }
    }
}

class MakecollisionTest : public ::testing::Test {
protected:
    EngineRun run;
    Simulation& sim = *run.sim;
    Target& engine = sim.Engine;

    /// Silicon recoil in flight at 1000 eV; the scratch record carries `energy_after`.
    void Start(double energy_after, ParticleStatus status) {
        engine.projectile = EngineRun::Mover(2, {10, 0, 0}, 1000.0, status);
        engine.projectile.Ghi = 0.5;
        engine.projectile.freeSteps = 7;
        engine.projectile.path = 1.0;
        sim.CascadeStack.Add(engine.projectile);
        engine.scratch = engine.projectile;
        engine.scratch.Energy = energy_after;
    }
};

TEST_F(MakecollisionTest, MovesTheProjectileWithItsTimeOfFlight) {
    Start(500.0, ParticleStatus::SecondaryProjectile);
    Particle partner = EngineRun::Candidate(2, {0, 0, 0});
    partner.Org = {13.0, 1.0, 0.0};
    engine.Partners.Add(partner);
    engine.Makecollision(sim, {2.0, 0.0, 0.0}, {0.0, 1.0, 0.0});

    ASSERT_EQ(sim.CascadeStack.Count(), 1);
    EXPECT_FALSE(engine.headFinished);
    const Particle& q = *sim.CascadeStack.First();
    EXPECT_NEAR(q.time, 2.4198e-15, 1e-19);
    EXPECT_EQ(q.Abs, (Vector3{12.0, 0.0, 0.0}));
    EXPECT_EQ(q.site.position, (Vector3{2.0, 0.0, 0.0}));
    EXPECT_EQ(q.Dir, (Vector3{0.0, 1.0, 0.0}));
    EXPECT_EQ(q.path, 3.0);
    EXPECT_EQ(q.collisions, 1u);
    EXPECT_EQ(q.freeSteps, 0u);
    // Partner 1 Å along the new direction; nothing carried (perpendicular turn).
    EXPECT_EQ(q.Ghi, 1.0);
    // Moved along the beam (+x): no lateral distance yet.
    EXPECT_EQ(q.maxLateral, 0.0);
    EXPECT_EQ(q.meanLateral, 0.0);
}

TEST_F(MakecollisionTest, ExclusionDistanceHasAFloorAndCarriesTheRest) {
    Start(500.0, ParticleStatus::Projectile);
    engine.Partners.Add(EngineRun::Candidate(2, {0, 0, 0}));  // Org at 0: behind
    engine.Makecollision(sim, {0.2, 0.0, 0.0}, kUnitX);
    // Floor, plus what is left of Ghi 0.5 after 0.2 Å straight on.
    EXPECT_NEAR(sim.CascadeStack.First()->Ghi, engine.ForwardFloor + 0.3, 1e-15);
}

TEST_F(MakecollisionTest, NoDisplacementTakesNoTime) {
    Start(500.0, ParticleStatus::Projectile);
    engine.Makecollision(sim, kNullVector, kUnitX);
    const Particle& q = *sim.CascadeStack.First();
    EXPECT_EQ(q.time, 0.0);
    EXPECT_EQ(q.path, 1.0);
    EXPECT_EQ(q.collisions, 1u);
    EXPECT_EQ(q.meanLateral, 0.0);
}

TEST_F(MakecollisionTest, StopsAtTheThresholdWithTheFinalStatus) {
    struct Case {
        ParticleStatus before, after;
        const char* message;
    };
    const Case cases[] = {
        {ParticleStatus::Projectile, ParticleStatus::ImplantedIon, ""},
        {ParticleStatus::SecondaryProjectile, ParticleStatus::Interstitial, ""},
        {ParticleStatus::LatticeAtom, ParticleStatus::LatticeAtom,
         "# Error: Target::Makecollision, Wrong status LATTICE ATOM 0\n"},
    };
    for (const Case& c : cases) {
        EngineRun fresh;
        Simulation& s = *fresh.sim;
        s.Engine.projectile = EngineRun::Mover(2, {10, 0, 0}, 1000.0, c.before);
        s.CascadeStack.Add(s.Engine.projectile);
        s.CascadeStack.Add(EngineRun::Mover(1, {0, 0, 0}, 1.0));
        s.Engine.scratch = s.Engine.projectile;
        s.Engine.scratch.Energy = s.Engine.ThresholdEnergy;  // exactly the threshold stops
        s.Engine.Makecollision(s, {1, 0, 0}, kUnitX);
        EXPECT_TRUE(s.Engine.headFinished);
        ASSERT_EQ(s.FinishedList.Count(), 1);
        EXPECT_EQ(s.FinishedList.First()->status, c.after);
        EXPECT_EQ(s.CascadeStack.Count(), 1) << "only the head leaves the stack";
        EXPECT_EQ(fresh.err.str(), c.message);
    }
}

TEST_F(MakecollisionTest, NotANumberEnergyStops) {
    Start(std::numeric_limits<double>::quiet_NaN(), ParticleStatus::Projectile);
    engine.projectile.Energy = std::numeric_limits<double>::quiet_NaN();
    engine.Makecollision(sim, {1, 0, 0}, kUnitX);
    ASSERT_EQ(sim.FinishedList.Count(), 1);
    const Particle& q = *sim.FinishedList.First();
    EXPECT_EQ(q.status, ParticleStatus::ImplantedIon);
    EXPECT_EQ(q.Energy, 0.0);
    EXPECT_EQ(q.time, 0.0);
}

TEST(CollisionStep, WholeStepConservesEnergyAndQueuesTheRecoil) {
    EngineRun run;
    Simulation& sim = *run.sim;
    run.Tables({{1, 2}}, test::LinearOutcome());
    sim.CascadeStack.Add(EngineRun::Mover(1, {10, 0, 0}, 1000.0));
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
    ASSERT_EQ(sim.Engine.CollisionStep(sim), 1);
    EXPECT_EQ(sim.Engine.Partners.Count(), 0);
    ASSERT_EQ(sim.CascadeStack.Count(), 2);
    const Particle& ion = *sim.CascadeStack.First();
    const Particle& recoil = *sim.CascadeStack.Get(2);
    // Projectile + recoil + displacement energy + electronic loss = E.
    const double kept = ion.Energy + recoil.Energy + 15.0;
    EXPECT_LE(kept, 1000.0 + 1e-9);
    EXPECT_GT(kept, 950.0);
    // Momentum balance shares the rest: recoil/projectile as 0.2 : r².
    EXPECT_GT(ion.Energy, recoil.Energy);
    EXPECT_EQ(recoil.status, ParticleStatus::SecondaryProjectile);
    EXPECT_EQ(ion.collisions, 1u);

    // No candidate left after the repeated-partner test: -1, nothing changes.
    sim.Candidates.Clear();
    sim.Candidates.Add(EngineRun::Candidate(2, {1.0, 0.5, 0.0}));
    sim.CascadeStack.First()->Abs = {10, 0, 0};
    sim.CascadeStack.First()->site.position = kNullVector;
    EXPECT_EQ(sim.Engine.CollisionStep(sim), -1);
}

// ---------------------------------------------------------------------------
// Free flight
// ---------------------------------------------------------------------------

TEST(IncrementPosition, ExitsStopsAndWrongStatuses) {
    // Interaction radius 2.5 Å; front 0, back 100 Å; steps of 0.25 Å.
    struct Case {
        const char* name;
        double x, dir_x, energy, last_impact;
        ParticleStatus before, after;
        bool finished;
        const char* message;
    };
    using S = ParticleStatus;
    const Case cases[] = {
        {"back-scattered ion", -2.5, -1, 100, 0.5, S::Projectile, S::BackScattered, true, ""},
        {"sputtered recoil", -2.5, -1, 100, 0.5, S::SecondaryProjectile, S::Sputtered, true, ""},
        {"never collided: flies on", -2.5, -1, 100, 0.0, S::Projectile, S::Projectile, false, ""},
        {"at the front plane: inside", -2.25, -1, 100, 0.5, S::Projectile, S::Projectile, false, ""},
        {"outside ion", 102.5, 1, 100, 0.5, S::Projectile, S::OutsideIon, true, ""},
        {"outside atom", 102.5, 1, 100, 0.5, S::SecondaryProjectile, S::OutsideAtom, true, ""},
        {"exactly B + radius: inside", 102.25, 1, 100, 0.5, S::Projectile, S::Projectile, false, ""},
        {"threshold energy stops", 50, 1, 5, 0.5, S::Projectile, S::ImplantedIon, true, ""},
        {"recoil stops", 50, 1, 5, 0.5, S::SecondaryProjectile, S::Interstitial, true, ""},
        {"wrong status, front", -2.5, -1, 100, 0.5, S::Vacancy, S::Vacancy, true,
         "# Error: Target::IncrementPosition1, Wrong status VACANCY 2\n"},
        {"wrong status, back", 102.5, 1, 100, 0.5, S::LatticeAtom, S::LatticeAtom, true,
         "Error: Target::IncrementPosition2, Wrong status LATTICE ATOM 0\n"},
        {"wrong status, inside", 50, 1, 5, 0.5, S::LatticeAtom, S::LatticeAtom, true,
         "# Error: Target::IncrementPosition, Wrong status LATTICE ATOM 0\n"},
    };
    for (const Case& c : cases) {
        EngineRun run;
        Simulation& sim = *run.sim;
        Particle p = EngineRun::Mover(1, {c.x, 0, 0}, c.energy, c.before);
        p.Dir = {c.dir_x, 0, 0};
        p.Ghi = 0.25;
        p.lastImpact = c.last_impact;
        sim.CascadeStack.Add(p);
        sim.Engine.IncrementPosition(sim, 0.0, 100.0);
        EXPECT_EQ(sim.Engine.headFinished, c.finished) << c.name;
        EXPECT_EQ(run.err.str(), c.message) << c.name;
        const Particle& r = c.finished ? *sim.FinishedList.First() : *sim.CascadeStack.First();
        EXPECT_EQ(r.status, c.after) << c.name;
        EXPECT_EQ(r.freeSteps, 1u) << c.name;
        EXPECT_EQ(r.path, 0.25) << c.name;
    }
}

TEST(IncrementPosition, ShortStepIsRaisedToTheFloor) {
    EngineRun run;
    Simulation& sim = *run.sim;
    Particle p = EngineRun::Mover(2, {50, 0, 0}, 1000.0, ParticleStatus::SecondaryProjectile);
    p.Ghi = 0.01;
    p.Dir = {0.0, 0.6, 0.8};
    sim.CascadeStack.Add(p);
    sim.Engine.IncrementPosition(sim, 0.0, 100.0);
    const Particle& r = *sim.CascadeStack.First();
    EXPECT_EQ(r.Ghi, sim.Engine.ForwardFloor);
    EXPECT_NEAR(r.path, 0.1 + kEps, 1e-15);
    // Lateral spread from the beam axis (+x): the whole step is sideways.
    EXPECT_NEAR(r.maxLateral, 0.1 + kEps, 1e-15);
    EXPECT_NEAR(r.meanLateral, 0.1 + kEps, 1e-12);  // weight 1 over one segment
    EXPECT_GT(r.time, 0.0);
}

TEST(IncrementPosition, NotANumberEnergyStopsTheParticle) {
    EngineRun run;
    Simulation& sim = *run.sim;
    sim.CascadeStack.Add(
        EngineRun::Mover(1, {50, 0, 0}, std::numeric_limits<double>::quiet_NaN()));
    sim.Engine.IncrementPosition(sim, 0.0, 100.0);
    ASSERT_EQ(sim.FinishedList.Count(), 1);
    EXPECT_EQ(sim.FinishedList.First()->Energy, 0.0);
    EXPECT_EQ(sim.FinishedList.First()->time, 0.0);
    EXPECT_EQ(sim.FinishedList.First()->status, ParticleStatus::ImplantedIon);
}

}  // namespace
}  // namespace quarnix
