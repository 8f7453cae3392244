/*
 * Feeds deliberately wrong and borderline keyword texts to ReadRunParameters and checks which
 * FatalError status and message come back. Input and Layer assemble the text, and Read writes it
 * to run.in in a temporary working directory and runs the reading step on a new Simulation. A
 * failing input must also leave no output directory Drun.in behind, while a valid one must come
 * back as ExitStatus::Success.
 */
#include "input/ParameterCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "TestHelpers.h"
#include "driver/Simulation.h"
#include "input/Parameters.h"
#include "util/Error.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

// The order matters: boron becomes atom 1 and silicon atom 2, and the XTal lines of kSilicon name
// silicon by that 2.
const char* const kAtoms = "Atom B 5 11.009 1480\nAtom Si 14 28.086 645\n";
const char* const kSilicon =
    "LatticeParameter 5.431 5.431 5.431\nAngles 90 90 90\nXTal 2 6 0 0 0 15\n"
    "XTal 2 6 0.25 0.25 0.25 15\n";

/// A valid input: boron into one silicon layer, (100) wafer; `layers` and
/// `implant` replace the default layer and add implant keywords.
std::string Input(const std::string& implant = "", const std::string& layers = "") {
    std::string text = kAtoms;
    // Non-empty `layers` replaces the whole layer section, so it must bring its own XMin, XMax and
    // NextLayer, as the text from Layer does.
    text += layers.empty() ? std::string(kSilicon) + "XMin 0\nXMax 1e9\nNextLayer\n" : layers;
    text += "ABC 1 0 0\nFLAT 0 1 0\nENERGY 10000\nTha 7\nPhi 22\nDose 1e13\n"
            "NumberOfImplants 10\n";
    // Appended last so that a repeated keyword overrides the valid value above: with "ENERGY 0"
    // the text holds ENERGY 10000 and then ENERGY 0, and the error is expected to report 0.
    text += implant;
    return text;
}

// Closes `body` into one layer spanning `from` to `to`. Keywords added at the end of `body` still
// belong to this layer because NextLayer comes after them.
std::string Layer(const std::string& body, double from, double to) {
    std::ostringstream text;
    text << body << "XMin " << from << "\nXMax " << to << "\nNextLayer\n";
    return text.str();
}

class ParameterCheck : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // Both run.in and Drun.in are relative names, so the working directory has to be the
        // temporary one before Read is called.
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    /// Reads `text`; returns the error it ended with (status 0 when none).
    FatalError Read(const std::string& text) {
        // A new Simulation for each call keeps one case's values from leaking into the next.
        auto sim = std::make_unique<Simulation>();
        std::ostringstream out, err;
        sim->RedirectOutput(out, err);
        sim->SetDefaults();
        dir_.Write("run.in", text);
        std::string arg0 = "quarnix", arg1 = "run.in";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        try {
            ReadRunParameters(*sim, 2, argv);
        } catch (const FatalError& error) {
            // Only FatalError is turned into a result; any other exception leaves Read and fails
            // the test.
            return error;
        }
        return FatalError(ExitStatus::Success, "");
    }

    test::TempDir dir_;
    fs::path previous_;
};

