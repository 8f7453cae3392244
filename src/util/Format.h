#pragma once
// printf-style formatting into a std::string.

#include <charconv>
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

/// The shortest text that reads back (strtod, stream extraction) as exactly
/// `value`: "0.1", "12345", "1e+13", "3.90625e-06".
inline std::string ShortestText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace quarnix
