#include "tables/STP.h"

namespace quarnix {

void STP::Bind(std::string, int, int, std::ostream&) {}

void STP::SetCurrentLayer(int, double) {}

double STP::Stopping(double, double, double) { return 0.0; }

void STP::Release() {}

}  // namespace quarnix
