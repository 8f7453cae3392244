#include "util/Vector3.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarnix {
namespace {

void ExpectNear(const Vector3& got, const Vector3& want, double tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

TEST(Vector3, NormalisationAndProducts) {
    ExpectNear(Normalized({3, 0, 4}), {0.6, 0, 0.8}, 1e-15);
    EXPECT_EQ(Normalized(kNullVector), kNullVector);
    EXPECT_EQ(Cross({1, 0, 0}, {0, 1, 0}), Vector3(0, 0, 1));
    EXPECT_DOUBLE_EQ(Dot({1, 2, 3}, {4, -5, 6}), 12.0);
    EXPECT_DOUBLE_EQ(Length({2, 3, 6}), 7.0);
}

TEST(Vector3, TextFormUsesWidthNinePerComponent) {
    std::ostringstream os;
    os << Vector3(1, -0.5, 0);
    EXPECT_EQ(os.str(), "(         1,      -0.5,         0 )");
    std::istringstream is(" 1.5 -2\n3 ");
    Vector3 v;
    is >> v;
    EXPECT_EQ(v, Vector3(1.5, -2, 3));
}

// Rows of the target frame for the orientations worked out by hand.
TEST(TargetFrame, RowsForKnownOrientations) {
    struct Case {
        Vector3 abc, flat;
        double tha, phi;
        Vector3 r0, r1, r2;
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        // Cut_Tha 90: row 0 becomes C = N x F and row 2 becomes N.
        {{1, 0, 0}, {0, 1, 0}, 90, 0, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        {{1, 1, 0}, {0, 0, 1}, 0, 0, {h, h, 0}, {0, 0, 1}, {-h, h, 0}},
        {{1, 0, 0}, {0, 1, 0}, 30, 45, {0.612372, 0.612372, 0.5}, {-0.707107, 0.707107, 0},
         {0.353553, 0.353553, -0.866025}},
    };
    for (const auto& c : cases) {
        std::ostringstream sink;
        const Matrix3 m = BuildTargetFrame(c.abc, c.flat, c.tha, c.phi, false, sink);
        ExpectNear(m.Row(0), c.r0, 1e-6);
        ExpectNear(m.Row(1), c.r1, 1e-6);
        ExpectNear(m.Row(2), c.r2, 1e-6);
        EXPECT_TRUE(sink.str().empty());
    }
    // (110) wafer: the depth of a crystal point is (x + y)/sqrt(2).
    std::ostringstream sink;
    const Matrix3 m = BuildTargetFrame({1, 1, 0}, {0, 0, 1}, 0, 0, false, sink);
    EXPECT_NEAR(m.Depth({1, 2, 7}), 3 * h, 1e-12);
}

TEST(TargetFrame, VerbosePrintsTheThreeAxes) {
    std::ostringstream out;
    BuildTargetFrame({1, 0, 0}, {0, 1, 0}, 0, 0, true, out);
    EXPECT_EQ(out.str(),
              "\n Axe X (         1,         0,         0 )\n"
              " Axe Y (         0,         1,         0 )\n"
              " Axe Z (         0,         0,        -1 )\n");
}

TEST(Matrix3, TransposedProduct) {
    Matrix3 m;
    m.SetRow(0, {1, 2, 3});
    m.SetRow(1, {4, 5, 6});
    m.SetRow(2, {7, 8, 9});
    EXPECT_EQ(m.Apply({1, 0, 0}), Vector3(1, 4, 7));
    EXPECT_EQ(m.ApplyTransposed({1, 0, 0}), Vector3(1, 2, 3));
}

}  // namespace
}  // namespace quarnix
