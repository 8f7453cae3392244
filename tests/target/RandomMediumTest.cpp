#include "target/RandomMedium.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarnix {
namespace {

BasisAtom Atom(double x, double y, double z, int element, int type, int alternative = 0,
               double fraction = 1.0) {
    BasisAtom a;
    a.position = {x, y, z};
    a.element1 = element;
    a.element2 = alternative != 0 ? alternative : element;
    a.fraction1 = fraction;
    a.basisType = type;
    return a;
}

// The atomic density and composition of the medium follow the cell, however
// the cell describes the material.
TEST(RandomMedium, DensityFreePathAndDiscFollowTheCell) {
    const double n_si = 8.0 / (5.431 * 5.431 * 5.431) * 1e24;  // atoms per cm³
    LayerRecord two_fcc;
    two_fcc.basis.Add(Atom(0, 0, 0, 2, 6));
    two_fcc.basis.Add(Atom(0.25, 0.25, 0.25, 2, 6));
    const RandomMedium m(two_fcc, n_si);
    ASSERT_TRUE(m.Valid());
    EXPECT_NEAR(m.Density(), 8.0 / (5.431 * 5.431 * 5.431), 1e-15);
    EXPECT_NEAR(m.FreePath(), 5.431 / 2.0, 1e-12);  // N^(-1/3) of diamond is a/2
    // One atom per free path in the disc: N λ π p² = 1.
    EXPECT_NEAR(m.Density() * m.FreePath() * std::numbers::pi * m.MaxImpact() * m.MaxImpact(), 1.0,
                1e-12);
    EXPECT_EQ(m.SiteFor(0.49).kind, 0);
    EXPECT_EQ(m.SiteFor(0.51).kind, 1);
}

TEST(RandomMedium, CompositionCountsTheLatticePointsOfEachBasisAtom) {
    // β-cristobalite SiO2: Si on two face-centred sites, O on four: one Si in three.
    LayerRecord sio2;
    sio2.basis.Add(Atom(0, 0, 0, 2, 6));
    sio2.basis.Add(Atom(0.25, 0.25, 0.25, 2, 6));
    for (int i = 0; i < 4; ++i) sio2.basis.Add(Atom(0.125, 0.125, 0.125, 3, 6));
    const RandomMedium m(sio2, 24.0 / (7.16 * 7.16 * 7.16) * 1e24);
    EXPECT_NEAR(m.Site(1).cumulative, 1.0 / 3.0, 1e-15);
    EXPECT_EQ(m.SiteFor(0.3333).native, 2);
    EXPECT_EQ(m.SiteFor(0.3334).native, 3);
    EXPECT_EQ(m.SiteFor(0.999999).native, 3);

    // A body-centred atom and a primitive one: two points against one.
    LayerRecord mixed;
    mixed.basis.Add(Atom(0, 0, 0, 2, 2));
    mixed.basis.Add(Atom(0.5, 0, 0, 3, 1, 4, 0.25));
    const RandomMedium alloy(mixed, 3e22);
    EXPECT_NEAR(alloy.Site(0).cumulative, 2.0 / 3.0, 1e-15);
    EXPECT_EQ(alloy.Site(1).alternative, 4);
    EXPECT_EQ(alloy.Site(1).occupancy, 0.25);
}

TEST(RandomMedium, NoAtomsOrNoDensityGivesAnEmptyMedium) {
    LayerRecord empty;
    EXPECT_FALSE(RandomMedium(empty, 5e22).Valid());
    LayerRecord one;
    one.basis.Add(Atom(0, 0, 0, 2, 1));
    EXPECT_FALSE(RandomMedium(one, 0.0).Valid());
    EXPECT_FALSE(RandomMedium(one, std::nan("")).Valid());
    EXPECT_TRUE(RandomMedium(one, 5e22).Valid());
}

}  // namespace
}  // namespace quarnix
