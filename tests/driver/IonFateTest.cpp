// Ions that leave the target are reported, not binned as implanted.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "TestHelpers.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;

// Boron at 10 keV through 5 nm of amorphous silicon: nearly every ion goes
// through.  They are counted as transmitted, and the profile holds only the
// few that stopped.
TEST(IonFateProcess, TransmittedIonsAreCountedApart) {
    test::TempDir dir;
    const auto env = test::TableCacheIn(dir.path(), {"N05.den", "N14.den"});
    dir.Write("thin.in",
              "Amorphous 2\nLatticeParameter 5.431 5.431 5.431\n"
              "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\nXMin 0\nXMax 50\nNextLayer\n"
              "ENERGY 10000\nDose 1e14\nNumberOfImplants 40\n");
    const auto r = test::RunQuarnix({"thin.in"}, dir.path(), env);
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
    const fs::path profile = dir.path() / "Dthin.in" / "Histo1D.01_01";
    EXPECT_TRUE(fs::is_regular_file(profile));
    EXPECT_LT(test::ProfileDose(profile), 0.2 * 1e14);
}

}  // namespace
}  // namespace quarnix
