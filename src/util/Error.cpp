#include "util/Error.h"

namespace quarnix {

void Fatal(ExitStatus status, std::string message) {
    throw FatalError(status, std::move(message));
}

}  // namespace quarnix
