#include "output/PearsonIV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"

namespace quarnix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr double kDose = 1e15;  // ions/cm²

/// A histogram with the given bins 0..99 and the largest depth X (Å); the real
/// ions default to the summed bins.
Hist MakeHist(const std::vector<double>& bins, double largest_depth, double real_ions = -1.0) {
    Hist hist;
    hist.dose = kDose;
    hist.largestDepth = largest_depth;
    double sum = 0.0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        hist.depthProfile[i] = bins[i];
        sum += bins[i];
    }
    hist.realIons = real_ions >= 0.0 ? real_ions : sum;
    return hist;
}

/// A peak at bin 40 with power-law tails, tilted towards depth: skewness ≈ 0.4,
/// kurtosis ≈ 7.4, inside the type IV region (checked independently in Python).
std::vector<double> SkewedBins() {
    std::vector<double> bins(100);
    for (int i = 0; i < 100; ++i) {
        const double u = (i - 40) / 8.0;
        bins[i] = std::pow(1.0 + u * u, -3.0) * std::exp(0.02 * (i - 40));
    }
    return bins;
}

/// The same peak without the tilt, centred on bin 50: bins 1..99 mirror each
/// other and bin 0, which has no partner, stays empty.
std::vector<double> SymmetricBins() {
    std::vector<double> bins(100, 0.0);
    for (int i = 1; i < 100; ++i) {
        const double u = (i - 50) / 8.0;
        bins[i] = std::pow(1.0 + u * u, -3.0);
    }
    return bins;
}

struct PearsonFile {
    std::vector<std::string> header;  ///< the five comment lines
    double mean = 0.0, straggle = 0.0, skewness = 0.0, kurtosis = 0.0;
    bool cannot = false;  ///< the "cannot" line follows the moments
    std::vector<double> depth_nm, gauss, pearson;
    std::string text;
};

PearsonFile ReadPearson(const fs::path& file) {
    PearsonFile result;
    result.text = ReadFile(file);
    std::istringstream in(result.text);
    std::string line;
    std::vector<double*> moments = {&result.mean, &result.straggle, &result.skewness, &result.kurtosis};
    for (int n = 0; n < 5 && std::getline(in, line); ++n) {
        result.header.push_back(line);
        if (n > 0) *moments[n - 1] = std::stod(line.substr(line.find('=') + 1));
    }
    while (std::getline(in, line)) {
        if (line == "# Cannot generate a Pearson IV") {
            result.cannot = true;
            continue;
        }
        std::istringstream row(line);
        double x = 0.0, g = 0.0, f = 0.0;
        row >> x >> g >> f;
        EXPECT_TRUE(row) << line;
        result.depth_nm.push_back(x);
        result.gauss.push_back(g);
        result.pearson.push_back(f);
    }
    return result;
}

/// Mean, standard deviation and skewness of a tabulated curve over the given depths.
struct Shape {
    double mean, sd, skew;
};
Shape ShapeOf(const std::vector<double>& depth, const std::vector<double>& value) {
    long double s0 = 0, s1 = 0;
    for (std::size_t k = 0; k < depth.size(); ++k) {
        s0 += value[k];
        s1 += value[k] * depth[k];
    }
    const long double mean = s1 / s0;
    long double s2 = 0, s3 = 0;
    for (std::size_t k = 0; k < depth.size(); ++k) {
        const long double d = depth[k] - mean;
        s2 += value[k] * d * d;
        s3 += value[k] * d * d * d;
    }
    const long double sd = std::sqrt(s2 / s0);
    return {static_cast<double>(mean), static_cast<double>(sd), static_cast<double>(s3 / s0 / (sd * sd * sd))};
}

