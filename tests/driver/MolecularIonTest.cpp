// Profiles of a molecular ion: each species stands for its own atoms, the
// dose times its count in the molecule, and a split dose joins every piece of
// every species once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
           "NumberOfImplants 50\n" +
           dose_lines;
}

/// Atoms per cm² under a joined profile ("depth (nm) concentration (at/cm³)"
/// rows between comment lines).
double Integral(const fs::path& file) {
    std::ifstream in(file);
    EXPECT_TRUE(in.is_open()) << file;
    std::vector<double> depth_nm, concentration;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        double d = 0, c = 0;
        if (row >> d >> c) {
            depth_nm.push_back(d);
            concentration.push_back(c);
        }
    }
    if (depth_nm.size() < 2) return 0.0;
    const double width_cm = (depth_nm[1] - depth_nm[0]) * 1e-7;
    double sum = 0.0;
    for (const double c : concentration) sum += c * width_cm;
    return sum;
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
        for (const char* name : {"N05.den", "N09.den", "N14.den"})
            fs::copy_file(test::SourcePath("data/density/") / name, dir.path() / name);
        const std::string prefix = dir.path().string() + "/";
        dir.Write("bf2.in", Bf2Input(c.dose_lines));
        const auto r = test::RunQuarnix({"bf2.in"}, dir.path(), {"TABLES3DDIR=" + prefix, "EDTDIR=" + prefix});
        ASSERT_EQ(r.status, 0) << r.err;
        // Backscattered atoms and the deepest one (bin 100, never written)
        // are missing from the rows: up to some ten per cent below the dose.
        const double boron = Integral(dir.path() / "Dbf2.in" / "Histo1D.01_01");
        const double fluorine = Integral(dir.path() / "Dbf2.in" / "Histo1D.01_02");
        EXPECT_NEAR(boron / c.ion_dose, 1.0, 0.15);
        EXPECT_NEAR(fluorine / (2.0 * c.ion_dose), 1.0, 0.15);
    }
}

}  // namespace
}  // namespace quarnix
