#include "target/EDT.h"

#include "tables/STP.h"

namespace quarnix {

double EDT::PathElectronicLoss(double, double, const Vector3&, const Vector3&, double, double,
                               double, int, STP&, const List<Vector3>&) const {
    return 0.0;
}

}  // namespace quarnix
