#include "atom/AtomProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "util/Error.h"

namespace quarnix::atom {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunAtom(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = RunAtomProgram(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

TEST(AtomProgram, WritesTablesAndPrintsEnergies) {
    quarnix::test::TempDir dir;
    const auto folder = dir.path() / "cache" / "density";  // created on demand
    const Outcome run = RunAtom({"--out", folder.string(), "1", "14"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 H -0.445671\n14 Si -288.198397\n");
    EXPECT_EQ(run.err, "");
    for (const char* name : {"N01.den", "N14.den"}) {
        EXPECT_EQ(quarnix::test::ReadFile(folder / name),
                  quarnix::test::ReadFile(quarnix::test::SourcePath(std::string("data/density/") + name)))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "N02.den"));
}

TEST(AtomProgram, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {{}, 2, "quarnix-atom: no output directory"},
        {{"14"}, 2, "quarnix-atom: no output directory"},
        {{"--out"}, 2, "quarnix-atom: --out needs a directory"},
        {{"--out", "x", "93"}, 2, "quarnix-atom: not an atomic number 1..92: 93"},
        {{"--out", "x", "0"}, 2, "quarnix-atom: not an atomic number 1..92: 0"},
        {{"--out", "x", "Si"}, 2, "quarnix-atom: not an atomic number 1..92: Si"},
        {{"--out", "x", "-5"}, 2, "quarnix-atom: not an atomic number 1..92: -5"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunAtom(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: quarnix-atom --out DIR [Z ...]"), std::string::npos);
    }
    const Outcome help = RunAtom({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quarnix-atom", 0), 0u);
}

TEST(AtomProgram, UnwritableOutputIsFatal) {
    quarnix::test::TempDir dir;
    // A directory where the table file should go, and a file where the directory should be.
    std::filesystem::create_directories(dir.path() / "out" / "N01.den");
    const auto blocker = dir.Write("file", "x");
    struct Case {
        std::string directory;
        std::string message;
    };
    const Case cases[] = {
        {(dir.path() / "out").string(),
         "# Error: quarnix-atom, File not written: " + (dir.path() / "out" / "N01.den").string() + "\n"},
        {(blocker / "sub").string(), "# Error: quarnix-atom, Directory not created: " + (blocker / "sub").string() + "\n"},
    };
    for (const Case& c : cases) {
        try {
            RunAtom({"--out", c.directory, "1"});
            ADD_FAILURE() << "no fatal error for " << c.directory;
        } catch (const FatalError& error) {
            EXPECT_EQ(error.status(), ExitStatus::CannotWrite);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace quarnix::atom
