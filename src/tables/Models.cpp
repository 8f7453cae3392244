#include "tables/Models.h"

namespace quarnix {

namespace {

// Stand-ins for the effective-charge stopping and the ionization fractions,
// which the electronic stopping tables provide; each returns 0 until then.
double PendingStopping(double, double, double) { return 0.0; }
double PendingIonization(double) { return 0.0; }

}  // namespace

double NoStopping(double, double, double) { return 0.0; }

const std::array<ModelEntry<StoppingFunction>, kModelRows> StoppingModels = {{
    {"None", "No stopping", &NoStopping},
    {"ZBL", "BK stopping", &PendingStopping},
    {"Our", "Our model", &PendingStopping},
    {"?", "This help", &NoStopping},
}};

const std::array<ModelEntry<IonizationFunction>, kModelRows> IonizationModels = {{
    {"ZBL", "ZBL ionization", &PendingIonization},
    {"BK", "BK  ionization", &PendingIonization},
    {"CGJ", "CGJ ionization", &PendingIonization},
    {"MP", "MP  ionization", &PendingIonization},
}};

}  // namespace quarnix
