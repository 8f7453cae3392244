#include "validate/IonLines.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quarnix::validate {

namespace {

constexpr const char kIonStart[] = "\x1b[34m\x1b[1m";
constexpr const char kReset[] = "\x1b[0m";
constexpr const char kStatusStart[] = "\x1b[31m";
/// Width of the depth field (a blank and 14 characters; in the output of
/// older versions the weight that follows may touch it).
constexpr std::size_t kDepthWidth = 15;

/// The number at the start of `text` (after blanks); `end` is set past it.
std::optional<double> Number(const char* text, const char*& end) {
    errno = 0;
    char* stop = nullptr;
    const double value = std::strtod(text, &stop);
    if (stop == text || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    end = stop;
    return value;
}

std::optional<IonFate> FateNamed(const std::string& name) {
    if (name == "BACK SCATTERED") return IonFate::Backscattered;
    if (name == "OUTSIDE ION") return IonFate::Transmitted;
    if (name == "ION NOT FOLLOWED") return IonFate::NotFollowed;
    if (name == "IMPLANTED ION") return IonFate::Implanted;
    return std::nullopt;
}

}  // namespace

std::optional<FinishedIon> ParseIonLine(const std::string& line, std::string& error) {
    // The first ion line follows the reset code that ends the table header.
    const std::size_t start = line.find(kIonStart);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t number_at = start + sizeof kIonStart - 1;
    const std::size_t number_end = line.find(kReset, number_at);
    if (number_end == std::string::npos) return std::nullopt;
    const std::string number_text = line.substr(number_at, number_end - number_at);
    char* stop = nullptr;
    const long ion_number = std::strtol(number_text.c_str(), &stop, 10);
    if (stop == number_text.c_str() || *stop != '\0') return std::nullopt;  // a coloured heading

    FinishedIon ion;
    ion.ion_number = ion_number;
    const std::string number = std::to_string(ion_number);
    const std::size_t fields_at = number_end + sizeof kReset - 1;
    const std::string depth_field = line.substr(fields_at, kDepthWidth);
    const char* end = nullptr;
    const auto depth = depth_field.size() == kDepthWidth ? Number(depth_field.c_str(), end) : std::nullopt;
    if (!depth || *end != '\0') {
        error = "cannot read the depth of ion " + number;
        return std::nullopt;
    }
    ion.depth_nm = *depth;

    const std::string rest = line.substr(fields_at + kDepthWidth);
    const char* cursor = rest.c_str();
    const auto weight = Number(cursor, end);
    if (!weight || !(*weight > 0.0)) {
        error = "cannot read the statistical weight of ion " + number;
        return std::nullopt;
    }
    ion.weight = *weight;
    cursor = end;
    for (const char* field : {"path", "cascade time"}) {
        if (!Number(cursor, end)) {
            error = std::string("cannot read the ") + field + " of ion " + number;
            return std::nullopt;
        }
        cursor = end;
    }

    const std::string tail = cursor;
    const std::size_t status_at = tail.find(kStatusStart);
    if (status_at == std::string::npos) {
        if (tail.find_first_not_of(' ') != std::string::npos) {
            error = "unexpected text after ion " + number;
            return std::nullopt;
        }
        return ion;
    }
    const std::size_t name_at = status_at + sizeof kStatusStart - 1;
    const std::size_t name_end = tail.find(kReset, name_at);
    const auto fate = name_end == std::string::npos ? std::nullopt
                                                    : FateNamed(tail.substr(name_at, name_end - name_at));
    if (!fate) {
        error = "unknown status of ion " + number;
        return std::nullopt;
    }
    ion.fate = *fate;
    return ion;
}

std::optional<std::vector<FinishedIon>> ReadIonLines(std::istream& in, std::string& error) {
    std::vector<FinishedIon> ions;
    std::string line;
    long line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        std::string line_error;
        auto ion = ParseIonLine(line, line_error);
        if (!line_error.empty()) {
            error = "line " + std::to_string(line_number) + ": " + line_error;
            return std::nullopt;
        }
        if (ion) ions.push_back(*ion);
    }
    return ions;
}

}  // namespace quarnix::validate
