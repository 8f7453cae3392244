#pragma once
// The keyword reader and writer.
//
// The program registers every keyword it knows with an Input object: a name,
// a value kind and the address where the value is stored.  ReadParameters
// scans the input file once, token by token, and stores each keyword's value;
// WriteParameters echoes every registered keyword with its current value into
// Parameters.out.  The same value kinds drive both directions, and the reader
// knows nothing of the physics: a keyword is only a name, a kind and a target.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cascade/AtomRecord.h"
#include "input/ImplantRecord.h"
#include "target/LayerRecord.h"
#include "util/List.h"
#include "util/Vector3.h"

namespace quarnix {

/// Pair codes of the interaction potential, indexed [Z1][Z2]; 0 is the default potential.
using SpecificPotentialTable = std::array<std::array<std::uint16_t, 100>, 100>;

/// How a keyword's value is read from the input file and written to
/// Parameters.out.  The codes are stable.
enum class ValueKind : std::uint8_t {
    Integer = 0,          ///< one number, stored as a 32-bit integer truncated toward zero
    Real = 1,             ///< one number, stored as a double
    Reserved = 2,         ///< no keyword uses this code
    Vector = 3,           ///< three numbers x y z
    Unsigned = 4,         ///< one number, truncated toward zero, used as unsigned
    AtomEntry = 5,        ///< symbol, Z, mass, Debye temperature: appends an AtomRecord
    BasisShort = 6,       ///< element, basis type, x y z, energy: appends a pure basis atom
    LayerEnd = 7,         ///< no value: closes the current layer
    Text = 8,             ///< words up to one beginning with "]"
    PotentialPair = 9,    ///< Z1, Z2, code: one entry of the specific-potential table
    ImplantEnd = 10,      ///< no value: closes the current implant
    RealListRepeat = 11,  ///< up to 5 numbers then 0.0; the last number fills the rest
    BasisFull = 12,       ///< every field of a basis atom (never written back)
    IntegerList = 13,     ///< up to 10 numbers then 0.0; the rest keep their values
    Switch = 14,          ///< On/Off/Yes/No/1/0
    RealListZero = 15,    ///< up to 5 numbers then 0.0; the rest, up to the fifth, become 0.0
};

/// Which input section a keyword belongs to.  The reader appends the pending
/// layer (implant) at end of file only when a keyword of that section was
/// read after the last NextLayer (NextSimulation).
enum class ParameterSection : std::uint8_t {
    None,     ///< run-wide values and the entry lists of atoms and potentials
    Layer,    ///< a field of the current LayerRecord
    Implant,  ///< a field of the current ImplantRecord
};

/// One registered keyword: name, value kind and where the value lives.
///
/// Descriptors are made by the factory named after their kind, which takes the
/// target by reference with the C++ type that kind stores; a kind and a target
/// of the wrong type cannot be paired.  The targets must outlive the Input.
class ParameterDescriptor {
public:
    /// Longest keyword name: a file token longer than this never matches.
    static constexpr std::size_t kMaxNameLength = 24;
    /// Default capacity of a text value, characters (the trailing blank included).
    static constexpr std::size_t kDefaultTextCapacity = 255;
    /// Entries of the real lists (one per layer slot) and of the integer list.
    static constexpr std::size_t kRealListEntries = 5;
    static constexpr std::size_t kIntegerListEntries = 10;

    /// Where a value is stored.  Which alternative a descriptor holds follows
    /// from its kind (see the factories).
    using Target =
        std::variant<std::monostate, std::int32_t*, std::uint32_t*, double*, Vector3*, std::string*,
                     std::span<char>, std::span<double>, std::span<std::int32_t>, List<AtomRecord>*,
                     LayerRecord*, List<LayerRecord>*, ImplantRecord*, List<ImplantRecord>*,
                     SpecificPotentialTable*>;

    /// A placeholder of the reserved kind (lists default-construct their records).
    ParameterDescriptor() = default;

