#include "tables/STP.h"

#include "tables/RawTableFile.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "tables/Models.h"
#include "util/Error.h"

namespace quarnix {

namespace {


std::string FormatNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

STP::STP() : log_(&std::cerr) {}

STP::~STP() = default;

void STP::Bind(std::string table_dir, int selected_stopping, int selected_ionization,
               std::ostream& log) {
    Release();
    dir_ = std::move(table_dir);
    bound_ = true;
    stopping_ = selected_stopping;
    ionization_ = selected_ionization;
    log_ = &log;
}

void STP::SetCurrentLayer(int layer_index, double rs0) {
    if (layer_index < 0 || layer_index >= kMaxLayerSlots)
        Fatal(ExitStatus::BadParameter,
              "# Error: STP::SetCurrentLayer, layer " + std::to_string(layer_index + 1) +
                  " is beyond the " + std::to_string(kMaxLayerSlots) +
                  " layers the stopping tables hold\n");
    layer_ = layer_index;
    rs0_ = rs0;
}

void STP::Release() {
    for (auto& table : tables_) table.reset();
}

double STP::Evaluate(double v, double Z1, double rs) const {
    StoppingModelContext& context = CurrentStoppingModelContext();
    context.ionization = IonizationModels[static_cast<std::size_t>(ionization_)].model;
    context.rs0 = rs0_;
    return StoppingModels[static_cast<std::size_t>(stopping_)].model(v, Z1, rs);
}

double STP::EvaluateScaled(double v, double Z1, double rs) {
    const double value = Evaluate(v, Z1, rs);
    return scale_ != nullptr ? value * scale_->Factor(*this, static_cast<int>(Z1), Z1, v) : value;
}

TableKey STP::TableKeyOf(double Z1) const {
    TableKey key("non-local stopping table 1");
    key.Add("Z1", Z1)
        .Add("stopping", std::to_string(stopping_) + " " +
                             StoppingModels[static_cast<std::size_t>(stopping_)].name)
        .Add("ionization", std::to_string(ionization_) + " " +
                               IonizationModels[static_cast<std::size_t>(ionization_)].name)
        .Add("RS0", rs0_)
        .Add("grid", std::to_string(kRows) + " rs from 0.001 step 0.02, " +
                         std::to_string(kColumns) + " v from 0.001 step 0.002");
    return key;
}

std::string STP::TableFileName(int Z, double rs0) const {
    char name[64];
    std::snprintf(name, sizeof name, "InelNonLocal%02d_%02d_%02d_%04.2f.dat", Z, stopping_,
                  ionization_, rs0);
    return dir_ + name;
}

void STP::AtomicNumberOutOfRange(double Z1) {
    Fatal(ExitStatus::BadParameter, "# Error: STP::Stopping, atomic number " + FormatNumber(Z1) +
                                        " is beyond the stopping tables (0 to 103)\n");
}

// File layout of a table: the 300 x 2750 doubles in table order (row i for
// rs_i outer, column j for v_j inner), raw little-endian IEEE-754, no header:
// exactly 6,600,000 bytes.
const double* STP::Build(int Z, double Z1) {
    LargeTable table = AllocateLargeTable(static_cast<std::size_t>(kRows) * kColumns);
    if (!table) Fatal(ExitStatus::OutOfMemory, "#Error: STP::Stopping, No memory\n");
    const std::string path = TableFileName(Z);
    std::ostream& log = *log_;

    const TableKey key = TableKeyOf(Z1);
    const bool read = bound_ && ReadRawTable(path, key, table.get(), kTableBytes, log);

    if (!read) {
        log << "# Generating non-local inelastic stopping table Z = " << Z;
        for (int i = 0; i < kRows; ++i) {
            const double rs = 0.001 + 0.02 * i;
            double* row = table.get() + static_cast<std::ptrdiff_t>(i) * kColumns;
            for (int j = 0; j < kColumns; ++j) row[j] = Evaluate(0.001 + 0.002 * j, Z1, rs);
        }
    }
    auto& slot = tables_[static_cast<std::size_t>(Z * kMaxLayerSlots + layer_)];
    slot = std::move(table);
    if (!read) {
        log << kProgressCorrect << '\n';
        if (bound_)
            WriteRawTable(path, key, slot.get(), kTableBytes, "# Error, STP::Stopping, Can't write in ");
    }
    // The file keeps the model's values; the scale applies in memory only.
    if (scale_ != nullptr) scale_->TableBuilt(*this, Z, Z1, slot.get());
    return slot.get();
}

}  // namespace quarnix
