#include "output/PositionGrid.h"

// PositionGrid is header-only for now; the 3D map and coordinate writers will
// live here.