TEST(SavePearsonIV, MomentsOfTheBinStarts) {
    // Moments recomputed here in long double from the definition (bin i at
    // depth i·X/100, sums over bins 0..99 divided by their summed weight W:
    // the real ions outside the target are no part of the distribution).
    struct Case {
        double largest_depth;
        double extra_weight;
    };
    const std::vector<double> bins = SkewedBins();
    for (const Case c : {Case{1000.0, 0.0}, Case{3.0, 0.0}, Case{2345.6, 0.75}}) {
        SCOPED_TRACE(c.largest_depth);
        long double sum = 0;
        for (double b : bins) sum += b;
        const long double W = sum;
        const Hist hist = MakeHist(bins, c.largest_depth, static_cast<double>(sum + c.extra_weight));

        long double first = 0;
        for (int i = 0; i < 100; ++i) first += bins[i] * (i * static_cast<long double>(c.largest_depth) / 100);
        const long double mean = first / W;
        long double m2 = 0, m3 = 0, m4 = 0;
        for (int i = 0; i < 100; ++i) {
            const long double d = i * static_cast<long double>(c.largest_depth) / 100 - mean;
            m2 += bins[i] * d * d;
            m3 += bins[i] * d * d * d;
            m4 += bins[i] * d * d * d * d;
        }
        const long double sigma = std::sqrt(m2 / W);

        TempDir dir;
        SavePearsonIV(hist, dir.path().string(), 4);
        const PearsonFile file = ReadPearson(dir.path() / "PearsonIV_04.dat");
        ASSERT_EQ(file.header.size(), 5u);
        EXPECT_EQ(file.header[0], "#  Pearson IV moments:");
        EXPECT_EQ(file.header[1].rfind("# Mean range m1 = ", 0), 0u);
        EXPECT_EQ(file.header[2].rfind("# Straggle   m2 = ", 0), 0u);
        EXPECT_EQ(file.header[3].rfind("# Skewness   m3 = ", 0), 0u);
        EXPECT_EQ(file.header[4].rfind("# Kurtosis   m4 = ", 0), 0u);
        // Six significant digits in the file.
        EXPECT_NEAR(file.mean, static_cast<double>(mean), 1e-5 * static_cast<double>(mean));
        EXPECT_NEAR(file.straggle, static_cast<double>(sigma), 1e-5 * static_cast<double>(sigma));
        const double skew = static_cast<double>(m3 / W / (sigma * sigma * sigma));
        const double kurt = static_cast<double>(m4 / W / (sigma * sigma * sigma * sigma));
        EXPECT_NEAR(file.skewness, skew, 1e-5 * std::fabs(skew));
        EXPECT_NEAR(file.kurtosis, kurt, 1e-5 * kurt);
    }
}

TEST(SavePearsonIV, BothCurvesIntegrateToTheDose) {
    // X = 1000 Å: the running sum of X/100 reaches X after 100 steps (100
    // samples); X = 3 Å: it stays just below, so 101 samples.  The profile is
    // the same in bin units, so the shape checks hold for both.
    struct Case {
        double largest_depth;
        std::size_t samples;
    };
    for (const Case c : {Case{1000.0, 100}, Case{3.0, 101}}) {
        SCOPED_TRACE(c.largest_depth);
        const Hist hist = MakeHist(SkewedBins(), c.largest_depth);
        TempDir dir;
        SavePearsonIV(hist, dir.path().string(), 1);
        const PearsonFile file = ReadPearson(dir.path() / "PearsonIV_01.dat");
        ASSERT_FALSE(file.cannot) << file.text;
        ASSERT_EQ(file.depth_nm.size(), c.samples);

        // Rectangle sum with the sample step in cm.
        const double step_cm = c.largest_depth * 0.01 * 1e-8;
        double x = 0.0, gauss_integral = 0.0, pearson_integral = 0.0;
        std::vector<double> depth_A;
        for (std::size_t k = 0; k < c.samples; ++k) {
            EXPECT_NEAR(file.depth_nm[k], 0.1 * x, 1e-5 * 0.1 * c.largest_depth);
            depth_A.push_back(x);
            x += c.largest_depth * 0.01;
            gauss_integral += file.gauss[k] * step_cm;
            pearson_integral += file.pearson[k] * step_cm;
        }
        EXPECT_NEAR(gauss_integral, kDose, 1e-5 * kDose);
        EXPECT_NEAR(pearson_integral, kDose, 1e-5 * kDose);

        // The tabulated curves carry the moments they were built from: the
        // Gaussian the mean and straggle, the Pearson IV also the skewness
        // (a wrong sign in its arctangent term would tilt it the other way).
        // The tails cut at 0 and X cost a little straggle and skewness.
        const Shape g = ShapeOf(depth_A, file.gauss);
        const Shape f = ShapeOf(depth_A, file.pearson);
        EXPECT_NEAR(g.mean, file.mean, 1e-3 * file.mean);
        EXPECT_NEAR(g.sd, file.straggle, 1e-2 * file.straggle);
        EXPECT_NEAR(f.mean, file.mean, 1e-3 * file.mean);
        EXPECT_NEAR(f.sd, file.straggle, 1e-2 * file.straggle);
        EXPECT_NEAR(f.skew, file.skewness, 0.1 * file.skewness);
    }
}

