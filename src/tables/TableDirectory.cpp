#include "tables/TableDirectory.h"

#include <cstdlib>

namespace quarnix {

std::string TablesDirectory() {
    const char* value = std::getenv("TABLES3DDIR");
    return value != nullptr ? std::string(value) : std::string("./");
}

}  // namespace quarnix
