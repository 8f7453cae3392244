/*
 * Runs ReadRunParameters on small input texts and checks what it leaves in the Simulation, what it
 * writes to Parameters.out and how it fails. The fixture changes to a scratch directory and
 * prepares a Simulation with defaults; Read then writes the text to a file and reads it into that
 * shared object. Because values persist in sim_, tests that read several texts replace it or set
 * the defaults again between reads. ReadFailing turns the expected FatalError into a value for
 * comparison.
 */
#include "input/Parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "driver/Simulation.h"
#include "plot/RunFiles.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

/// Runs the reading step in a scratch working directory (each test runs in a
/// process of its own, so changing directory is safe).
class ReadingStep : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        sim_ = std::make_unique<Simulation>();
        sim_->RedirectOutput(out_, err_);
        sim_->SetDefaults();
    }
    void TearDown() override { fs::current_path(previous_); }

    /// Writes `text` as the input file `name` and reads it.
    void Read(const std::string& text, const std::string& name = "run.in") {
        // The file name also decides the output directory: run.in gives Drun.in.
        dir_.Write(name, text);
        std::string arg0 = "quarnix", arg1 = name;
        // The strings must outlive the call because argv points into their buffers. The count of 2
        // leaves out the closing null.
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        ReadRunParameters(*sim_, 2, argv);
    }

    /// Reads `text` and returns the fatal error it must end with.
    FatalError ReadFailing(const std::string& text) {
        try {
            Read(text);
        } catch (const FatalError& error) {
            return error;
        }
        // Records the failure without ending the test, and the Success status returned next makes
        // the caller's status check fail as well.
        ADD_FAILURE() << "no fatal error for: " << text;
        return FatalError(ExitStatus::Success, "");
    }

    std::vector<double> Doses() {
        std::vector<double> doses;
        for (const ImplantRecord& r : sim_->ImplantList) doses.push_back(r.dose);
        return doses;
    }
    std::vector<int> Splitting() {
        std::vector<int> flags;
        // The flags are collected as 1 and 0, in step order, so that a whole sequence can be
        // compared at once.
        for (const ImplantRecord& r : sim_->ImplantList) flags.push_back(r.doseSplitting);
        return flags;
    }

    test::TempDir dir_;
    fs::path previous_;
    // Declared before sim_ and therefore destroyed after it, so the redirected streams outlive the
    // Simulation that writes to them.
    std::ostringstream out_, err_;
    std::unique_ptr<Simulation> sim_;
};

