#include "cascade/Ranmar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace quarnix {
namespace {

constexpr double kTwo24 = 16777216.0;

// Published check of RANMAR (Marsaglia, Zaman and Tsang 1990; James 1990):
// with seeds 1802 and 9373, draws 20001..20006 times 2^24.
TEST(Ranmar, PublishedSelfTest) {
    Ranmar rng;
    Ranmar seeded;
    seeded.Init(1802, 9373);
    EXPECT_EQ(rng, seeded) << "the default generator is seeded with 1802, 9373";

    for (int n = 0; n < 20000; ++n) rng.Uniform();
    const double expected[] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    for (double e : expected) EXPECT_EQ(rng.Uniform() * kTwo24, e);
}

// The first draws for the default run seeds, computed once with this
// implementation after it reproduced the published self-test.  They pin the
// sequence every reference output of a default run depends on.
TEST(Ranmar, RunSeedsPinTheSequence) {
    const std::int32_t expected[] = {4633847, 16116789, 10223520, 4563455,
                                     4425552, 5221709,  5394847,  9013978};
    Ranmar rng;
    rng.Init(1234, 5678);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int32_t e : expected) EXPECT_EQ(rng.Uniform() * kTwo24, e);
        // Reseeding restarts the sequence whatever was drawn before.
        rng.Init(1234, 5678);
    }
}

// The seeds enter only through (s1/177 mod 177, s1 mod 177) and
// (s2/169 mod 178, s2 mod 169); the accepted ranges cover each combination
// once.  An out-of-range seed, taken as unsigned, therefore seeds exactly like
// the in-range seed with the same start values.
int EquivalentSeed1(int seed) {
    const auto s = static_cast<std::uint32_t>(seed);
    return static_cast<int>(177u * ((s / 177u) % 177u) + s % 177u);
}
int EquivalentSeed2(int seed) {
    const auto s = static_cast<std::uint32_t>(seed);
    return static_cast<int>(169u * ((s / 169u) % 178u) + s % 169u);
}

TEST(Ranmar, SeedRangeWarningsAndOutOfRangeSeeding) {
    const std::string warning =
        "\nThe first SEED must have a value beetwen 0 and 31328"
        "\nThe second SEED beetwen 0 and 30081\n";
    struct Case {
        int seed1, seed2;
        bool warns;
    };
    const Case cases[] = {
        {0, 0, false},          {31328, 30081, false}, {31329, 100, true},
        {-1, 100, true},        {100, 30082, true},    {100, -7, true},
        {-2147483647 - 1, 2147483647, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seeds " << c.seed1 << ", " << c.seed2);
        std::ostringstream warn;
        Ranmar rng;
        rng.Init(c.seed1, c.seed2, warn);
        EXPECT_EQ(warn.str(), c.warns ? warning : "");

        std::ostringstream quiet;
        Ranmar same;
        same.Init(EquivalentSeed1(c.seed1), EquivalentSeed2(c.seed2), quiet);
        EXPECT_EQ(quiet.str(), "");
        EXPECT_EQ(rng, same);
        EXPECT_EQ(rng.i97, 96);
        EXPECT_EQ(rng.j97, 32);
        EXPECT_EQ(rng.c, 362436);
        for (std::int32_t entry : rng.u) {
            ASSERT_GE(entry, 0);
            ASSERT_LT(entry, 16777216);
        }
    }
    // 31329 = 177·177 starts like seed 0.
    Ranmar wrapped, zero;
    std::ostringstream sink;
    wrapped.Init(31329, 5, sink);
    zero.Init(0, 5, sink);
    EXPECT_EQ(wrapped, zero);
}

}  // namespace

// Fill must give exactly the deviates of successive Uniform calls and leave
// the same state, for any length and wherever the lag indices stand.
TEST(Ranmar, FillIsSuccessiveUniformCalls) {
    Ranmar reference;
    reference.Init(1234, 5678);
    Ranmar filled = reference;
    std::vector<double> out;
    for (int count : {1, 2, 32, 33, 34, 96, 97, 98, 5, 348, 1000, 0, 7, 4096}) {
        out.assign(static_cast<std::size_t>(count) + 1, -1.0);
        filled.Fill(out.data(), count);
        for (int n = 0; n < count; ++n)
            ASSERT_EQ(out[static_cast<std::size_t>(n)], reference.Uniform()) << count << " " << n;
        EXPECT_EQ(out[static_cast<std::size_t>(count)], -1.0);  // nothing written past the end
        ASSERT_TRUE(filled == reference) << count;
    }
}

}  // namespace quarnix
