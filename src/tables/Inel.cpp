#include "tables/Inel.h"

namespace quarnix {

double Inel::FFF(double, double, double) { return 0.0; }

double Inel::LocalElectronicLoss(double, double, const Vector3&, const Vector3&, double, double,
                                 double, double, const Vector3&, const Vector3&, const Vector3&,
                                 const Vector3&) {
    return 0.0;
}

}  // namespace quarnix
