// Replays the input fuzzer's corpus: every file goes through the same read,
// complete and write path the fuzz target runs, and through the real reading
// step, which must agree with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/InputReplay.h"
#include "TestHelpers.h"

namespace quarnix {
namespace {

using test::ReadFile;
using test::SourcePath;
using test::TempDir;

/// The corpus files in name order.
std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(SourcePath("tests/input/fuzz_corpus"))) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// Makes `directory` the working directory until destruction.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(InputCorpus, EveryFileEndsInAKnownErrorOrACompleteRun) {
    const auto files = CorpusFiles();
    ASSERT_FALSE(files.empty());
    TempDir dir;
    const std::string parameters_out = (dir.path() / "Parameters.out").string();
    int fatal = 0;
    int complete = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ostringstream err;
        const fuzz::InputReplayResult result =
            fuzz::ReplayInput(ReadFile(file), file.string(), parameters_out, err);
        const std::string text = result.fatal ? std::string() : ReadFile(parameters_out);
        EXPECT_EQ(fuzz::FindViolation(result, text), "");
        ++(result.fatal ? fatal : complete);
    }
    // The corpus covers both outcomes; one missing means the path broke.
    EXPECT_GT(fatal, 0);
    EXPECT_GT(complete, 0);
}

TEST(InputCorpus, ReplayAgreesWithTheReadingStep) {
    // The replay copies the completion of ReadRunParameters; run the real
    // step on each file (it creates D<name> in the working directory) and
    // require the same error, or the same Parameters.out byte for byte.
    TempDir dir;
    const WorkingDirectory in_dir(dir.path());
    const std::string parameters_out = (dir.path() / "Parameters.out").string();
    for (const auto& file : CorpusFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        std::ostringstream replay_err;
        const fuzz::InputReplayResult replay =
            fuzz::ReplayInput(ReadFile(file), file.string(), parameters_out, replay_err);

        auto sim = std::make_unique<Simulation>();
        std::ostringstream out;
        std::ostringstream err;
        sim->RedirectOutput(out, err);
        sim->SetDefaults();
        std::string program = "quarnix";
        std::string input_path = file.string();
        char* argv[] = {program.data(), input_path.data(), nullptr};
        std::optional<FatalError> fatal;
        try {
            ReadRunParameters(*sim, 2, argv);
        } catch (const FatalError& error) {
            fatal = error;
        }

        ASSERT_EQ(fatal.has_value(), replay.fatal.has_value())
            << (fatal ? fatal->message() : replay.fatal->message());
        if (fatal) {
            EXPECT_EQ(fatal->status(), replay.fatal->status());
            EXPECT_EQ(fatal->message(), replay.fatal->message());
        } else {
            EXPECT_EQ(ReadFile(dir.path() / ("D" + name) / "Parameters.out"),
                      ReadFile(parameters_out));
            EXPECT_EQ(sim->ImplantList.Count(), replay.dose_steps);
        }
    }
}

}  // namespace
}  // namespace quarnix
