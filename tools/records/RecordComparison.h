// Two runs of the same records (the Linux library and the Windows DLL, or one library
// run twice) held against each other and against the records they started from.
//
// A pair of runs agrees when, for every record:
//   - each run keeps the record contract (contract/RecordContract.h): returned 0, slot 10
//     1.0, the transmitted flag (slot 15) 1.0 or 0.0, a unit facet normal facing +z,
//     untouched slots and a blocked ray's direction bit for bit;
//   - the transmitted flag is the same in both runs;
//   - every written slot (4 to 10, 12, 15) is bit-identical, not-a-number in both, or
//     finite in both and no further apart than the tolerance: the platforms'
//     elementary functions may differ in the last bits. For a facet nearly along +z the
//     tolerance of slots 4 to 9 grows by what one ulp of f_z does to the facet's tilt
//     q = sqrt(1 - f_z^2): about 2^-52 / q, which for the smallest tilts (q ~ 1e-5)
//     exceeds 1e-12 (conditioningAllowance);
// A record on which the runs disagree in flags or written slots may still be excused by
// an explanation (see Divergence.h); it then counts as diverged, not as a fault. The
// rules on results, flags' values and untouched slots are never excused.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/records/RecordFile.h"

namespace diffuser::tools {

struct ComparisonReport {
    std::size_t records = 0;
    std::size_t bitIdentical = 0;               // records whose 64 slots match bit for bit
    std::size_t transmitted = 0;                // records transmitted in the first run
    std::size_t diverged = 0;                   // records that disagree for an accepted reason
    std::size_t conditioned = 0;                // records within tolerance only with the allowance for a
                                                // facet nearly along +z
    std::size_t faults = 0;                     // violations of the rules above
    std::vector<std::string> firstFaults;       // descriptions of the first few
    std::vector<std::string> firstDivergences;  // the first few diverged records and why
    double largestDifference = 0.0;             // over written slots finite in both runs, records that
                                                // did not diverge
    std::string largestAt;                      // "label slot k"

    // Facet samplings: records with the same seed and angle slots sample the same facets,
    // so one sampling that tips shows in every record built on it. Counted by those
    // three slots' bits.
    std::size_t samplings = 0;
    std::size_t divergedSamplings = 0;

    // No fault, and no more diverged samplings than `maxDivergedFraction` of all: a run
    // that parts from the other on many samplings has a fault of its own, even if each
    // record on its own could be explained.
    bool agrees(double maxDivergedFraction) const {
        return faults == 0 && static_cast<double>(divergedSamplings) <=
                                  maxDivergedFraction * static_cast<double>(samplings);
    }
};

// Extra tolerance for slots 4 to 9 of a record whose facet normal has the tilt
// q = sqrt(f_x^2 + f_y^2): the change three ulps of f_z make in q, 3 * 2^-52 / q, at
// most 3 * 2^-26 (what sqrt(1 - f_z^2) gives at f_z = 1).
double conditioningAllowance(double f_x, double f_y);

// Given a record the runs disagree on, says whether the disagreement is explained and
// why (or why not).
using DivergenceCheck = std::function<bool(const InputRecord& in, const OutputRecord& a,
                                           const OutputRecord& b, std::string* why)>;

ComparisonReport compareRuns(const std::vector<InputRecord>& inputs,
                             const std::vector<OutputRecord>& a,
                             const std::vector<OutputRecord>& b, double tolerance,
                             const DivergenceCheck& explain = {});

// A few lines for people: counts, the largest difference and the first faults.
std::string describe(const ComparisonReport& report, const std::string& nameA,
                     const std::string& nameB, double maxDivergedFraction);

}  // namespace diffuser::tools
