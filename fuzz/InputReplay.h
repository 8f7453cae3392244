#pragma once
// One input file through the reading step, from memory: the keyword reader,
// the completion of what the file left open, and the Parameters.out writer.
//
// The fuzz target and the corpus replay test both go through ReplayInput, so
// the corpus the fuzzer grows is replayed by ctest on exactly the path it was
// found on.  ReadRunParameters itself cannot be used: it reads a named file and
// creates the output directory in the working directory.  The completion below
// is therefore a copy of the steps ReadRunParameters takes between reading and
// creating the directory; the replay test compares both on every corpus file,
// so the copy cannot drift unnoticed.

#include <cstddef>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cascade/ThermalTable.h"
#include "driver/Simulation.h"
#include "input/ImplantRecord.h"
#include "input/Input.h"
#include "input/ParameterCheck.h"
#include "input/Parameters.h"
#include "util/Constants.h"
#include "util/Error.h"

namespace quarnix::fuzz {

/// What one replay left behind.
struct InputReplayResult {
    std::optional<FatalError> fatal;  ///< the error that ended the reading step, if one did
    int descriptors = 0;              ///< keywords registered
    int implants_read = 0;            ///< ImplantList entries straight after reading
    int dose_steps = 0;               ///< ImplantList entries after dose splitting
    int atoms = 0;                    ///< AtomList entries after the default atoms
    int layers = 0;                   ///< LayerList entries
    bool flat_null = false;           ///< FLAT still the null vector after completion
    int write_result = 0;             ///< WriteParameters' return; 0 when not reached
};

/// Reads `bytes` as an input file named `file_name` (the name only appears in
/// messages) into a fresh Simulation, completes it and writes Parameters.out
/// to `parameters_out`.  A FatalError ends the replay and is returned; any
/// other exception passes through.  Warnings and write errors go to `err`.
inline InputReplayResult ReplayInput(std::string_view bytes, const std::string& file_name,
                                     const std::string& parameters_out, std::ostream& err) {
    InputReplayResult result;
    auto sim = std::make_unique<Simulation>();
    sim->RedirectOutput(err, err);
    sim->SetDefaults();

    ImplantRecord current_implant;
    Input input;
    input.SetFileName(file_name);
    RegisterKeywords(input, *sim, current_implant);
    result.descriptors = input.Descriptors().Count();

    try {
        std::istringstream in{std::string(bytes)};
        input.ReadParameters(in);
        result.implants_read = sim->ImplantList.Count();

        CompleteParameters(*sim, current_implant);
        CheckParameters(*sim);
        result.dose_steps = sim->ImplantList.Count();
        result.atoms = sim->AtomList.Count();
        result.layers = sim->LayerList.Count();
        result.flat_null = sim->FLAT == kNullVector;

        input.SetFileName(parameters_out);
        result.write_result = input.WriteParameters(err);
        // The text reader leaves a blank after the last word.
        if (!sim->HSTFile.empty()) sim->HSTFile.pop_back();
    } catch (const FatalError& error) {
        result.fatal = error;
    }
    return result;
}

/// The first line of Parameters.out: the first keyword, right-aligned in 25 columns.
inline constexpr std::string_view kParametersOutStart = "              Projectiles = ";

/// The first broken promise of a replay, or empty when it kept them all.
/// `parameters_text` is the Parameters.out it wrote (ignored after a FatalError).
inline std::string FindViolation(const InputReplayResult& result,
                                 const std::string& parameters_text) {
    if (result.fatal) {
        // The statuses the reading step can end with once the bytes are in memory.
        switch (result.fatal->status()) {
            case ExitStatus::TooManyAtoms:
            case ExitStatus::Orientation:
            case ExitStatus::DoseDistribution:
            case ExitStatus::BadParameter:
            case ExitStatus::IncompleteString:
            case ExitStatus::UnterminatedList:
            case ExitStatus::BadSwitch: break;
            default: return "unexpected exit status " + std::to_string(result.fatal->code());
        }
        const std::string& message = result.fatal->message();
        if (message.empty() || message.back() != '\n')
            return "error message not a complete line: \"" + message + "\"";
        return "";
    }
    // The reader always closes one implant; the completion leaves 1 to 10
    // atoms, at most one layer per slot and a y axis.
    if (result.implants_read < 1) return "no implant after reading";
    if (result.atoms < 1 || result.atoms > kMaxAtoms)
        return "atom count " + std::to_string(result.atoms);
    if (result.layers > kMaxLayerSlots) return "layer count " + std::to_string(result.layers);
    if (result.flat_null) return "FLAT left at the null vector";
    if (result.write_result != result.descriptors + 1)
        return "WriteParameters returned " + std::to_string(result.write_result);
    if (!parameters_text.starts_with(kParametersOutStart))
        return "Parameters.out does not start with the Projectiles line";
    // One summary block per dose step; no value can hold a line break, so
    // each block is found by the start of its first line.
    int blocks = 0;
    for (std::size_t at = parameters_text.find("\nImplanted atom"); at != std::string::npos;
         at = parameters_text.find("\nImplanted atom", at + 1))
        ++blocks;
    if (blocks != result.dose_steps)
        return std::to_string(blocks) + " implant blocks in Parameters.out for " +
               std::to_string(result.dose_steps) + " dose steps";
    return "";
}

/// A whole file as bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quarnix::fuzz