TEST_F(ParameterCheck, ImpossibleParametersEndTheRunBeforeAnyWork) {
    struct Case {
        const char* what;
        std::string input;
        ExitStatus status;
        // A fragment that must occur somewhere in the message, usually the keyword with its
        // rejected value.
        const char* word;
    };
    const std::string si(kSilicon);
    // Some rows depend on how the text is built. The massless atom row cuts kAtoms off the front
    // of Input() and puts its own table there. Angles 10 10 170 cannot close a cell, since 170
    // exceeds 10 + 10. The gap row leaves 40 to 60 uncovered. 1e12 and 5e9 exceed 2147483647 and
    // 4294967295, the largest signed and unsigned 32-bit values.
    const Case cases[] = {
        {"zero energy", Input("ENERGY 0\n"), ExitStatus::BadParameter, "ENERGY 0"},
        {"negative energy", Input("ENERGY -5\n"), ExitStatus::BadParameter, "ENERGY -5"},
        {"energy beyond the tables", Input("ENERGY 9e6\n"), ExitStatus::BeyondTables, "ENERGY"},
        {"grazing tilt", Input("Tha 90\n"), ExitStatus::BadParameter, "Tha 90"},
        {"zero dose", Input("Dose 0\n"), ExitStatus::BadParameter, "Dose 0"},
        {"negative temperature", Input("Temperature -1\n"), ExitStatus::BadParameter,
         "Temperature -1"},
        {"null surface normal", Input("ABC 0 0 0\n"), ExitStatus::BadParameter, "ABC"},
        {"flat parallel to the normal", Input("FLAT 2 0 0\n"), ExitStatus::BadParameter,
         "perpendicular"},
        {"flat not perpendicular", Input("FLAT 1 1 0\n"), ExitStatus::BadParameter,
         "perpendicular"},
        {"beam away from the surface", Input("Miller 1\nDIR -1 0 0\n"),
         ExitStatus::BadParameter, "into the target"},
        {"interaction radius beyond the tables", Input("InteractionRadius 6\n"),
         ExitStatus::BadParameter, "InteractionRadius 6"},
        {"negative depth limit", Input("MaxDepth -1\n"), ExitStatus::BadParameter, "MaxDepth"},
        {"atom without protons", std::string("Atom X 0 1 100\n") + Input(),
         ExitStatus::BadParameter, "Z"},
        {"massless atom", std::string("Atom B 5 0 1480\nAtom Si 14 28.086 645\n") +
                              Input().substr(std::string(kAtoms).size()),
         ExitStatus::BadParameter, "mass"},
        {"zero lattice parameter",
         Input("", Layer("LatticeParameter 0 5.431 5.431\n" + si.substr(si.find("Angles")), 0, 1e9)),
         ExitStatus::BadParameter, "LatticeParameter"},
        {"flat cell", Input("", Layer(si + "Angles 10 10 170\n", 0, 1e9)),
         ExitStatus::BadParameter, "Angles"},
        {"back before front", Input("", Layer(si, 100, 50)), ExitStatus::BadParameter, "XMax"},
        {"layer without atoms", Input("", Layer("LatticeParameter 5.431 5.431 5.431\n", 0, 1e9)),
         ExitStatus::BadParameter, "XTal"},
        {"unknown layer type", Input("", Layer(si + "Amorphous 5\n", 0, 1e9)),
         ExitStatus::BadParameter, "Amorphous 5"},
        {"basis atom of no atom", Input("", Layer("XTal 7 6 0 0 0 15\n", 0, 1e9)),
         ExitStatus::BadParameter, "names atom 7"},
        {"gap between layers", Input("", Layer(si, 0, 40) + Layer(si, 60, 1e9)),
         ExitStatus::NoLayerAtDepth, "gap"},
        {"overlapping layers", Input("", Layer(si, 0, 1e9) + Layer(si, 0, 1e9)),
         ExitStatus::BadParameter, "overlap"},
        {"negative grain size", Input("", Layer(si + "GrainSize -3\n", 0, 1e9)),
         ExitStatus::BadParameter, "GrainSize"},
        {"count beyond a 32-bit integer", Input("NumberOfImplants 1e12\n"),
         ExitStatus::BadParameter, "NumberOfImplants 1e+12"},
        {"unsigned count beyond 32 bits", Input("MaxIterationsPerImplant 5e9\n"),
         ExitStatus::BadParameter, "MaxIterationsPerImplant 5e+09"},
        {"dose asking for more ions than a step runs", Input("Dose 1e26\n"),
         ExitStatus::BadParameter, "Dose 1e+26"},
        {"element beyond uranium", std::string("Atom Np 93 237.05 165\n") + Input(),
         ExitStatus::BadParameter, "between 1 and 92"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FatalError error = Read(c.input);
        EXPECT_EQ(error.status(), c.status) << error.message();
        EXPECT_NE(error.message().find(c.word), std::string::npos) << error.message();
        EXPECT_TRUE(error.message().starts_with("# Error: ")) << error.message();
        // No case removes Drun.in, so one that wrote it would make the cases after it fail here
        // too.
        EXPECT_FALSE(fs::exists("Drun.in")) << "nothing is written before the check";
    }
}

TEST_F(ParameterCheck, ValidInputsPass) {
    const std::string si(kSilicon);
    // The accepted side of the limits: a negative tilt passes, and layers 0 to 40 and 40 to 1e9
    // share a boundary without counting as gap or overlap.
    for (const std::string& input :
         {Input(), Input("Tha -7\nMiller 0\n"), Input("Miller 1\nDIR 1 0.2 0\n"),
          Input("", Layer(si, 0, 40) + Layer(si + "Amorphous 2\n", 40, 1e9)),
          Input("", Layer(si + "Amorphous 1\nGrainSize 200\n", 0, 1e9))}) {
        SCOPED_TRACE(input);
        // The second Read runs only when the comparison fails, because gtest evaluates the
        // streamed message only then.
        EXPECT_EQ(Read(input).status(), ExitStatus::Success) << Read(input).message();
        // The next input starts without an output directory from this one.
        fs::remove_all("Drun.in");
    }
}

}  // namespace
}  // namespace quarnix
