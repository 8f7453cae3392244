// Profiles of a molecular ion: each species stands for its own atoms, the
// dose times its count in the molecule, and a split dose joins every piece of
// every species once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestHelpers.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

/// BF2 at 5 keV into amorphous silicon: B is atom 1, F atom 2 listed twice.
std::string Bf2Input(const std::string& dose_lines) {
    return "Atom B 5 11.009 1480.0\n"
           "Atom F 9 18.998 300.0\n"
           "Atom Si 14 28.086 645.0\n"
           "Amorphous 2\n"
           "LatticeParameter 5.431 5.431 5.431\n"
           "XTal 3 6 0.00 0.00 0.00 15.0\n"
           "XTal 3 6 0.25 0.25 0.25 15.0\n"
           "NextLayer\n"
           "Projectiles 1 2 2 0.0\n"
           "ENERGY 5000\n"
           "NumberOfImplants 200\n" +
           dose_lines;
}

TEST(MolecularIonProcess, EachSpeciesIntegratesToItsOwnDose) {
    struct Case {
        const char* what;
        std::string dose_lines;
        double ion_dose;  // ions/cm² of the joined group
    };
    const Case cases[] = {
        {"one dose step", "Dose 1e14\n", 1e14},
        {"a dose split in three", "Dose 1.2e15\nDoseSplitting 1\nDoseDistribution 4e14 4e14 0.0\n", 1.2e15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto env = test::TableCacheIn(dir.path(), {"N05.den", "N09.den", "N14.den"});
        dir.Write("bf2.in", Bf2Input(c.dose_lines));
        const auto r = test::RunQuarnix({"bf2.in"}, dir.path(), env);
        ASSERT_EQ(r.status, 0) << r.err;
        // Backscattered atoms and the deepest one (bin 100, never written)
        // are missing from the rows: up to some ten per cent below the dose.
        const fs::path out = dir.path() / "Dbf2.in";
        for (const char* name : {"Histo1D.01_01", "Histo1D.01_02"}) EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
        const double boron = test::ProfileDose(out / "Histo1D.01_01");
        const double fluorine = test::ProfileDose(out / "Histo1D.01_02");
        EXPECT_NEAR(boron / c.ion_dose, 1.0, 0.15);
        EXPECT_NEAR(fluorine / (2.0 * c.ion_dose), 1.0, 0.15);
    }
}

}  // namespace
}  // namespace quarnix
