// Ions that leave the target are reported, not binned as implanted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestHelpers.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

/// Summed concentration × bin width of a profile file (depth in nm,
/// concentration in at/cm³ and its two bounds), atoms/cm².
double Integral(const fs::path& file) {
    std::ifstream in(file);
    EXPECT_TRUE(in.is_open()) << file;
    std::string line;
    double first = -1.0, second = -1.0, sum = 0.0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        double depth = 0, concentration = 0;
        if (!(row >> depth >> concentration)) continue;
        if (first < 0.0)
            first = depth;
        else if (second < 0.0)
            second = depth;
        sum += concentration;
    }
    return sum * (second - first) * 1e-7;
}

// Boron at 10 keV through 5 nm of amorphous silicon: nearly every ion goes
// through.  They are counted as transmitted, and the profile holds only the
// few that stopped.
TEST(IonFateProcess, TransmittedIonsAreCountedApart) {
    test::TempDir dir;
    for (const char* name : {"N05.den", "N14.den"})
        fs::copy_file(test::SourcePath("data/density/") / name, dir.path() / name);
    const std::string prefix = dir.path().string() + "/";
    dir.Write("thin.in",
              "Amorphous 2\nLatticeParameter 5.431 5.431 5.431\n"
              "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\nXMin 0\nXMax 50\nNextLayer\n"
              "ENERGY 10000\nDose 1e14\nNumberOfImplants 40\n");
    const auto r = test::RunQuarnix({"thin.in"}, dir.path(), {"TABLES3DDIR=" + prefix, "EDTDIR=" + prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("Projectile 1 ions: implanted ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream line(r.out.substr(at + 29));
    int implanted = -1;
    line >> implanted;
    EXPECT_LE(implanted, 6) << r.out.substr(at, 200);
    const auto transmitted = r.out.find("transmitted ", at);
    ASSERT_NE(transmitted, std::string::npos);
    EXPECT_GE(std::stoi(r.out.substr(transmitted + 12)), 34) << r.out.substr(at, 200);
    EXPECT_LT(Integral(dir.path() / "Dthin.in" / "Histo1D.01_01"), 0.2 * 1e14);
}

}  // namespace
}  // namespace quarnix
