#include "driver/RunSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "TestHelpers.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

const std::string kCorrect = "\x1b[70G\x1b[32m\x1b[1m CORRECT\x1b[0m";

/// A run as the parameter reading leaves it for an empty input file: keyword
/// defaults, boron in silicon, a (100) wafer; output captured.
struct SetUpRun {
    std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
    std::ostringstream out, err;

    SetUpRun() {
        sim->SetDefaults();
        sim->AtomList.Add(AtomRecord("B", 11.0, 5, 519.0));
        sim->AtomList.Add(AtomRecord("Si", 28.086, 14, 519.0));
        sim->ABC = {1, 0, 0};
        sim->FLAT = {0, 1, 0};
        sim->RedirectOutput(out, err);
    }
    void Setup() {
        char program[] = "quarnix", input[] = "run.in";
        char* argv[] = {program, input, nullptr};
        RunSetup(*sim, 2, argv, false, false);
    }
};

using test::InTempDir;

TEST(RunSetup, ModelNamesAreMatchedExactly) {
    struct Case {
        const char* name;
        int stopping, ionization;
    };
    const Case cases[] = {
        {"None", 0, -1}, {"ZBL", 1, 0}, {"Our", 2, -1},  {"?", 3, -1},   {"BK", -1, 1},
        {"CGJ", -1, 2},  {"MP", -1, 3}, {"our", -1, -1}, {"Our ", -1, -1}, {"", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectStoppingModel(c.name), c.stopping) << c.name;
        EXPECT_EQ(SelectIonizationModel(c.name), c.ionization) << c.name;
    }
}

TEST(RunSetup, UnknownModelNamesListTheChoices) {
    struct Case {
        const char* stopping;
        const char* ionization;
        ExitStatus status;
        const char* listing;
    };
    const Case cases[] = {
        {"Foo ", "ZBL ", ExitStatus::StoppingModel,
         "# The stopping you can select are:\n"
         "# ?\n#  This help\n# Our\n#  Our model\n# ZBL\n#  BK stopping\n# None\n#  No stopping\n"},
        {"Our ", "Foo ", ExitStatus::IonizationModel,
         "# The ionization you can select are:\n"
         "# MP\n#  MP  ionization\n# CGJ\n#  CGJ ionization\n# BK\n#  BK  ionization\n"
         "# ZBL\n#  ZBL ionization\n"},
    };
    for (const Case& c : cases) {
        SetUpRun run;
        run.sim->Stopping = c.stopping;
        run.sim->Ionization = c.ionization;
        try {
            run.Setup();
            ADD_FAILURE() << c.stopping << c.ionization;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), c.listing);
        }
    }
}

