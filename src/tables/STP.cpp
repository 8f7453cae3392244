#include "tables/STP.h"

namespace quarnix {

double STP::Stopping(double, double, double) { return 0.0; }

void STP::Release() {}

}  // namespace quarnix
