#include "output/ProfileNames.h"

#include <cstdio>

namespace quarnix {

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string StepPrefix(const std::string& hstFile, int step) { return hstFile + TwoDigits(step); }

std::string ProfileFileName(const std::string& outputDirectory, const std::string& prefix, int species) {
    return outputDirectory + "/." + prefix + "_" + TwoDigits(species);
}

}  // namespace quarnix
