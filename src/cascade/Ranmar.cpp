#include "cascade/Ranmar.h"

#include <array>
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

namespace {

/// Longest block of independent deviates: u[i] is made from u[i] and u[i+33]
/// (indices falling with every draw), so a block shorter than 34 reads only
/// values from before it.
constexpr int kBlock = 33;

/// (t + 1) · 7654321 reduced modulo 16777213, t = 0..32: the carry t + 1
/// draws after a given one is that carry minus this, plus the modulus when
/// negative (one correction suffices, both lie in 0..16777212).
constexpr std::array<std::int32_t, kBlock> CarryOffsets() {
    std::array<std::int32_t, kBlock> offsets{};
    std::int64_t value = 0;
    for (int t = 0; t < kBlock; ++t) {
        value = (value + Ranmar::kCarryDecrement) % Ranmar::kCarryModulus;
        offsets[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(value);
    }
    return offsets;
}
constexpr std::array<std::int32_t, kBlock> kCarryOffsets = CarryOffsets();

}  // namespace

void Ranmar::Fill(double* out, int count) {
    while (count > 0) {
        // A block that runs down to index 0 at most, so neither lag index wraps inside it.
        int block = count < kBlock ? count : kBlock;
        block = block < i97 + 1 ? block : i97 + 1;
        block = block < j97 + 1 ? block : j97 + 1;
        std::int32_t* first = u + (i97 - block + 1);   // u[i97 - t] = first[block - 1 - t]
        const std::int32_t* second = u + (j97 - block + 1);
        std::int32_t values[kBlock];
        for (int t = 0; t < block; ++t) {
            const int k = block - 1 - t;
            std::int32_t x = first[k] - second[k];
            x += x < 0 ? kModulus : 0;
            first[k] = x;
            std::int32_t carry = c - kCarryOffsets[static_cast<std::size_t>(t)];
            carry += carry < 0 ? kCarryModulus : 0;
            x -= carry;
            x += x < 0 ? kModulus : 0;
            values[t] = x;
        }
        for (int t = 0; t < block; ++t) out[t] = static_cast<double>(values[t]) * kScale;
        c -= kCarryOffsets[static_cast<std::size_t>(block - 1)];
        c += c < 0 ? kCarryModulus : 0;
        i97 = i97 - block < 0 ? 96 : i97 - block;
        j97 = j97 - block < 0 ? 96 : j97 - block;
        out += block;
        count -= block;
    }
}

}  // namespace quarnix