// Parameters.out of an input that keeps every default and of a rich one, byte
// for byte.  The
// golden files were checked line by line against the writer's rules (widths,
// precision, record blocks, kind 12 never written).
TEST_F(ReadingStep, ParametersOutMatchesGoldenFiles) {
    for (const std::string name : {"defaults", "rich"}) {
        SCOPED_TRACE(name);
        // The rich input must start from plain defaults, not from values left by the first one.
        sim_ = std::make_unique<Simulation>();
        sim_->RedirectOutput(out_, err_);
        sim_->SetDefaults();
        Read(test::ReadFile(test::SourcePath("tests/input/golden/" + name + ".in")), name + ".in");
        const std::string got = test::ReadFile(dir_.path() / ("D" + name + ".in") / "Parameters.out");
        const std::string want = test::ReadFile(test::SourcePath("tests/input/golden/" + name + ".out"));
        // Without this, an empty golden file would match an empty output and the comparison would
        // prove nothing.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

// Parameters.out gives back the very numbers the run used: four significant
// digits would turn ENERGY 12345 into 1.234e+04.
TEST_F(ReadingStep, ParametersOutNumbersReadBackExactly) {
    Read("ENERGY 12345.678901234567\nDose 1.2345678901234567e13\nWinA 5.4310000000000001\n"
         "WinB 0.1\nTha -7.25\n");
    const std::string text = test::ReadFile("Drun.in/Parameters.out");
    // The leading newline and blanks pin the right-aligned keyword column as well as the digits.
    // In the Tha line below, the minus sign stands apart from the number, so a reader has to
    // accept blanks between them.
    EXPECT_NE(text.find("\n                   ENERGY = 12345.678901234567\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n                      Tha = -     7.25\n"), std::string::npos) << text;
    std::istringstream in(text);
    std::string error;
    const auto parameters = plot::ParseParameters(in, error);
    // Stops here with the parser's error text, since the lines below dereference the result.
    ASSERT_TRUE(parameters) << error;
    ASSERT_EQ(parameters->steps.size(), 1u);
    // Exact equality is intended: 17 significant digits are enough to identify any double, so
    // writing and parsing must return the same value.
    EXPECT_EQ(parameters->steps[0].energy_eV, 12345.678901234567);
    EXPECT_EQ(parameters->steps[0].dose_per_cm2, 1.2345678901234567e13);
    EXPECT_EQ(parameters->win_a_A, 5.4310000000000001);
    EXPECT_EQ(parameters->win_b_A, 0.1);
}

TEST_F(ReadingStep, CompletesAtomsOrientationAndTexts) {
    // Words that are not keywords are skipped without an error, so this input sets nothing but
    // Seed1 and everything checked below comes from defaults or completion.
    Read("comment words only Seed1 1234\n");
    ASSERT_EQ(sim_->AtomList.Count(), 2);
    // AtomList.Get counts from 1, the same numbering that XTal and Projectiles use.
    EXPECT_STREQ(sim_->AtomList.Get(1)->symbol, "B");
    EXPECT_STREQ(sim_->AtomList.Get(2)->symbol, "Si");
    EXPECT_EQ(sim_->IonIndex, 1);
    EXPECT_EQ(sim_->FLAT, Vector3(0, 1, 0));
    // No NextLayer in the text means no layer is stored, whereas one implant record exists even
    // without NextSimulation.
    EXPECT_EQ(sim_->LayerList.Count(), 0);
    EXPECT_EQ(sim_->ImplantList.Count(), 1);
    // Parameters.out keeps the reader's trailing blank; the run does not.
    EXPECT_EQ(sim_->HSTFile, "Histo1D.");
    EXPECT_EQ(sim_->OutputDirectory, "Drun.in");
    EXPECT_TRUE(fs::is_regular_file("Drun.in/Parameters.out"));
    // Thermal amplitudes are ready for the default silicon at 300 K.
    EXPECT_NEAR(sim_->AtomList.Get(2)->TAmp, 0.0790, 5e-4);
}

TEST_F(ReadingStep, FlatIsCompletedForTheTwoKnownWafers) {
    Read("ABC 1 1 0");
    EXPECT_EQ(sim_->FLAT, Vector3(0, 0, 1));
    sim_->SetDefaults();
    // FLAT is given here because (111) has no automatic completion: "ABC 1 1 1" alone is expected
    // to end with ExitStatus::Orientation.
    Read("ABC 1 1 1 FLAT 1 -1 0");
    EXPECT_EQ(sim_->FLAT, Vector3(1, -1, 0));
}

TEST_F(ReadingStep, DoseSplittingExamples) {
    Read("Dose 5e15 DoseSplitting On");
    // With no DoseDistribution the pieces are 1e14, then 1e15, then the rest: 5e15 - 1e14 - 1e15 =
    // 3.9e15. The flag is 1 on each piece that has another after it and 0 on the last.
    EXPECT_EQ(Doses(), (std::vector<double>{1e14, 1e15, 3.9e15}));
    EXPECT_EQ(Splitting(), (std::vector<int>{1, 1, 0}));

    sim_ = std::make_unique<Simulation>();
    sim_->SetDefaults();
    // The closing 0.0 ends the list and is not a piece. The two given pieces add up to 3e13, so a
    // third of 1e15 - 3e13 = 9.7e14 is added.
    Read("Dose 1e15 DoseSplitting On DoseDistribution 1e13 2e13 0.0");
    const auto doses = Doses();
    ASSERT_EQ(doses.size(), 3u);
    EXPECT_EQ(doses[0], 1e13);
    EXPECT_EQ(doses[1], 2e13);
    // The remainder comes from subtraction, so it gets a tolerance of 100, tiny beside 9.7e14.
    EXPECT_NEAR(doses[2], 9.7e14, 1e2);
    EXPECT_EQ(Splitting(), (std::vector<int>{1, 1, 0}));

    // At most 1e14 is one piece with splitting off.
    for (const char* text : {"Dose 1e14 DoseSplitting On", "Dose 1e13 DoseSplitting On"}) {
        sim_ = std::make_unique<Simulation>();
        sim_->SetDefaults();
        Read(text);
        EXPECT_EQ(Splitting(), (std::vector<int>{0})) << text;
    }

    // Explicit pieces that add up to the dose up to rounding end exactly.
    sim_ = std::make_unique<Simulation>();
    sim_->SetDefaults();
    Read("Dose 0.3e15 DoseSplitting On DoseDistribution 0.1e15 0.2e15 0.0");
    // Exactly two pieces: 1e14 + 2e14 already reaches 3e14, so no remainder may follow as a third
    // step, and the second piece carries the final 0.
    EXPECT_EQ(Splitting(), (std::vector<int>{1, 0}));

    // A record with splitting on and no dose gives no step; others are kept.
    sim_ = std::make_unique<Simulation>();
    sim_->SetDefaults();
    // Splitting is what makes the zero dose vanish quietly here; in the parameter check tests,
    // Dose 0 without it is a BadParameter.
    Read("Dose 0 DoseSplitting On NextSimulation Dose 2e13 DoseSplitting Off");
    EXPECT_EQ(Doses(), (std::vector<double>{2e13}));
}

TEST_F(ReadingStep, FailuresEndWithTheirStatusAndMessage) {
    std::string eleven_atoms;
    // One more than the limit of 10 that the Projectiles message below reports as N_ATOMS.
    for (int i = 0; i < 11; ++i) eleven_atoms += "Atom Si 14 28.086 645\n";
    std::string six_layers;
    // Each round closes a layer, giving six where MAXLAYER is 5.
    for (int i = 0; i < 6; ++i) six_layers += "XMin " + std::to_string(i) + " NextLayer\n";
    struct Case {
        std::string input;
        ExitStatus status;
        std::string message;
    };
    // The atom ranges in the messages show how defaults are replaced: XTal 3 without any Atom line
    // is checked against the two default atoms, "1 to 2", while a single Atom line drops both
    // defaults and leaves "1 to 1". The RS0 and Projectiles lists hold one value more than their
    // limits, 6 against 5 and 11 against 10, with no closing 0.0.
    const Case cases[] = {
        {eleven_atoms, ExitStatus::TooManyAtoms, "Maximum number of atoms reached. Please recompile.\n"},
        {"ABC 1 1 1", ExitStatus::Orientation, "# Error: You must define de Y axe with FLAT token\n"},
        {"Dose 1e13 DoseSplitting On DoseDistribution 2e13 0.0", ExitStatus::DoseDistribution,
         "# Error: Dose distribution greater than specified Dose\n"},
        {"Verbose on", ExitStatus::BadSwitch, "# Boolean error (Verbose) in: run.in\n"},
        {"RS0 1 2 3 4 5 6", ExitStatus::UnterminatedList,
         "# Error: Input::ReadParameters, RS0 token must end with 0.0\nMAXLAYER = 5\n"},
        {"Projectiles 1 2 3 4 5 6 7 8 9 10 11", ExitStatus::UnterminatedList,
         "# Error: Input::ReadParameters, Projectiles token must end with 0.0\nN_ATOMS = 10\n"},
        {"HSTFile[ never closed", ExitStatus::IncompleteString,
         "# Error: Input::ReadParameters, Incomplete string in run.in\n"},
        {"XTal 3 6 0 0 0 15 NextLayer", ExitStatus::BadParameter,
         "# Error: Input::ReadParameters, a basis atom (XTal) of layer 1 names atom 3; the atoms "
         "defined are 1 to 2\n"},
        {"Atom Si 14 28.086 645 XTal2 1 0 0.5 6 0 0 0 15 15", ExitStatus::BadParameter,
         "# Error: Input::ReadParameters, a basis atom (XTal) of layer 1 names atom 0; the atoms "
         "defined are 1 to 1\n"},
        {"Projectiles 1 11 0.0", ExitStatus::BadParameter,
         "# Error: Input::ReadParameters, Projectiles names atom 11; the atoms defined are 1 to 2\n"},
        {six_layers, ExitStatus::BadParameter,
         "# Error: Input::ReadParameters, the target has 6 layers (NextLayer); at most 5 are supported\n"},
    };
    for (const Case& c : cases) {
        // A failed read keeps the values stored before the error, so each case needs a new
        // Simulation.
        sim_ = std::make_unique<Simulation>();
        sim_->SetDefaults();
        const FatalError error = ReadFailing(c.input);
        EXPECT_EQ(error.status(), c.status) << c.input;
        // The whole text is compared, including the final newline, so any rewording of a message
        // must be repeated in the table.
        EXPECT_EQ(error.message(), c.message) << c.input;
    }
    // NumberOfImplants must be positive; the message names the keyword.
    sim_ = std::make_unique<Simulation>();
    sim_->SetDefaults();
    const FatalError error = ReadFailing("NumberOfImplants 0");
    // Integer division accepts any status from 500 to 599.
    EXPECT_EQ(static_cast<int>(error.status()) / 100, 5);
    EXPECT_NE(error.message().find("NumberOfImplants"), std::string::npos);
}

TEST_F(ReadingStep, ValuesReadBeforeAnErrorStayStored) {
    // Reading goes from left to right and stops at "maybe", which is no valid switch. Seed1 has
    // been stored by then, while Seed2 88 is never reached and keeps its default of 5678.
    ReadFailing("Seed1 77 Verbose maybe Seed2 88");
    EXPECT_EQ(sim_->Seed1, 77);
    EXPECT_EQ(sim_->Seed2, 5678);
}

TEST_F(ReadingStep, MissingInputFile) {
    std::string arg0 = "quarnix", arg1 = "no/such/file.in";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    try {
        // With a count of 1 the name in argv[1] must be ignored, which gives the missing-name
        // message instead of the cannot-open one below.
        ReadRunParameters(*sim_, 1, argv);
        // FAIL records the failure and returns from the test; it is reached only if no exception
        // was thrown.
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
        EXPECT_EQ(e.message(), "# Error, I do not known the name of input file.\n");
    }
    try {
        ReadRunParameters(*sim_, 2, argv);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotOpen);
        EXPECT_EQ(e.message(), "# Error: Input::ReadParameters, Can't open no/such/file.in\n");
    }
}

TEST_F(ReadingStep, OutputDirectoryProblemsEndWith301) {
    // A plain file where the directory should be.
    dir_.Write("Drun.in", "not a directory");
    // The input itself is valid, so the error can come only from creating the directory.
    FatalError error = ReadFailing("Seed1 1234");
    EXPECT_EQ(error.status(), ExitStatus::CannotWrite);
    EXPECT_EQ(error.message(), "# Error: cannot create the output directory Drun.in\n");

    // A base name of 299 characters would give a 300-character directory name.
    try {
        OutputDirectoryFor("runs/" + std::string(299, 'x'));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
        EXPECT_NE(e.message().find("longer than 299"), std::string::npos);
    }
    // The longest accepted case: "D" plus 298 characters makes 299. The "runs/" part is dropped
    // and does not count.
    EXPECT_EQ(OutputDirectoryFor("runs/" + std::string(298, 'x')).size(), 299u);
    EXPECT_EQ(OutputDirectoryFor("runs/si.in"), "Dsi.in");
    EXPECT_EQ(OutputDirectoryFor("si.in"), "Dsi.in");
}

}  // namespace
}  // namespace quarnix
