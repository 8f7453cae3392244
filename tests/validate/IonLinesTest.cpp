#include "validate/IonLines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quarnix::validate {
namespace {

const std::string kStart = "\x1b[34m\x1b[1m";
const std::string kReset = "\x1b[0m";

/// An ion line as quarnix writes it: the weight's 16 characters touch the
/// depth's field of 15.
std::string IonLine(const char* number, const char* depth, const char* weight, const std::string& status = "") {
    std::string line = kStart + number + kReset + depth + weight + "     6.9264e+01      3.55437e-13 ";
    if (!status.empty()) line += "\x1b[31m" + status + kReset;
    return line;
}

TEST(IonLines, ReadsDepthWeightAndFateOfEachKindOfLine) {
    struct Case {
        std::string line;
        long number;
        double depth_nm;
        double weight;
        IonFate fate;
    };
    const Case cases[] = {
        {IonLine("    489", "     5.1052e+01", "2.0000000000e-04"), 489, 51.052, 2e-4, IonFate::Implanted},
        // The first ion follows the reset code that closes the table heading.
        {kReset + IonLine("      1", "     4.9670e+01", "1.0000000000e-01"), 1, 49.67, 0.1, IonFate::Implanted},
        {IonLine("     12", "    -1.2000e-01", "2.5000000000e-01", "BACK SCATTERED"), 12, -0.12, 0.25,
         IonFate::Backscattered},
        {IonLine("      7", "     1.0000e+03", "1.0000000000e+00", "OUTSIDE ION"), 7, 1000.0, 1.0,
         IonFate::Transmitted},
        {IonLine("1234567", "     3.0000e+02", "5.0000000000e-01", "ION NOT FOLLOWED"), 1234567, 300.0, 0.5,
         IonFate::NotFollowed},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto ion = ParseIonLine(c.line, error);
        ASSERT_TRUE(ion) << c.line << " " << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(ion->ion_number, c.number);
        EXPECT_DOUBLE_EQ(ion->depth_nm, c.depth_nm);
        EXPECT_DOUBLE_EQ(ion->weight, c.weight);
        EXPECT_EQ(ion->fate, c.fate);
    }
}

TEST(IonLines, OtherLinesAreSkippedAndDamagedIonLinesRefused) {
    const std::string skipped[] = {
        "",
        "\x1b[1m\x1b[34m[QRX] \x1b[0m\x1b[34mQuarnix",
        "\x1b[34m    Ion      Depth (nm)    Stat weigth      Path (nm)    Cascade time (sec.)",
        " Next parameter is valid only if RareEvent is deactivated",
        "# 500 1.0000e-01 500 4.9451e+18",
    };
    for (const std::string& line : skipped) {
        std::string error;
        EXPECT_FALSE(ParseIonLine(line, error)) << line;
        EXPECT_TRUE(error.empty()) << line;
    }
    const std::string refused[] = {
        IonLine("      3", "     x.1052e+01", "2.0000000000e-04"),
        IonLine("      3", "     5.1052e+01", "-2.000000000e-04"),
        IonLine("      3", "     5.1052e+01", "2.0000000000e-04", "SPUTTERED"),
        kStart + "      3" + kReset + "     5.1052e+01",
    };
    for (const std::string& line : refused) {
        std::string error;
        EXPECT_FALSE(ParseIonLine(line, error)) << line;
        EXPECT_NE(error.find("ion 3"), std::string::npos) << line;
    }
}

TEST(IonLines, ReadsEveryIonOfARunAndNamesTheBadLine) {
    std::istringstream good("banner\n" + IonLine("      1", "     1.0000e+01", "1.0000000000e+00") + "\n" +
                            IonLine("      2", "     2.0000e+01", "1.0000000000e+00", "BACK SCATTERED") +
                            "\nSigma_0 = 1e-11 cm^2\n");
    std::string error;
    const auto ions = ReadIonLines(good, error);
    ASSERT_TRUE(ions) << error;
    ASSERT_EQ(ions->size(), 2u);
    EXPECT_EQ((*ions)[1].fate, IonFate::Backscattered);

    std::istringstream bad("banner\n" + IonLine("      1", "     1.0000e+01", "1.0000000000e+00", "BOGUS") + "\n");
    EXPECT_FALSE(ReadIonLines(bad, error));
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
}

}  // namespace
}  // namespace quarnix::validate
