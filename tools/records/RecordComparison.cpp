/*
 * Walks two runs and their inputs in step and reduces them to one report of counts, faults and the
 * worst difference. A record whose labels match is checked one run at a time against the contract,
 * then compared slot by slot, and settled as an agreement, an explained divergence or faults.
 * Contract breaches are noted before the explanation is asked for, so an explanation cannot take
 * them back.
 */
#include "tools/records/RecordComparison.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "contract/RecordContract.h"
#include "interface/ScatterRecord.h"

namespace diffuser::tools {
namespace {

// Limits the listed faults and the listed divergences separately; the counters run on past it, so
// totals stay true when a list is full.
constexpr std::size_t kMaxListedFaults = 20;

bool isDirection(std::size_t k) { return k >= slot::kDirX && k <= slot::kDirZ; }

std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%016llx)", v,
                  static_cast<unsigned long long>(bitsOf(v)));
    return text;
}

// What broke a rule of the record contract in one run.
std::string breach(ContractRule rule, std::size_t k, const InputRecord& in,
                   const OutputRecord& run) {
    // This rule is about the result, not a slot, so k is left unused.
    if (rule == ContractRule::kReturnsZero) return "returned " + std::to_string(run.result);
    return std::string(describe(rule)) + ": slot " + std::to_string(k) + " from " +
           hex(in.slots[k]) + " to " + hex(run.slots[k]);
}

// Keeps the fault counter and the capped list in step. It borrows the report, which must outlive
// it.
class Faults {
public:
    explicit Faults(ComparisonReport* report) : report_(report) {}
    void add(const std::string& what) {
        ++report_->faults;
        if (report_->firstFaults.size() < kMaxListedFaults) report_->firstFaults.push_back(what);
    }

private:
    ComparisonReport* report_;
};

}  // namespace

// At q = 1e-5 the quotient is about 6.7e-11, far above a tolerance of 1e-12; at q near 1 it is
// about 6.7e-16 and adds next to nothing. The cap takes over once q falls below 2^-26, about
// 1.5e-8.
double conditioningAllowance(double f_x, double f_y) {
    const double q = std::sqrt(f_x * f_x + f_y * f_y);
    constexpr double kUlps = 3.0;
    constexpr double kCap = kUlps * 0x1p-26;
    // The negated test catches NaN as well as zero. A zero tilt gets the cap instead of a division
    // by zero, and a NaN normal gets no extra tolerance.
    if (!(q > 0.0)) return std::isnan(q) ? 0.0 : kCap;
    return std::min(kUlps * 0x1p-52 / q, kCap);
}

namespace {

using SamplingKey = std::array<std::uint64_t, 3>;

// Each run on its own against the record contract; whether each transmitted.
std::array<bool, 2> checkEachRun(const InputRecord& in, const OutputRecord* const runs[2], Faults& faults) {
    std::array<bool, 2> transmitted{};
    for (int r = 0; r < 2; ++r) {
        const OutputRecord& run = *runs[r];
        const char* name = r == 0 ? "A" : "B";
        checkRecordContract(run.result, in.slots.data(), run.slots.data(), kFileSlots,
                            [&](ContractRule rule, std::size_t k) {
                                faults.add(in.label + ": run " + name + ": " + breach(rule, k, in, run));
                            });
        // Anything but exactly 1.0, NaN included, counts as not transmitted.
        transmitted[r] = run.slots[slot::kTransmitted] == 1.0;
    }
    return transmitted;
}

// The two runs of one record against each other, slot by slot.
struct SlotComparison {
    std::vector<std::string> disagreements;
    bool identical = true;
    bool usedAllowance = false;  // a normal's slot agreed only within the conditioning allowance
    double largest = 0.0;        // the largest difference within the tolerance, and where
    std::size_t largestSlot = 0;
};

// A slot passes on equal bits, as a kept slot, as NaN in both runs, or by a small enough finite
// difference. What falls through, such as NaN against a number, is a disagreement. Zeros of
// opposite sign pass with difference 0 but still clear `identical`.
SlotComparison compareSlots(const std::string& label, const OutputRecord* const runs[2],
                            const std::array<bool, 2>& transmitted, double tolerance) {
    SlotComparison c;
    if (transmitted[0] != transmitted[1]) {
        c.disagreements.push_back(label + ": transmitted flags " + hex(runs[0]->slots[slot::kTransmitted]) +
                                  " and " + hex(runs[1]->slots[slot::kTransmitted]));
    }
    const double allowance = conditioningAllowance(runs[0]->slots[slot::kNormalX], runs[0]->slots[slot::kNormalY]);
    for (std::size_t k = 0; k < kFileSlots; ++k) {
        const double va = runs[0]->slots[k];
        const double vb = runs[1]->slots[k];
        if (bitsOf(va) == bitsOf(vb)) continue;
        c.identical = false;
        // One blocked run is enough to leave the direction out: it keeps the input's direction
        // while the other run may have a new one, so comparing them would only repeat the mismatch
        // of the flags.
        const bool keptByEither = !isWrittenSlot(k) || (isDirection(k) && (!transmitted[0] || !transmitted[1]));
        if (keptByEither) continue;  // judged against the input by the contract
        if (std::isnan(va) && std::isnan(vb)) continue;
        if (std::isfinite(va) && std::isfinite(vb)) {
            const double diff = std::fabs(va - vb);
            // Updated before the tolerance test, so it can hold a difference that fails; settle
            // reads it only when no slot disagreed.
            if (diff > c.largest) {
                c.largest = diff;
                c.largestSlot = k;
            }
            if (diff <= tolerance) continue;
            // With tolerance 1e-12 and a tilt of 1e-5 the limit is about 6.8e-11, so a difference
            // of 5e-11 passes here and marks the record as conditioned.
            if (k <= slot::kNormalZ && diff <= tolerance + allowance) {
                c.usedAllowance = true;
                continue;
            }
        }
        c.disagreements.push_back(label + ": slot " + std::to_string(k) + " differs: " + hex(va) + " and " + hex(vb));
    }
    return c;
}

// What one record's comparison adds to the report: an agreement, a divergence the check
// explains (counted and listed; true), or faults.
bool settle(const InputRecord& in, const OutputRecord* const runs[2], const SlotComparison& c,
            const DivergenceCheck& explain, ComparisonReport& report, Faults& faults) {
    const std::string& label = in.label;
    if (c.disagreements.empty()) {
        if (c.usedAllowance) ++report.conditioned;
        if (c.largest > report.largestDifference) {
            report.largestDifference = c.largest;
            report.largestAt = label + " slot " + std::to_string(c.largestSlot);
        }
        return false;
    }
    std::string why;
    // An empty function tests false, so without a check each disagreement becomes a fault and
    // `why` stays empty.
    if (explain && explain(in, *runs[0], *runs[1], &why)) {
        ++report.diverged;
        if (report.firstDivergences.size() < kMaxListedFaults) report.firstDivergences.push_back(label + ": " + why);
        return true;
    }
    for (const std::string& d : c.disagreements) faults.add(d);
    // The failed explanation is a fault of its own: two disagreements and a reason add three.
    if (!why.empty()) faults.add(label + ": not explained: " + why);
    return false;
}

}  // namespace

