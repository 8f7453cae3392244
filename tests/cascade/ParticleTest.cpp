#include "cascade/AtomRecord.h"
#include "cascade/Particle.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "util/List.h"

namespace quarnix {
namespace {

TEST(Particle, DefaultsAreThoseEveryListNodeStartsFrom) {
    List<Particle> list;
    list.Add(Particle{});
    const Particle& p = *list.First();
    EXPECT_EQ(p.site.occupant, 0);
    EXPECT_EQ(p.site.kind, 0);
    EXPECT_EQ(p.site.native, 0);
    EXPECT_EQ(p.site.alternative, 0);
    EXPECT_EQ(p.site.occupancy, 1.0);
    EXPECT_EQ(p.site.position, kNullVector);
    EXPECT_EQ(p.Abs, kNullVector);
    EXPECT_EQ(p.Org, kNullVector);
    EXPECT_EQ(p.Dir, kUnitX);
    EXPECT_EQ(p.Energy, 0.0);
    EXPECT_EQ(p.Ghi, 0.1);
    EXPECT_EQ(p.lastImpact, 0.0);
    EXPECT_EQ(p.status, ParticleStatus::LatticeAtom);
    EXPECT_EQ(p.pairLoss, 0.0);
    EXPECT_EQ(p.depthSplits, 0);
    EXPECT_EQ(p.energySplits, 0);
    EXPECT_EQ(p.weight, 1.0);
    EXPECT_EQ(p.collisions, 0u);
    EXPECT_EQ(p.freeSteps, 0u);
    EXPECT_EQ(p.path, 0.0);
    EXPECT_EQ(p.birthTime, 0.0);
    EXPECT_EQ(p.time, 0.0);
    EXPECT_EQ(p.meanLateral, 0.0);
    EXPECT_EQ(p.maxLateral, 0.0);
}

TEST(Site, ConstructionMakesTheOccupantNative) {
    const Site s(3, 1, 0.5, -1.25, 2.0, 2, 0.75);
    EXPECT_EQ(s.occupant, 3);
    EXPECT_EQ(s.native, 3);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.alternative, 2);
    EXPECT_EQ(s.occupancy, 0.75);
    EXPECT_EQ(s.position, Vector3(0.5, -1.25, 2.0));
}

TEST(ParticleStatus, NamesByCode) {
    const char* const names[] = {"LATTICE ATOM",   "PROJECTILE",    "VACANCY",      "INTERSTITIAL",
                                 "SECONDARY_PROJ", "SPUTTERED",     "BACK SCATTERED", "IMPLANTED ION",
                                 "OUTSIDE ION",    "ION NOT FOLLOWED", "NOT FOLLOWED", "OUTSIDE ATOM",
                                 "PHONON EXCITED"};
    static_assert(sizeof(kParticleStatusNames[0]) == 20);
    for (int code = 0; code < kParticleStatusCount; ++code) {
        EXPECT_STREQ(ParticleStatusName(code), names[code]) << code;
    }
    EXPECT_STREQ(ParticleStatusName(ParticleStatus::OutsideAtom), "OUTSIDE ATOM");
    EXPECT_EQ(static_cast<int>(ParticleStatus::PhononExcited), 12);
    EXPECT_STREQ(ParticleStatusName(13), "");
    EXPECT_STREQ(ParticleStatusName(-1), "");
}

TEST(AtomRecord, ConstructionAndSymbol) {
    const AtomRecord si("Si", 28.086, 14, 519.0);
    EXPECT_STREQ(si.Symbol(), "Si");
    EXPECT_EQ(si.Z, 14);
    EXPECT_EQ(si.mass, 28.086);
    EXPECT_EQ(si.TDebye, 519.0);
    EXPECT_EQ(si.TAmp, 0.0);
    EXPECT_STREQ(AtomRecord("Bor", 10.8, 5, 0).Symbol(), "Bo");
    EXPECT_STREQ(AtomRecord("B", 10.8, 5, 0).Symbol(), "B");
}

TEST(AtomRecord, PrintedLineUsesTheStreamFormat) {
    struct Case {
        AtomRecord atom;
        bool scientific;
        const char* line;
    };
    AtomRecord warm("Si", 28.086, 14, 519.0);
    warm.TAmp = 0.0789744;
    const Case cases[] = {
        {AtomRecord("Si", 28.086, 14, 519.0), false,
         "[Si]\tW =    28.086 amu, Z =  14, TDebye =   519 K, TAmp =          0 A\n"},
        {warm, false, "[Si]\tW =    28.086 amu, Z =  14, TDebye =   519 K, TAmp =  0.0789744 A\n"},
        // Z goes out as its low byte: 270 = 256 + 14.
        {AtomRecord("B", 10.811, 270, 1250.5), false,
         "[B]\tW =    10.811 amu, Z =  14, TDebye = 1250.5 K, TAmp =          0 A\n"},
        // From the first dose step on, standard output is scientific with 4 digits.
        {warm, true, "[Si]\tW =2.8086e+01 amu, Z =  14, TDebye = 5.1900e+02 K, TAmp = 7.8974e-02 A\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        if (c.scientific) out << std::scientific << std::setprecision(4);
        PrintAtom(out, c.atom);
        EXPECT_EQ(out.str(), c.line);
    }
}

TEST(Site, XMolCoordinatesInTheTargetFrame) {
    // The frame of a (100) wafer with FLAT (0, 1, 0): rows (1,0,0), (0,1,0), (0,0,-1).
    std::ostringstream sink;
    const Matrix3 frame = BuildTargetFrame({1, 0, 0}, {0, 1, 0}, 0, 0, false, sink);
    const Site site(2, 0, 1.3577512, 0.5, 2.0, 0, 1.0);

    std::ostringstream out;
    out << std::scientific << std::setprecision(4);  // the caller's format is not used ...
    EXPECT_EQ(PrintXMolCoordinates(out, site, frame), 2);
    // ... six significant digits, width 10, the minus sign against its digits.
    EXPECT_EQ(out.str(), "    1.35775        0.5         -2\n");
    double x = 0, y = 0, z = 0;
    std::istringstream(out.str()) >> x >> y >> z;
    EXPECT_EQ(z, -2.0);
    out << 1.5;  // ... and is restored afterwards.
    EXPECT_EQ(out.str().substr(out.str().size() - 10), "1.5000e+00");
}

}  // namespace
}  // namespace quarnix