TEST(SavePearsonIV, SymmetricProfileGivesASymmetricCurve) {
    // γ = 0 makes b1 = 0: the Pearson IV is symmetric about m1 (bin 50, 500 Å)
    // and peaks there, and heavier tails than a Gaussian keep it type IV.
    const Hist hist = MakeHist(SymmetricBins(), 1000.0);
    TempDir dir;
    SavePearsonIV(hist, dir.path().string(), 2);
    const PearsonFile file = ReadPearson(dir.path() / "PearsonIV_02.dat");
    EXPECT_NEAR(file.mean, 500.0, 1e-9);
    EXPECT_NEAR(file.skewness, 0.0, 1e-12);
    EXPECT_GT(file.kurtosis, 3.0);
    ASSERT_FALSE(file.cannot) << file.text;
    ASSERT_EQ(file.pearson.size(), 100u);
    for (int d = 1; d <= 49; ++d) {
        SCOPED_TRACE(d);
        EXPECT_NEAR(file.pearson[50 - d], file.pearson[50 + d], 1e-5 * file.pearson[50 + d]);
        EXPECT_NEAR(file.gauss[50 - d], file.gauss[50 + d], 1e-5 * file.gauss[50 + d]);
        EXPECT_LT(file.pearson[50 + d], file.pearson[50 + d - 1]);
    }
}

TEST(SavePearsonIV, MomentsWithoutATypeIVDistribution) {
    // Each writes the moments and the "cannot" line, and nothing else.
    std::vector<double> one_bin(100, 0.0);
    one_bin[30] = 5.0;
    std::vector<double> surface_only(100, 0.0);
    surface_only[0] = 3.0;
    // A Gaussian core with an exponential deep tail: skewness 1.39 and
    // kurtosis 6.44 lie outside the type IV region (b1² − 4 b0 b2 > 0).
    std::vector<double> type_vi(100);
    for (int i = 0; i < 100; ++i) {
        type_vi[i] = i < 30 ? std::exp(-(i - 30) * (i - 30) / 72.0) : std::exp(-(i - 30) / 9.0);
    }

    /// The whole file for the moments m1, σ, γ, β as the stream writes them.
    const auto text = [](const char* m1, const char* m2, const char* m3, const char* m4) {
        return std::string("#  Pearson IV moments:\n# Mean range m1 = ") + m1 + "\n# Straggle   m2 = " + m2 +
               "\n# Skewness   m3 = " + m3 + "\n# Kurtosis   m4 = " + m4 + "\n# Cannot generate a Pearson IV\n";
    };
    struct Case {
        const char* name;
        Hist hist;
        std::string expected;  // empty: only the ending is checked
    };
    const Case cases[] = {
        // All weight in one bin: σ = 0 and then γ = β = 0.
        {"one bin", MakeHist(one_bin, 1000.0), text("300", "0", "0", "0")},
        // Largest depth 0: every ion at the surface, and no sample line.
        {"largest depth 0", MakeHist(surface_only, 0.0), text("0", "0", "0", "0")},
        // No real ions (a species whose ions never finished): zero moments.
        {"no ions", MakeHist(std::vector<double>(100, 0.0), 0.0), text("0", "0", "0", "0")},
        {"type VI", MakeHist(type_vi, 1000.0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SavePearsonIV(c.hist, dir.path().string(), 3);
        const PearsonFile file = ReadPearson(dir.path() / "PearsonIV_03.dat");
        EXPECT_TRUE(file.cannot);
        EXPECT_TRUE(file.depth_nm.empty());
        EXPECT_TRUE(file.text.ends_with("# Cannot generate a Pearson IV\n")) << file.text;
        if (!c.expected.empty()) {
            EXPECT_EQ(file.text, c.expected);
        }
    }
}

TEST(SavePearsonIV, FileThatCannotBeWrittenEndsTheRun) {
    TempDir dir;
    const fs::path missing = dir.path() / "no" / "such" / "dir";
    fs::create_symlink("/dev/full", dir.path() / "PearsonIV_01.dat");  // a full disk
    for (const std::string& directory : {missing.string(), dir.path().string()}) {
        try {
            SavePearsonIV(MakeHist(SkewedBins(), 1000.0), directory, 1);
            ADD_FAILURE() << directory;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.status(), ExitStatus::CannotWrite);
            EXPECT_NE(e.message().find("PearsonIV_01.dat"), std::string::npos) << e.message();
        }
    }
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace quarnix
