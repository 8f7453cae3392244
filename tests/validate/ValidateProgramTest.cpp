#include "validate/ValidateProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"

namespace quarnix::validate {
namespace {

namespace fs = std::filesystem;

/// A suite directory with the shipped reference table and one case file, a
/// stand-in for quarnix that prints ion lines, and a densities directory.
class ValidateProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "suite/reference");
        fs::copy_file(test::SourcePath("validation/reference/range-moments.csv"),
                      dir_.path() / "suite/reference/range-moments.csv");
        dir_.Write("suite/cases/aSi_B10.in", "ENERGY 10000\n");
        dir_.Write("densities/N05.den", "0.1 1.0\n");
        defaults_.suite_dir = dir_.path() / "suite";
        defaults_.densities_dir = dir_.path() / "densities";
        defaults_.quarnix = dir_.path() / "quarnix";
    }

    /// The stand-in simulator: records its input file and environment, and
    /// prints one ion line per depth given.
    void FakeQuarnix(const std::vector<std::string>& depths, int status = 0) {
        std::string script = "#!/bin/sh\ncp \"$1\" input.seen\necho \"$EDTDIR $TABLES3DDIR\" > env.seen\n";
        long n = 0;
        for (const std::string& d : depths)
            script += "printf '\\033[34m\\033[1m%7d\\033[0m%15s1.0000000000e+00     1.0e+01      1e-13 \\n' " +
                      std::to_string(++n) + " " + d + "\n";
        script += "printf '\\033[34m\\033[1m%7d\\033[0m%15s1.0000000000e+00     1.0e+01      1e-13 "
                  "\\033[31mBACK SCATTERED\\033[0m\\n' 99 -1.0e-01\n";
        script += "exit " + std::to_string(status) + "\n";
        const auto file = dir_.Write("quarnix", script);
        fs::permissions(file, fs::perms::owner_all);
    }

    int Validate(std::vector<std::string> args) {
        args.insert(args.end(), {"--out", (dir_.path() / "out").string(), "--cache",
                                 (dir_.path() / "cache").string()});
        out_.str("");
        err_.str("");
        return RunValidateProgram(args, defaults_, out_, err_);
    }

    test::TempDir dir_;
    ProgramDefaults defaults_;
    std::ostringstream out_, err_;
};

TEST_F(ValidateProgramTest, JudgesTheRunsAndDrawsTheFigure) {
    // Rp = 42.7 nm exactly, the peer value.
    FakeQuarnix({"3.2700e+01", "5.2700e+01"});
    EXPECT_EQ(Validate({"--only", "range/aSi_B10/Rp/peer", "--ions", "7"}), kAllPassed) << err_.str();
    EXPECT_NE(out_.str().find("range/aSi_B10/Rp/peer"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("checks: 1 passed, 0 failed"), std::string::npos) << out_.str();
    EXPECT_TRUE(fs::file_size(dir_.path() / "out/validation.png") > 0);
    EXPECT_EQ(test::ReadFile(dir_.path() / "out/validation.txt"), out_.str().substr(0, out_.str().find("figure:")));
    // The case file with the ion count appended, the shared cache seeded and named.
    const std::string input = test::ReadFile(dir_.path() / "out/runs/aSi_B10/input.seen");
    EXPECT_EQ(input.rfind("ENERGY 10000\n", 0), 0u);
    EXPECT_NE(input.find("\nNumberOfImplants 7\n"), std::string::npos);
    const std::string cache = fs::absolute(dir_.path() / "cache").lexically_normal().string() + "/";
    EXPECT_EQ(test::ReadFile(dir_.path() / "out/runs/aSi_B10/env.seen"), cache + " " + cache + "\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "cache/N05.den"));
}

TEST_F(ValidateProgramTest, ExitStatusSaysWhatWentWrong) {
    FakeQuarnix({"6.0000e+01", "8.0000e+01"});
    const std::vector<std::string> only = {"--only", "range/aSi_B10/Rp/peer"};
    EXPECT_EQ(Validate(only), kChecksFailed);
    EXPECT_NE(out_.str().find("FAIL"), std::string::npos);

    const fs::path known = dir_.Write("known.txt", "range/aSi_B10/Rp/peer  # too deep today\n");
    auto with_known = only;
    with_known.insert(with_known.end(), {"--known-failures", known.string()});
    EXPECT_EQ(Validate(with_known), kAllPassed) << err_.str();
    EXPECT_NE(out_.str().find("FAIL (known)"), std::string::npos);

    FakeQuarnix({"4.0000e+01"}, 44);
    EXPECT_EQ(Validate(only), kRunFailed);
    EXPECT_NE(err_.str().find("quarnix ended with status 44"), std::string::npos) << err_.str();
    EXPECT_NE(out_.str().find("MISSING"), std::string::npos);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--ions", "0"}, {"--ions"}, {"--only", "no such check"}}) {
        EXPECT_EQ(Validate(args), kUsageError) << args[0];
    }
}

TEST_F(ValidateProgramTest, ReusesAnEarlierRunOnlyWhenItsInputIsUnchanged) {
    const std::vector<std::string> args = {"--only", "range/aSi_B10/Rp/peer", "--reuse", "--ions", "7"};
    FakeQuarnix({"3.2700e+01", "5.2700e+01"});
    EXPECT_EQ(Validate(args), kAllPassed) << err_.str();
    // The simulator now fails: the earlier good run of the same input stands.
    FakeQuarnix({"4.0000e+01"}, 44);
    EXPECT_EQ(Validate(args), kAllPassed) << err_.str();
    EXPECT_NE(err_.str().find("earlier run reused"), std::string::npos);
    // Another ion count is another input: the case runs again, and fails.
    auto more = args;
    more.back() = "8";
    EXPECT_EQ(Validate(more), kRunFailed);
    // A failed run is never reused.
    EXPECT_EQ(Validate(more), kRunFailed);
    EXPECT_EQ(err_.str().find("reused"), std::string::npos);
}

TEST_F(ValidateProgramTest, ListsCasesWithTheirIonsWithoutRunning) {
    EXPECT_EQ(Validate({"--list", "--full", "--only", "cell/"}), kAllPassed);
    EXPECT_NE(out_.str().find("aSi_B10_sc8  20000 ions"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("cell/aSi_B10_cristobaliteSi/Rp/aSi_B10_compressed\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
}

}  // namespace
}  // namespace quarnix::validate
