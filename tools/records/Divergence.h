// Why two platforms may part ways on one record, and the check that this is all that
// happened.
//
// A facet sampling attempt is accepted when its squared length does not round above 1.
// That sum is 1 in exact arithmetic and lands on 1.0 or a neighbour of it on every
// attempt, so a last-bit difference between two platforms' cos or atan can make one
// accept an attempt the other repeats. From there the two calls draw different variates
// and share nothing but their seed. Such a record is explained when each run's output
// (facet normal, transmitted flag, direction) is, within the tolerance, what the call
// gives with one particular attempt of the sequence the record's seed yields taken as the
// accepted one; the generator is integer arithmetic and agrees bit for bit everywhere.
// How many records may be explained this way is limited by the comparison (see
// ComparisonReport::agrees): a platform that parts on many records has a fault.
#pragma once

#include <string>

#include "tools/records/RecordFile.h"

namespace diffuser::tools {

// True when the disagreement of the runs `a` and `b` on `in` is explained as above;
// `why` says which attempts each run accepted, or what does not fit.
bool explainedByFacetAcceptance(const InputRecord& in, const OutputRecord& a,
                                const OutputRecord& b, double tolerance, std::string* why);

}  // namespace diffuser::tools
