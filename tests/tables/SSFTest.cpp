#include "tables/SSF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "tables/TableDirectory.h"
#include "util/Error.h"

namespace quarnix {
namespace {

using test::TempDir;

std::string Prefix(const TempDir& dir) { return dir.path().string() + "/"; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// B (Z = 5) with Si (Z = 14): a = 0.4683766/(5^0.23 + 14^0.23) Å.  References
// from an independent evaluation of each formula with mpmath (40 digits);
// dphi/dr there is mpmath's numerical derivative of phi(r/a), so the
// analytic derivatives are checked too.
TEST(SSF, AnalyticFormsMatchIndependentReferenceValues) {
    struct Case {
        int code;
        int index;  // grid point, r = 0.005·index Å
        double phi;
        double dphi;  // Å⁻¹
    };
    const Case cases[] = {
        {0, 1, 0.96002604442954304, -7.7224936340279426},
        {0, 100, 0.10093176408483811, -0.33639705947691302},
        {0, 247, 0.01363212288561266, -0.032108370113243619},
        {0, 600, 0.00046487920064011498, -0.00073962300067276476},
        {2, 1, 0.93591237918900928, -9.872525705337155},
        {2, 100, 0.13093102220576246, -0.32982445454350276},
        {2, 247, 0.032839720311108347, -0.047817107143889757},
        {2, 600, 0.0053768199661102334, -0.0040501581707972488},
        {3, 1, 0.95472576275400132, -8.5716348269054839},
        {3, 100, 0.13051524787454412, -0.32618129415733451},
        {3, 247, 0.026094756779967132, -0.054976665522856504},
        {3, 600, 0.00063750006286628453, -0.0013404786596808131},
        {4, 1, 0.97005329344519876, -5.9044073070819122},
        {4, 100, 0.087139486190321957, -0.31999384490660218},
        {4, 247, 0.01029718551434591, -0.026222510469403164},
        {4, 600, 0.00020407517577287539, -0.00038406425523445515},
        {5, 1, 0.96556178224649275, -6.7676590807628},
        {5, 100, 0.030061231534464464, -0.21070030972000026},
        {5, 247, 0.00017405107837886488, -0.0012199305966384849},
        {5, 600, 7.3797323589046185e-10, -5.1724823445414833e-9},
    };
    SSF ssf;
    for (const Case& c : cases) {
        // Codes 7 and above behave as the universal form.
        const std::vector<int> codes = c.code == 0 ? std::vector<int>{0, 7, 65535} : std::vector<int>{c.code};
        for (int code : codes) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", i = " << c.index);
            ssf.Init(5, 14, code, "./");
            EXPECT_NEAR(ssf.screeningLength, 0.14267293472141948, 1e-15);
            const auto i = static_cast<std::size_t>(c.index);
            EXPECT_NEAR(ssf.phi[i], c.phi, 1e-13 * std::fabs(c.phi));
            EXPECT_NEAR(ssf.dphi[i], c.dphi, 1e-11 * std::fabs(c.dphi));
        }
    }
}

// At r = 0 every form is the sum of its coefficients: 1, except Lenz-Jensen,
// 0.7466 + 0.2433 + 0.01018 = 1.00008.  Sommerfeld's slope is infinite there;
// its first entry holds the mean slope of the first grid cell instead.
TEST(SSF, ValuesAtZeroDistance) {
    SSF ssf;
    for (int code : {0, 2, 3, 5}) {
        ssf.Init(14, 14, code, "./");
        EXPECT_DOUBLE_EQ(ssf.phi[0], 1.0) << "code " << code;
        EXPECT_TRUE(std::isfinite(ssf.dphi[0])) << "code " << code;
    }
    ssf.Init(14, 14, 4, "./");
    EXPECT_DOUBLE_EQ(ssf.phi[0], 1.00008);

    ssf.Init(14, 14, 2, "./");
    EXPECT_DOUBLE_EQ(ssf.dphi[0], (ssf.phi[1] - ssf.phi[0]) / 0.005);
}

TEST(SSF, LookupInterpolatesAndCutsOffAt499) {
    SSF ssf;
    ssf.Init(14, 14, 0, "./");
    // On a grid point, halfway between two, and through the scaled coordinate.
    EXPECT_DOUBLE_EQ(ssf.At(0.5).phi, ssf.phi[100]);
    const ScreeningValue half = ssf.At(0.5025);
    EXPECT_NEAR(half.phi, (ssf.phi[100] + ssf.phi[101]) / 2, 1e-15);
    EXPECT_NEAR(half.dphi, (ssf.dphi[100] + ssf.dphi[101]) / 2, 1e-14);
    EXPECT_NEAR(ssf.AtGridCoordinate(100.5).phi, half.phi, 1e-15);

    // The last cell used is [997, 998): r < 4.99 Å still interpolates.
    EXPECT_GT(ssf.At(4.9899).phi, 0.0);
    EXPECT_LT(ssf.At(4.9899).dphi, 0.0);
    for (double r : {4.99, 4.992, 4.995, 5.0, 1e3}) {
        EXPECT_EQ(ssf.At(r).phi, 0.0) << r;
        EXPECT_EQ(ssf.At(r).dphi, 0.0) << r;
    }
}

TEST(SSF, PotentialTypesAndFileLetters) {
    const struct {
        int code;
        char letter;
    } cases[] = {{0, 'Z'}, {1, 'S'}, {2, 'T'}, {3, 'M'}, {4, 'L'}, {5, 'B'}, {6, 'S'}, {7, 'Z'}, {300, 'Z'}};
    for (const auto& c : cases) EXPECT_EQ(PotentialLetter(c.code), c.letter) << c.code;

    SpecificPotentialTable potentials{};
    potentials[14][5] = 3;
    EXPECT_EQ(PotentialType(potentials, 14, 5), 3);
    EXPECT_EQ(PotentialType(potentials, 5, 14), 0);  // ordered pairs
    EXPECT_EQ(PotentialType(potentials, 100, 5), 0);
    EXPECT_EQ(PotentialType(potentials, -1, 5), 0);
}

// A code-1 file: r, phi, dphi/dr.  The first point never starts a bracket, so
// its (deliberately wrong) values are never used: r = 0 is extrapolated from
// the second and third points.
TEST(SSF, Code1FileIsInterpolatedFromTheSecondPointOn) {
    TempDir dir;
    dir.Write("ssf1405.dat",
              "0.0 9.0 9.0\n"
              "0.5 0.75 -0.5\n"
              "1.0 0.5 -0.25\n"
              "3.0 0.25 -0.125\n"
              "5.0 0.0 0.0\n");
    SSF ssf;
    ssf.Init(14, 5, 1, Prefix(dir));
    EXPECT_DOUBLE_EQ(ssf.phi[0], 1.0);     // 0.75 + (0.5 - 0.75)·(0 - 0.5)/0.5
    EXPECT_DOUBLE_EQ(ssf.dphi[0], -0.75);  // -0.5 + (-0.25 + 0.5)·(0 - 0.5)/0.5
    EXPECT_DOUBLE_EQ(ssf.phi[100], 0.75);  // r = 0.5, a file point
    EXPECT_DOUBLE_EQ(ssf.phi[400], 0.375);  // r = 2.0, halfway from 1.0 to 3.0
    EXPECT_DOUBLE_EQ(ssf.dphi[400], -0.1875);
    EXPECT_NEAR(ssf.phi[999], 0.000625, 1e-15);  // r = 4.995
    EXPECT_NEAR(ssf.screeningLength, 0.4683766 / (std::pow(14.0, 0.23) + std::pow(5.0, 0.23)), 1e-16);
}

// A code-6 file: r, phi; the slope by backward differences from phi = 1 before
// the first point, and the derived ".w" file of 1000 lines "r phi dphi".
TEST(SSF, Code6FileGetsDifferencesAndTheDerivedFile) {
    TempDir dir;
    std::string points;
    for (int k = 0; k <= 10; ++k) {
        std::ostringstream line;
        line << 0.5 * k << '\t' << 1.0 - 0.0625 * k << '\n';  // phi = 1 - r/8
        points += line.str();
    }
    dir.Write("ssf0714.wopd", points);
    SSF ssf;
    ssf.Init(7, 14, 6, Prefix(dir));
    EXPECT_DOUBLE_EQ(ssf.phi[0], 1.0);
    EXPECT_EQ(ssf.dphi[0], 0.0);  // (phi_0 - 1)·200
    for (std::size_t i : {1u, 500u, 999u}) {
        EXPECT_NEAR(ssf.phi[i], 1.0 - 0.005 * static_cast<double>(i) / 8, 1e-15) << i;
        EXPECT_DOUBLE_EQ(ssf.dphi[i], (ssf.phi[i] - ssf.phi[i - 1]) * 200) << i;
        EXPECT_NEAR(ssf.dphi[i], -0.125, 1e-12) << i;
    }

    const auto lines = Lines(test::ReadFile(dir.path() / "ssf0714.w"));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[0], "0 1 0");
    EXPECT_EQ(lines[1], "0.005 0.999375 -0.125");
    EXPECT_EQ(lines[999], "4.995 0.375625 -0.125");