    static ParameterDescriptor Integer(std::string_view name, std::int32_t& target,
                                       ParameterSection section = ParameterSection::None);
    static ParameterDescriptor Real(std::string_view name, double& target,
                                    ParameterSection section = ParameterSection::None);
    static ParameterDescriptor Vector(std::string_view name, Vector3& target,
                                      ParameterSection section = ParameterSection::None);
    static ParameterDescriptor Unsigned(std::string_view name, std::uint32_t& target,
                                        ParameterSection section = ParameterSection::None);
    /// Appends one AtomRecord per occurrence to `atoms`.
    static ParameterDescriptor AtomEntry(std::string_view name, List<AtomRecord>& atoms);
    /// Appends one pure basis atom per occurrence to `layer`'s basis list.
    static ParameterDescriptor BasisShort(std::string_view name, LayerRecord& layer);
    /// Appends a copy of `current` to `layers`, then resets `current`.
    static ParameterDescriptor LayerEnd(std::string_view name, List<LayerRecord>& layers,
                                        LayerRecord& current);
    /// Bracketed text into a string of at most `capacity` characters.
    static ParameterDescriptor Text(std::string_view name, std::string& target,
                                    ParameterSection section = ParameterSection::None,
                                    std::size_t capacity = kDefaultTextCapacity);
    /// Bracketed text into a NUL-terminated buffer (capacity: its size minus one).
    static ParameterDescriptor TextBuffer(std::string_view name, std::span<char> buffer,
                                          ParameterSection section = ParameterSection::None);
    /// Sets one entry of the specific-potential table per occurrence.
    static ParameterDescriptor PotentialPair(std::string_view name, SpecificPotentialTable& table);
    /// Appends a copy of `current` to `implants`; `current` keeps its values.
    static ParameterDescriptor ImplantEnd(std::string_view name, List<ImplantRecord>& implants,
                                          ImplantRecord& current);
    /// At least 5 doubles; only the first 5 are read and written.
    static ParameterDescriptor RealListRepeat(std::string_view name, std::span<double> values,
                                              ParameterSection section = ParameterSection::None);
    /// Appends one fully specified basis atom per occurrence to `layer`'s basis list.
    static ParameterDescriptor BasisFull(std::string_view name, LayerRecord& layer);
    /// At least 10 integers; only the first 10 are read and written.
    static ParameterDescriptor IntegerList(std::string_view name, std::span<std::int32_t> values,
                                           ParameterSection section = ParameterSection::None);
    static ParameterDescriptor Switch(std::string_view name, std::int32_t& target,
                                      ParameterSection section = ParameterSection::None);
    /// At least 5 doubles; only the first 5 are read and written.
    static ParameterDescriptor RealListZero(std::string_view name, std::span<double> values,
                                            ParameterSection section = ParameterSection::None);

    /// Rejects a value below `minimum` when read (kinds Integer, Unsigned and
    /// Real; compared after truncation for the integral kinds).
    ParameterDescriptor& AtLeast(double minimum) {
        minimum_ = minimum;
        return *this;
    }

    const std::string& name() const { return name_; }
    ValueKind kind() const { return kind_; }
    ParameterSection section() const { return section_; }
    const Target& target() const { return target_; }
    /// The record kinds LayerEnd and ImplantEnd copy from; empty otherwise.
    const Target& extra() const { return extra_; }
    /// Text kinds: the longest text stored, characters.
    std::size_t capacity() const { return capacity_; }
    const std::optional<double>& minimum() const { return minimum_; }

private:
    ParameterDescriptor(std::string_view name, ValueKind kind, Target target, Target extra,
                        ParameterSection section, std::size_t capacity = 0);

    std::string name_;
    ValueKind kind_ = ValueKind::Reserved;
    ParameterSection section_ = ParameterSection::None;
    Target target_;
    Target extra_;
    std::size_t capacity_ = 0;
    std::optional<double> minimum_;
};

/// The keyword registry with its reader and writer.
class Input {
public:
    /// The file name is "input_file" until the caller names the real file.
    Input() = default;

    /// Appends a keyword; the registration order is the order of Parameters.out.
    void Register(const ParameterDescriptor& descriptor);

    /// Reads the file named by FileName() and stores every keyword's value.
    /// Returns the number of keyword occurrences processed.  At the end it
    /// closes the pending layer (when a layer keyword followed the last
    /// NextLayer) and the pending implant (when an implant keyword followed the
    /// last NextSimulation, or no implant has been closed at all).  Syntax
    /// errors end the run through Fatal with their exit status.
    ///
    /// A keyword whose value cannot be read, and a file with no keyword at
    /// all, end the run (status 504).  Words that are not keywords are
    /// comments; `warn` receives one line per word that looks like a slip: a
    /// keyword in another case, a keyword glued to '=' or a bracket, a number
    /// glued to a unit, a bracketed text running past a word ending in ']'.
    int ReadParameters(std::ostream& warn = std::cerr);
    /// The same, from an open stream (messages still name FileName()).
    int ReadParameters(std::istream& in, std::ostream& warn = std::cerr);

    /// Writes every keyword except those of kind BasisFull, with its current
    /// value, into the file named by FileName().  Returns the number of
    /// descriptors visited plus one, or -1 (with a message on `err`) when the
    /// file cannot be created.
    int WriteParameters(std::ostream& err = std::cerr);

    const std::string& FileName() const { return file_name_; }
    void SetFileName(std::string file_name) { file_name_ = std::move(file_name); }

    List<ParameterDescriptor>& Descriptors() { return descriptors_; }
    const List<ParameterDescriptor>& Descriptors() const { return descriptors_; }

private:
    /// Writes the entries of every descriptor onto `out`; returns the number visited.
    int WriteEntries(std::ostream& out);

    List<ParameterDescriptor> descriptors_;
    std::string file_name_ = "input_file";
};

}  // namespace quarnix
