// One pair's table as the export asks for it; see TableExport.h.
#include "tools/preview/bsdf/TableExport.h"

#include "tools/preview/bsdf/BlockDensities.h"
#include "tools/preview/bsdf/BtdfBudget.h"
#include "tools/preview/bsdf/DensityCheck.h"
#include "tools/preview/bsdf/TableFromDensity.h"

namespace preview {

// Fills one table by one of two routes, picked by the request's source: rays traced by
// measureBtdf, or the density tabulated from BlockDensities. The size check on the given grid is a
// call of its own that exportTable does not repeat, so it belongs before it. The density route
// keeps a fixed order: sweep the accept rule, build the blocks, check the library on them, fill
// the table, then judge the size of the grid that came out.
std::string checkTableSize(const Plate& plate, const BtdfGrid& grid, const TableRequest& request) {
    return request.source == TableSource::kTraced ? checkBtdfBudget(grid, plate, request.options, request.workers)
                                                  : checkDensityBudget(grid);
}

BtdfTable exportTable(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const BtdfGrid& grid,
                      const TableRequest& request, WorkerPool& pool, const std::string& name,
                      const BtdfProgress& progress) {
    // An empty callback is replaced by one that does nothing, so the stages below are announced
    // without testing it.
    const BtdfProgress stage = progress ? progress : [](const std::string&, std::uint64_t, std::uint64_t) {};
    if (request.source == TableSource::kTraced) return measureBtdf(scatter, plate, grid, request.options, pool, stage);
    stage("checking the library against the density", 0, 1);
    const BlockDensities blocks(plate, grid, sweepAcceptance(plate, pool), pool);
    const DensityCheck check = checkAgainstDensity(scatter, blocks, pool);
    if (!check.agrees())
        throw LibraryFailsCheck(name + ": the library does not scatter as the model's density (" + check.disagreement() +
                                "), so its table cannot be written from the density; --bsdf-traced tabulates it "
                                "from rays traced through the library instead");
    stage("the table from the density", 0, 1);
    BtdfTable table = tabulateDensity(blocks, pool,
                                      {request.options.followPattern, request.chooseRotations, request.chooseIncidences,
                                       request.budgetMiB * 1024.0 * 1024.0});
    table.checkedBlocks = check.blocks.size();
    // The first block's ray count, not a sum over the blocks; the test keeps front() off an empty
    // list.
    table.checkedRays = check.blocks.empty() ? 0 : check.blocks.front().verdict.rays;
    const std::string problem = checkDensityBudget(table.grid);
    if (!problem.empty()) throw std::runtime_error(name + ": as the pattern needs it, " + problem);
    return table;
}

}  // namespace preview