    // The derived file has the layout of a code-1 file.
    SSF reread;
    std::filesystem::copy_file(dir.path() / "ssf0714.w", dir.path() / "ssf0714.dat");
    reread.Init(7, 14, 1, Prefix(dir));
    EXPECT_NEAR(reread.phi[500], ssf.phi[500], 1e-6);
    EXPECT_NEAR(reread.dphi[500], -0.125, 1e-6);
}

TEST(SSF, UnusableTableFilesEndTheRun) {
    TempDir dir;
    dir.Write("ssf1414.dat", "0 1 0\n0.5 0.5 -1\n");       // two points
    dir.Write("ssf1415.dat", "0 1 0\n1 0.5 -1\n0.5 0.7 -1\n");  // not ascending
    const std::string prefix = Prefix(dir);
    const struct {
        int Z2;
        int code;
        std::string message;
    } cases[] = {
        {5, 1, "# Error: SSF::Init, I can't read the specific screening function " + prefix + "ssf1405.dat\n"},
        {5, 6, "# Error, SSF::Init, I can't read the specific screening function " + prefix + "ssf1405.wopd\n"},
        {14, 1,
         "# Error: SSF::Init, the specific screening function " + prefix +
             "ssf1414.dat needs at least three points in ascending r\n"},
        {15, 1,
         "# Error: SSF::Init, the specific screening function " + prefix +
             "ssf1415.dat needs at least three points in ascending r\n"},
    };
    for (const auto& c : cases) {
        SSF ssf;
        try {
            ssf.Init(14, c.Z2, c.code, prefix);
            ADD_FAILURE() << "no error for Z2 = " << c.Z2 << ", code " << c.code;
        } catch (const FatalError& error) {
            EXPECT_EQ(error.status(), ExitStatus::CannotOpen);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// The table directory is a plain prefix: "./" when TABLES3DDIR is unset.
TEST(TablesDirectory, ReadsTheEnvironmentAsAPlainPrefix) {
    const char* saved = std::getenv("TABLES3DDIR");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;

    ::unsetenv("TABLES3DDIR");
    EXPECT_EQ(TablesDirectory(), "./");
    ::setenv("TABLES3DDIR", "/data/tables", 1);  // no separator is added
    EXPECT_EQ(TablesDirectory(), "/data/tables");

    if (previous) {
        ::setenv("TABLES3DDIR", previous->c_str(), 1);
    } else {
        ::unsetenv("TABLES3DDIR");
    }
}

}  // namespace
}  // namespace quarnix
