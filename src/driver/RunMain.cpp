#include "driver/RunMain.h"

namespace quarnix {

int RunMain(int, char**) { return 0; }

}  // namespace quarnix
