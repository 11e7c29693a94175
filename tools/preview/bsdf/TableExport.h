// One pair's table as the export asks for it, from one of two sources: the plate's density
// (the table from the density, TableFromDensity.h), once the loaded library is checked
// against it (DensityCheck.h), or rays traced through the library (BtdfMeasurement.h), for a
// library that does not scatter as this model. Its size is checked before anything is
// computed (BtdfBudget.h), and a table from the density again once its angles follow the
// pattern.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/tracing/PlateOptics.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// The library does not scatter as the density: the work the check guards is not done.
struct LibraryFailsCheck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a table's values come from.
enum class TableSource {
    kDensity,  // the plate's density, the library checked against it
    kTraced,   // rays traced through the library
};

// How a table is asked for.
struct TableRequest {
    TableSource source = TableSource::kDensity;
    BtdfOptions options;         // the traced table's rays and noise; followPattern for both
    bool chooseRotations = true;   // the table from the density may add sample rotations
    bool chooseIncidences = true;  // and angles of incidence (none given)
    double budgetMiB = 64.0;     // the table from the density: its file's size budget
    unsigned workers = 1;        // the pool's, for the traced table's memory
};

// Empty when `plate`'s table on `grid` fits the limits; otherwise what it would need and the
// options that make it smaller. Asked before any file is opened.
std::string checkTableSize(const Plate& plate, const BtdfGrid& grid, const TableRequest& request);

// The table of `plate` (its diffuser and substrate; the grid gives the beams) on `grid`,
// from the request's source; BtdfTable::fromDensity and the check's blocks and rays say
// where it came from. `name` names the pair in the messages of what it throws:
// LibraryFailsCheck when the library disagrees with the density (with what to do instead),
// std::runtime_error for a table from the density that outgrows the limits as the pattern
// needs it. `progress` hears each stage.
BtdfTable exportTable(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const BtdfGrid& grid,
                      const TableRequest& request, WorkerPool& pool, const std::string& name,
                      const BtdfProgress& progress = {});

}  // namespace preview