ComparisonReport compareRuns(const std::vector<InputRecord>& inputs,
                             const std::vector<OutputRecord>& a,
                             const std::vector<OutputRecord>& b, double tolerance,
                             const DivergenceCheck& explain) {
    ComparisonReport report;
    Faults faults(&report);
    if (a.size() != inputs.size() || b.size() != inputs.size()) {
        faults.add("record counts differ: " + std::to_string(inputs.size()) + " in, " +
                   std::to_string(a.size()) + " and " + std::to_string(b.size()) + " out");
    }
    // A count mismatch is already a fault, but the common prefix is still compared: 10 inputs with
    // 10 and 8 outputs give 8 records.
    const std::size_t n = std::min(inputs.size(), std::min(a.size(), b.size()));
    report.records = n;
    // Two runs of nothing agree on nothing: no record compared is no evidence.
    if (n == 0) faults.add("no records to compare: an empty comparison shows no agreement");
    // Sets count a shared sampling once: 100 diverged records on one seed and angle pair make one
    // diverged sampling.
    std::set<SamplingKey> samplings, divergedSamplings;

    for (std::size_t i = 0; i < n; ++i) {
        const InputRecord& in = inputs[i];
        const OutputRecord* const runs[2] = {&a[i], &b[i]};
        // Bits rather than doubles, because a NaN would break the ordering that std::set needs.
        const SamplingKey key = {bitsOf(in.slots[slot::kSeed]), bitsOf(in.slots[slot::kAngleX]),
                                 bitsOf(in.slots[slot::kAngleY])};
        samplings.insert(key);
        // Records with different labels may not belong together, so their slots are not compared;
        // the sampling has been counted all the same.
        if (runs[0]->label != in.label || runs[1]->label != in.label) {
            faults.add("record " + std::to_string(i) + ": labels differ: '" + in.label + "', '" +
                       runs[0]->label + "', '" + runs[1]->label + "'");
            continue;
        }
        const std::array<bool, 2> transmitted = checkEachRun(in, runs, faults);
        if (transmitted[0]) ++report.transmitted;
        const SlotComparison c = compareSlots(in.label, runs, transmitted, tolerance);
        if (c.identical) ++report.bitIdentical;
        if (settle(in, runs, c, explain, report, faults)) divergedSamplings.insert(key);
    }
    report.samplings = samplings.size();
    report.divergedSamplings = divergedSamplings.size();
    return report;
}

std::string describe(const ComparisonReport& r, const std::string& nameA,
                     const std::string& nameB, double maxDivergedFraction) {
    std::ostringstream out;
    out << r.records << " records, " << r.transmitted << " transmitted (" << nameA << ")\n";
    out << r.bitIdentical << " of " << r.records << " records bit-identical between " << nameA
        << " and " << nameB << "\n";
    if (r.conditioned > 0) {
        out << r.conditioned << " records within tolerance only with the allowance for a facet "
            << "nearly along +z\n";
    }
    if (r.diverged > 0) {
        out << r.diverged << " records (" << r.divergedSamplings << " of " << r.samplings
            << " facet samplings) diverged at a facet sampling attempt that rounding tips "
            << "either way, each replayed on both sides:\n";
        for (const std::string& d : r.firstDivergences) out << "  " << d << "\n";
    }
    if (r.largestDifference > 0.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", r.largestDifference);
        out << "largest difference in a written slot: " << text << " at " << r.largestAt << "\n";
    } else {
        out << "largest difference in a written slot: none\n";
    }
    // With no faults, agrees can fail only on the fraction. At 0.25 and 8 samplings, two diverged
    // ones pass and three lead here.
    if (r.faults == 0 && !r.agrees(maxDivergedFraction)) {
        out << "disagreement: more than " << maxDivergedFraction * 100.0
            << "% of the facet samplings diverged\n";
    } else if (r.faults == 0) {
        out << "agreement: every rule holds\n";
    } else {
        out << r.faults << " faults; the first " << r.firstFaults.size() << ":\n";
        for (const std::string& f : r.firstFaults) out << "  " << f << "\n";
    }
    return out.str();
}

}  // namespace diffuser::tools