// The default run, verbose: the model lines, the fixed parameters, the
// target built and its first layer made current.
TEST(RunSetup, DefaultRun) {
    InTempDir cwd;
    SetUpRun run;
    Simulation& sim = *run.sim;
    sim.Verbose = 1;
    sim.SD2 = -1.0;
    run.Setup();

    const std::string text = run.out.str();
    EXPECT_EQ(text.rfind(" Using Our for stopping. Our model" + kCorrect + "\n" +
                             " Using ZBL as ionization. ZBL ionization" + kCorrect + "\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" Axe X "), std::string::npos);
    EXPECT_NE(text.find("    Theorical density  = 4.99402e+22 at/cm^3\n"), std::string::npos);
    EXPECT_TRUE(fs::exists("Layer_01.xyz"));
    EXPECT_EQ(sim.SelectedStopping, 2);
    EXPECT_EQ(sim.SelectedIonization, 0);
    EXPECT_EQ(sim.Stopping, "Our");

    EXPECT_EQ(sim.GhiLimit, 0.1 + 1.0862e-5);
    EXPECT_EQ(sim.LatticeBlockFactor, 1.5);
    EXPECT_EQ(sim.SD2, 0.0);
    EXPECT_EQ(sim.Stack.blockFactor, 1.5);
    EXPECT_EQ(sim.Stack.defaultFreePath, sim.GhiLimit);
    EXPECT_EQ(sim.Stack.frontSurface, 0.0);
    EXPECT_EQ(sim.Stack.backSurface, 1e9);
    EXPECT_EQ(sim.CurrentCrystal.SiteList.Count(), 87);
    EXPECT_EQ(sim.CurrentCrystal.DefaultFreePath(), sim.GhiLimit);
    EXPECT_EQ(sim.CurrentLayer.edtFile, "EDT_Si");
    EXPECT_EQ(sim.CurrentLayer.basis.Count(), 2);
    EXPECT_EQ(sim.LayerIndex, 0);
    EXPECT_EQ(sim.MeanCrossSection, 0.0);
}

TEST(RunSetup, HelpRowSelectsNoStoppingWithoutAListing) {
    SetUpRun run;
    run.sim->Stopping = "? ";
    run.sim->Ionization = "MP ";
    run.Setup();
    EXPECT_EQ(run.sim->SelectedStopping, 3);
    EXPECT_EQ(run.sim->SelectedIonization, 3);
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(run.err.str(), "");
}

// --- Dose steps --------------------------------------------------------------

struct Step : SetUpRun {
    ImplantRecord record;
    Step() { sim->TargetFrame = BuildTargetFrame(sim->ABC, sim->FLAT, 0, 0, false, out); }
    void Begin(int number = 1) { BeginDoseStep(*sim, record, number); }
};

TEST(BeginDoseStep, BeamDirection) {
    struct Case {
        int miller;
        Vector3 dir;
        double tha, phi;
        Vector3 expected;
    };
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        // v = (cos 7°, sin 7° sin 22°, sin 7° cos 22°); the wafer's z axis is -z.
        {0, {1, 0, 0}, 7, 22, {0.99255, 0.04565, -0.11300}},
        {1, {1, 1, 0}, 7, 22, {s, s, 0}},  // a Miller direction, normalised
        {1, {0.5, 0, 0}, 0, 0, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Step step;
        step.record.miller = c.miller;
        step.record.direction = c.dir;
        step.record.tha = c.tha;
        step.record.phi = c.phi;
        step.Begin();
        for (const Vector3& v : {step.sim->DIR, step.sim->BeamDirection}) {
            EXPECT_NEAR(v.x, c.expected.x, 1e-5) << c.miller;
            EXPECT_NEAR(v.y, c.expected.y, 1e-5) << c.miller;
            EXPECT_NEAR(v.z, c.expected.z, 1e-5) << c.miller;
        }
    }
}

// When the dose puts more real ions on the window than NumberOfImplants, the
// step says how many it runs and why, before its table: 1e21 ions/cm² on
// 5.431 x 5.431 Å² is 2949576.1 real ions.
TEST(BeginDoseStep, MoreIonsThanNumberOfImplantsAreAnnounced) {
    for (const double dose : {1e21, 1e13}) {
        SCOPED_TRACE(dose);
        Step step;
        step.record.dose = dose;
        step.record.numberOfImplants = 10;
        step.Begin(2);
        const std::string text = step.out.str();
        if (dose == 1e13) {
            EXPECT_EQ(step.sim->NTotal, 10);
            EXPECT_EQ(text.find("N_total"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(step.sim->NTotal, 2949577);
        EXPECT_EQ(text.rfind("# Dose step 2 runs N_total = 2949577 ions, more than NumberOfImplants = 10: "
                             "the dose of 1e+21 ions/cm2 puts 2949576.1 real ions on the 5.431 x 5.431 A2 "
                             "implant window (WinA x WinB)",
                             0),
                  0u)
            << text;
        EXPECT_LT(text.find("N_total"), text.find("Depth (nm)"));
    }
}

TEST(BeginDoseStep, WeightSummaryAndTableHeader) {
    Step step;
    Simulation& sim = *step.sim;
    sim.Verbose = 1;
    sim.ImplantationArea = 100.0;
    sim.pE = 0.3;
    sim.MeanCrossSection = 7.0;
    sim.Engine.PartnerSum = 9.0L;
    sim.CollisionCount = 5;
    step.record.dose = 1e15;
    step.record.numberOfImplants = 1000;
    step.Begin();

    EXPECT_DOUBLE_EQ(sim.WEffective, 0.01);
    EXPECT_EQ(sim.NTotal, 1000);  // the default window takes fewer than one real ion per ion
    EXPECT_EQ(step.out.str(),
              "\tDose             = 1e+15\n"
              "\tN                = 1000\n"
              "\tImplantationArea = 100\n"
              "\tWEffective       = 0.01\n"
              "\tNEffective       = 10\n"
              "\n\x1b[34m"
              "    Ion      Depth (nm)     Stat weigth      Path (nm)    Cascade time (sec.)\n"
              " ------------------------------------------------------------------------------\n"
              "\x1b[0m");
    // Later lines in scientific notation with four digits after the point.
    step.out << 1234.5678;
    EXPECT_TRUE(step.out.str().ends_with("1.2346e+03"));

    // No split depths (RareEvent 0): no splitting by energy in this step,
    // while the keyword's value stays for later steps.
    EXPECT_EQ(sim.StepPE, 0.0);
    EXPECT_EQ(sim.pE, 0.3);
    // The running cross-section belongs to the run; the partner sum to the step.
    EXPECT_EQ(sim.MeanCrossSection, 7.0);
    EXPECT_EQ(sim.Engine.PartnerSum, 0.0L);
    EXPECT_EQ(sim.CollisionCount, 0u);
    EXPECT_EQ(sim.IonNumber, 1u);
    // No projectile list: the ion alone.
    EXPECT_EQ(sim.ProjectileAtoms[0], 1);
    EXPECT_EQ(sim.ProjectileCount, 1);
}

}  // namespace
}  // namespace quarnix
