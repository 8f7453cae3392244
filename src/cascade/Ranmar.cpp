#include "cascade/Ranmar.h"

#include <ostream>

namespace quarnix {

Ranmar::Ranmar() {
    Init(1802, 9373);
}

void Ranmar::Init(int seed1, int seed2, std::ostream& warn) {
    if (seed1 < 0 || seed1 > 31328 || seed2 < 0 || seed2 > 30081) {
        warn << "\nThe first SEED must have a value beetwen 0 and 31328";
        warn << "\nThe second SEED beetwen 0 and 30081\n";
    }

    // Out-of-range seeds are used as unsigned 32-bit numbers: the divisions
    // below are unsigned, so a negative seed gives a well-defined table.
    const auto s1 = static_cast<std::uint32_t>(seed1);
    const auto s2 = static_cast<std::uint32_t>(seed2);
    // Start values of the two seeding generators (James 1990): i, j, k in
    // 1..178 for the 3-lag Fibonacci sequence modulo 179, l in 0..168 for the
    // congruential sequence modulo 169.
    auto i = static_cast<std::int32_t>((s1 / 177u) % 177u + 2u);
    auto j = static_cast<std::int32_t>(s1 % 177u + 2u);
    auto k = static_cast<std::int32_t>((s2 / 169u) % 178u + 1u);
    auto l = static_cast<std::int32_t>(s2 % 169u);

    // Each table entry takes 24 bits, most significant first, from the two
    // seeding sequences combined.
    for (std::int32_t& entry : u) {
        std::int32_t s = 0;
        std::int32_t t = kModulus / 2;
        for (int bit = 0; bit < 24; ++bit) {
            const std::int32_t m = ((i * j) % 179) * k % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t /= 2;
        }
        entry = s;
    }
    c = kInitialCarry;
    i97 = 96;
    j97 = 32;
}

}  // namespace quarnix
