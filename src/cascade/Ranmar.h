#pragma once
// The uniform random generator of the run.
//
// RANMAR: G. Marsaglia, A. Zaman and W. W. Tsang, "Toward a universal random
// number generator", Statistics & Probability Letters 9 (1990) 35-39, in the
// integer form of F. James, "A review of pseudorandom number generators",
// Computer Physics Communications 60 (1990) 329-344.  A lagged-Fibonacci
// sequence (lags 97 and 33, subtraction modulo 2^24) combined with an
// arithmetic sequence (decrement 7654321 modulo 2^24 - 3); period about 2^144.
//
// All state is held as 24-bit integers so that the sequence is exact on every
// platform: a deviate is an integer in [0, 2^24) scaled by 2^-24.

#include <cstdint>
#include <iostream>
#include <type_traits>

namespace quarnix {

/// The single stream of uniform deviates of a run.  Every random decision but
/// the signs of thermal displacements is drawn from it, so the order of calls
/// to Uniform() is part of the simulator's behaviour.  The state is four plain
/// integer members; copying a generator copies its future sequence, which the
/// tests use to count draws.
class Ranmar {
public:
    /// 2^24: the table values and deviates are integers below it.
    static constexpr std::int32_t kModulus = 16777216;
    /// Start value of the carry after seeding.
    static constexpr std::int32_t kInitialCarry = 362436;
    /// Decrement of the carry per draw.
    static constexpr std::int32_t kCarryDecrement = 7654321;
    /// Modulus of the carry sequence, 2^24 - 3.
    static constexpr std::int32_t kCarryModulus = 16777213;
    /// 2^-24, exact in a double.
    static constexpr double kScale = 5.960464477539063e-08;

    /// Seeded with 1802 and 9373 (the published test seeds), which are in
    /// range and so print nothing.
    Ranmar();

    /// (Re)seeds the generator.  Seeds outside 0..31328 and 0..30081 write a
    /// two-line warning on `warn`; seeding then goes on with their values
    /// taken as unsigned 32-bit numbers.
    void Init(int seed1, int seed2, std::ostream& warn = std::cerr);

    /// One deviate in [0, 1), a multiple of 2^-24 (0.0 can occur).  Integer
    /// arithmetic only: this is the innermost call of the cascade.
    double Uniform() {
        std::int32_t x = u[i97] - u[j97];
        if (x < 0) x += kModulus;
        u[i97] = x;
        i97 = (i97 == 0) ? 96 : i97 - 1;
        j97 = (j97 == 0) ? 96 : j97 - 1;
        c -= kCarryDecrement;
        if (c < 0) c += kCarryModulus;
        x -= c;
        if (x < 0) x += kModulus;
        return static_cast<double>(x) * kScale;
    }

    /// The next `count` deviates, exactly as `count` calls of Uniform() would
    /// give them, into `out`.  Faster for long runs: the lags of the
    /// generator make 33 successive deviates independent of each other, and
    /// the carry sequence does not depend on them, so each block of up to 33
    /// is worked out in one pass the compiler can vectorise.
    void Fill(double* out, int count);

    /// Same state, hence the same future sequence.
    friend bool operator==(const Ranmar&, const Ranmar&) = default;

    std::int32_t i97 = 96;  ///< first lag index into u, 0..96
    std::int32_t j97 = 32;  ///< second lag index into u, 0..96
    std::int32_t c = kInitialCarry;  ///< carry, in units of 2^-24, 0..16777212
    std::int32_t u[97] = {};  ///< lagged-Fibonacci table, in units of 2^-24
};
static_assert(std::is_trivially_copyable_v<Ranmar>);
static_assert(Ranmar::kScale * Ranmar::kModulus == 1.0, "the scale factor is exactly 2^-24");

}  // namespace quarnix
