#pragma once
// printf-style formatting into a std::string.

#include <cstdio>
#include <string>

namespace quarnix {

/// `format` filled with `args` as snprintf does, cut at 255 characters.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace quarnix
