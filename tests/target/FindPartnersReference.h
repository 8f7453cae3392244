#pragma once
// The collision-candidate query written the plain way, step for step, with
// the C library's rand for the signs: the reference the crystal's own query
// must match bit for bit.  Shared by the tests and the benchmark.

#include <cmath>
#include <cstdlib>

#include "cascade/Particle.h"
#include "cascade/Ranmar.h"
#include "cascade/ThermalTable.h"
#include "target/Crystal.h"
#include "util/List.h"

namespace quarnix::test {

inline int ReferenceFindPartners(Crystal& crystal, List<Particle>& candidates, Particle& P,
                                 double& minP2_out, Ranmar& rng, double front, double back,
                                 const ThermalTable& table, const Matrix3& frame,
                                 List<Vector3>& nearby) {
    auto sign = []() { return std::rand() < 1073741823 ? -1.0 : 1.0; };
    const double R2 = crystal.InteractionRadius() * crystal.InteractionRadius();
    double minP2 = 4096, minProj = 4096, p2AtMinProj = 4096, projLimit = 4096, freeProj = 4096;
    const double low = P.Ghi + 1.0862e-5;
    Site nearest;
    nearest.occupancy = 1.0;
    nearby.Clear();
    const Vector3 origin = P.Abs - P.site.position;

    for (const Site& S : crystal.SiteList) {
        const double u1 = rng.Uniform();
        const int e = u1 < S.occupancy ? S.native : S.alternative;
        const double sigma = table[2048 + e];
        const double u2 = rng.Uniform();
        const double dx = sigma * table[static_cast<int>(std::floor(2048 * u2))] * sign();
        const double u3 = rng.Uniform();
        const double dy = sigma * table[static_cast<int>(std::floor(2048 * u3))] * sign();
        const double u4 = rng.Uniform();
        const double dz = sigma * table[static_cast<int>(std::floor(2048 * u4))] * sign();
        const Vector3 s = S.position + Vector3(dx, dy, dz);
        const Vector3 d = s - P.site.position;
        const double r2 = Dot(d, d);
        if (std::sqrt(r2) <= 3.0) nearby.Add(s + origin);
        const double proj = Dot(d, P.Dir);
        if (proj <= low || proj > projLimit) continue;
        const double p2 = r2 - proj * proj;
        if (p2 >= R2) {
            if (p2 < minP2) {
                minP2 = p2;
                freeProj = proj;
                nearest = S;
                nearest.occupant = static_cast<std::uint8_t>(e);
                nearest.position = s;
            }
            continue;
        }
        const double depth = frame.Depth(s + origin);
        if (depth < front || depth > back) continue;
        Particle c;
        c.site = S;
        c.site.occupant = static_cast<std::uint8_t>(e);
        c.site.position = s;
        c.Org = S.position;
        if (proj < minProj) {
            minProj = proj;
            p2AtMinProj = p2;
            projLimit = proj + crystal.SimultaneousDistance();
            crystal.NearestSite = c.site;
        }
        candidates.Add(c);
    }

    if (candidates.Count() != 0) {
        minP2 = p2AtMinProj;
        for (int i = 1; i <= candidates.Count();) {
            Particle* C = candidates.Get(i);
            const Vector3 d = C->site.position - P.site.position;
            const double projC = Dot(d, P.Dir);
            const double p2C = Dot(d, d) - projC * projC;
            bool keep = true;
            if (projC > minProj) {
                const double v = R2 - (projC - minProj) * (projC - minProj);
                if (projC > projLimit || p2C > v || p2AtMinProj > v) keep = false;
            }
            if (keep) {
                if (p2C < minP2) minP2 = p2C;
                ++i;
            } else {
                candidates.RemoveAt(i);
            }
        }
    } else {
        if (freeProj == 4096) freeProj = crystal.DefaultFreePath();
        P.Ghi = freeProj;
        crystal.NearestSite = nearest;
    }
    minP2_out = minP2;
    return candidates.Count();
}

}  // namespace quarnix::test
