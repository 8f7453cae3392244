#pragma once
// Division that yields 0 for a zero denominator.

namespace quarnix {

/// numerator / denominator, or 0 when the denominator is 0: statistics of a
/// species none of whose ions finished, or of a step without collisions,
/// print as zeros instead of infinities and NaNs.
template <class Real>
Real RatioOrZero(Real numerator, Real denominator) {
    return denominator != Real(0) ? numerator / denominator : Real(0);
}

}  // namespace quarnix
