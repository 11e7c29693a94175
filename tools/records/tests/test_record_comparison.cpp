// The comparison that holds the Windows DLL against the Linux library: it catches each kind
// of fault a platform's build could have while letting last-bit differences and explained
// divergences through; and the record set it runs on covers every path it is meant for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/ScatterCall.h"
#include "interface/ScatterRecord.h"
#include "model/ScatterRandom.h"
#include "tools/common/tests/ToolTesting.h"
#include "tools/records/Divergence.h"
#include "tools/records/RecordComparison.h"
#include "tools/records/RecordFile.h"
#include "tools/records/RecordSet.h"

namespace diffuser::tools {
namespace {

// Runs the linked scatter function over a generated record set, plants changes in a copy of the
// results and checks whether compareRuns still accepts that copy. The suite's set-up builds inputs
// and outputs once; the fixture's tests pick records from them by property, alter a copy and hold
// it against the untouched outputs. Two of the tests also pass an explain callback, through which
// a record that kept another sampling attempt counts as diverged instead of wrong. The last test
// stands outside the fixture and counts labels and outcomes in a set made from another seed.
constexpr double kTolerance = 1e-12;
// Limit on the share of samplings that may diverge, handed to agrees(): 0.01 means 10 in 1000.
constexpr double kMaxDiverged = 0.01;

// --- the comparison ----------------------------------------------------------------------

std::vector<OutputRecord> runLinked(const std::vector<InputRecord>& inputs) {
    std::vector<OutputRecord> out(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The call works in place on a copy of the input slots, so a slot it leaves alone keeps
        // the input's bits. That is what makes a stray write show up when outputs are held against
        // inputs.
        out[i].label = inputs[i].label;
        out[i].slots = inputs[i].slots;
        out[i].result = UserScatterDefinition(out[i].slots.data());
    }
    return out;
}

// Exact equality is intended: a flag of nextafter(1.0, 0.0) already counts as not transmitted.
bool transmitted(const OutputRecord& r) { return r.slots[slot::kTransmitted] == 1.0; }

// Length of the facet normal's x-y part, which for a unit normal is the sine of its angle to the z
// axis.
double tilt(const OutputRecord& r) {
    return std::hypot(r.slots[slot::kNormalX], r.slots[slot::kNormalY]);
}

class Comparison : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Inputs must be built before outputs, which are computed from them. Both are shared by
        // the fixture's tests, so a test alters a copy and leaves these as they are.
        inputs_ = new std::vector<InputRecord>(scatterRecordSet(5));
        outputs_ = new std::vector<OutputRecord>(runLinked(*inputs_));
    }
    static void TearDownTestSuite() {
        delete inputs_;
        delete outputs_;
    }

    // The first record for which `pick` holds.
    static std::size_t find(const std::function<bool(const InputRecord&, const OutputRecord&)>& pick) {
        for (std::size_t i = 0; i < inputs_->size(); ++i) {
            if (pick((*inputs_)[i], (*outputs_)[i])) return i;
        }
        // ADD_FAILURE marks the test failed but does not stop it; index 0 lets the caller carry
        // on.
        ADD_FAILURE() << "the record set has no such record";
        return 0;
    }

    // Entry i here and entry i of outputs_ belong to the same record.
    static std::vector<InputRecord>* inputs_;
    static std::vector<OutputRecord>* outputs_;
};
std::vector<InputRecord>* Comparison::inputs_ = nullptr;
std::vector<OutputRecord>* Comparison::outputs_ = nullptr;

TEST_F(Comparison, EachKindOfFaultIsCaughtAndLastBitDifferencesAreNot) {
    const auto isTransmitted = [](const InputRecord&, const OutputRecord& o) { return transmitted(o); };
    const auto isBlocked = [](const InputRecord&, const OutputRecord& o) { return !transmitted(o); };
    const auto wideTilt = [](const InputRecord&, const OutputRecord& o) { return tilt(o) > 0.1; };
    // Near f_z = 1 the tilt is sqrt(1 - f_z * f_z), so a step d in f_z moves it by about d / tilt.
    // One step of 1.1e-16 at a tilt of 3e-5 gives about 3.7e-12, more than kTolerance. The lower
    // bound leaves out a normal with no tilt at all.
    const auto nearlyStraight = [](const InputRecord&, const OutputRecord& o) {
        return tilt(o) > 0.0 && tilt(o) < 3e-5;
    };
    // The indices may coincide, since each case below starts from a fresh copy of the outputs.
    const std::size_t tx = find(isTransmitted);
    const std::size_t blocked = find(isBlocked);
    const std::size_t wide = find(wideTilt);
    const std::size_t straight = find(nearlyStraight);

    struct Case {
        const char* what;
        std::function<void(std::vector<OutputRecord>&)> mutate;
        bool agrees;
        // Counts changes in slots only: the case that alters just the result expects 0, while
        // swapping two records expects 2.
        std::size_t notIdentical;  // records no longer bit-identical
    };
    // The cases sit on both sides of the tolerance. One ulp on a direction is around 1e-16 and
    // passes; 2e-12 on a normal at a tilt above 0.1 is twice kTolerance and must fail, because
    // there an ulp of f_z accounts for only about 1e-15.
    const Case cases[] = {
        {"the same run twice", [](auto&) {}, true, 0},
        {"a direction one ulp apart",
         [&](auto& b) { b[tx].slots[slot::kDirX] = std::nextafter(b[tx].slots[slot::kDirX], 2.0); },
         true, 1},
        {"a facet normal 2e-12 apart at a wide tilt",
         [&](auto& b) { b[wide].slots[slot::kNormalX] += 2e-12; }, false, 1},
        {"a facet normal 3e-12 apart at a tilt below 3e-5 (one ulp of f_z gives more)",
         [&](auto& b) { b[straight].slots[slot::kNormalY] += 3e-12; }, true, 1},
        {"a facet normal 1e-7 apart at a tilt below 3e-5",
         [&](auto& b) { b[straight].slots[slot::kNormalY] += 1e-7; }, false, 1},
        {"a transmitted ray reported blocked",
         [&](auto& b) {
             // Gives the record the complete form of a blocked ray: flag and energy 0, direction
             // as it came in. The record is then consistent in itself, and only the other run
             // shows that the outcome is wrong.
             OutputRecord& r = b[tx];
             r.slots[slot::kTransmitted] = 0.0;
             r.slots[slot::kRelativeEnergy] = 0.0;
             for (std::size_t k : {slot::kDirX, slot::kDirY, slot::kDirZ}) {
                 r.slots[k] = (*inputs_)[tx].slots[k];
             }
         },
         false, 1},
        {"a flag that is neither 1 nor 0",
         [&](auto& b) { b[tx].slots[slot::kTransmitted] = std::nextafter(1.0, 0.0); }, false, 1},
        {"slot 10 not set to 1", [&](auto& b) { b[tx].slots[slot::kScattered] = 0.0; }, false, 1},
        {"slot 12 not zeroed for a blocked ray",
         [&](auto& b) { b[blocked].slots[slot::kRelativeEnergy] = (*inputs_)[blocked].slots[slot::kRelativeEnergy]; },
         false, 1},
        {"the direction of a blocked ray normalised",
         [&](auto& b) { b[blocked].slots[slot::kDirZ] *= 1.0000001; }, false, 1},
        {"a slot the call must not touch written",
         [&](auto& b) { b[tx].slots[3] = 0.0; }, false, 1},
        {"slot 53, past the end of the record, written",
         [&](auto& b) { b[tx].slots[53] = 0.0; }, false, 1},
        {"an input slot overwritten", [&](auto& b) { b[tx].slots[slot::kSeed] += 1.0; }, false, 1},
        {"a call that returned 1", [&](auto& b) { b[tx].result = 1; }, false, 0},
        {"records out of order", [&](auto& b) { std::swap(b[0], b[1]); }, false, 2},
        {"a record missing", [&](auto& b) { b.pop_back(); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<OutputRecord> b = *outputs_;
        c.mutate(b);
        // No explain callback is passed here, so no difference can be put down to another sampling
        // attempt.
        const ComparisonReport r = compareRuns(*inputs_, *outputs_, b, kTolerance);
        EXPECT_EQ(r.agrees(kMaxDiverged), c.agrees) << describe(r, "A", "B", kMaxDiverged);
        // With a record missing the runs do not line up, so the count of identical records is
        // checked only for equal sizes.
        if (b.size() == outputs_->size()) {
            EXPECT_EQ(r.bitIdentical, inputs_->size() - c.notIdentical);
        }
    }
}

// A random source that skips the first facet sampling attempt: the call as a platform
// would make it that repeats attempt 0 where this one keeps it.
class SkipFirstAttempt {
public:
    // One sampling attempt takes two uniform numbers. Drawing both here makes the caller's first
    // uniform() return the third number of the seed's sequence, where the second attempt starts.
    explicit SkipFirstAttempt(double seed) : random_(seed) {
        random_.uniform();
        random_.uniform();
    }
    double uniform() { return random_.uniform(); }

private:
    ScatterRandom random_;
};

// Makes the same in-place call as runLinked, but through the template, so that the random source
// can be replaced. The result field is not set here.
OutputRecord runSkippingFirstAttempt(const InputRecord& in) {
    OutputRecord out;
    out.label = in.label;
    out.slots = in.slots;
    scatterRecord<SkipFirstAttempt>(out.slots.data());
    return out;
}

// rfind with position 0 can match only at the start of the label, so this is a prefix test.
bool isWidePair(const InputRecord& in) {
    return in.label.rfind("refracted/80x80/", 0) == 0 || in.label.rfind("refracted/100x100/", 0) == 0;
}

TEST_F(Comparison, ARunThatKeptAnotherSamplingAttemptIsExplainedAndNothingElseIs) {
    const auto explain = [](const InputRecord& in, const OutputRecord& a, const OutputRecord& b,
                            std::string* why) {
        return explainedByFacetAcceptance(in, a, b, kTolerance, why);
    };
    // A wide-pair record whose first attempt sits on a squared length of 1.
    const std::size_t i = find([](const InputRecord& in, const OutputRecord& o) {
        if (!isWidePair(in)) return false;
        const double fx = o.slots[slot::kNormalX], fy = o.slots[slot::kNormalY],
                     fz = o.slots[slot::kNormalZ];
        // The order of the additions matters: floating-point sums round differently when
        // regrouped, and another grouping could miss a sum of exactly 1.0 or find one elsewhere.
        return (fy * fy + fx * fx) + fz * fz == 1.0 && !transmitted(o);
    });
    const OutputRecord other = runSkippingFirstAttempt((*inputs_)[i]);
    // Makes sure that skipping the attempt really changed the normal. Were the bits equal, the
    // first case below would have no divergence to explain.
    ASSERT_NE(bitsOf(other.slots[slot::kNormalX]), bitsOf((*outputs_)[i].slots[slot::kNormalX]));

    struct Case {
        const char* what;
        std::function<void(OutputRecord&)> mutate;
        bool explained;
    };
    const Case cases[] = {
        {"the outcome of the second attempt", [](OutputRecord&) {}, true},
        {"that outcome with a facet normal 1e-9 off",
         [](OutputRecord& r) { r.slots[slot::kNormalZ] -= 1e-9; }, false},
        {"that outcome with the flag flipped",
         [](OutputRecord& r) {
             // Sets the direction to the unit vector (0, 0, 1) along with the flag, so the altered
             // record has a well-formed direction.
             r.slots[slot::kTransmitted] = 1.0;
             r.slots[slot::kDirX] = 0.0;
             r.slots[slot::kDirY] = 0.0;
             r.slots[slot::kDirZ] = 1.0;
         },
         false},
        {"the outcome of another seed",
         [&](OutputRecord& r) {
             // Takes the normal that the next seed gives: a real outcome of the sampling, but of a
             // different random sequence. The loop relies on the three normal slots being
             // consecutive.
             InputRecord in = (*inputs_)[i];
             in.slots[slot::kSeed] += 1.0;
             const OutputRecord o = runLinked({in})[0];
             for (std::size_t k = slot::kNormalX; k <= slot::kNormalZ; ++k) r.slots[k] = o.slots[k];
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<OutputRecord> b = *outputs_;
        // The whole record is replaced first, then altered, so each case differs from the second
        // attempt's outcome only by its own mutation.
        b[i] = other;
        c.mutate(b[i]);
        const ComparisonReport r = compareRuns(*inputs_, *outputs_, b, kTolerance, explain);
        EXPECT_EQ(r.agrees(kMaxDiverged), c.explained) << describe(r, "A", "B", kMaxDiverged);
        // A difference that is not explained must not be counted as diverged either, or it would
        // pass under the permitted share.
        EXPECT_EQ(r.diverged, c.explained ? 1u : 0u);
    }
}

TEST_F(Comparison, ARunThatPartsOnManyRecordsFailsEvenIfEachCouldBeExplained) {
    // A platform that never kept attempt 0: each record alone looks like a rounding tip.
    std::vector<OutputRecord> b = *outputs_;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Records of other pairs keep their original outputs, so the differences come from the
        // wide pairs alone.
        if (isWidePair((*inputs_)[i])) b[i] = runSkippingFirstAttempt((*inputs_)[i]);
    }
    const auto explain = [](const InputRecord& in, const OutputRecord& a, const OutputRecord& o,
                            std::string* why) {
        return explainedByFacetAcceptance(in, a, o, kTolerance, why);
    };
    const ComparisonReport r = compareRuns(*inputs_, *outputs_, b, kTolerance, explain);
    // Establishes that the share is over the limit before the verdict is checked: with 1000
    // samplings, more than 10 must have diverged.
    EXPECT_GT(r.divergedSamplings, kMaxDiverged * static_cast<double>(r.samplings));
    EXPECT_FALSE(r.agrees(kMaxDiverged)) << describe(r, "A", "B", kMaxDiverged);
}

// --- the record set ----------------------------------------------------------------------

TEST(RecordSet, CoversEveryPathTheComparisonIsMeantFor) {
    const std::vector<InputRecord> set = scatterRecordSet(20261222);
    const std::vector<OutputRecord> out = runLinked(set);
    std::size_t refracted = 0, reflected = 0, fallback = 0, hostile = 0;
    std::size_t transmittedRefracted = 0, transmittedReflected = 0, blocked = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const std::string& l = set[i].label;
        const bool t = transmitted(out[i]);
        if (l.rfind("refracted/", 0) == 0) {
            ++refracted;
            // The flag slot is also an input: it arrives as 1 for a refracted host ray, and the
            // call then overwrites it with the outcome.
            EXPECT_EQ(set[i].slots[slot::kTransmitted], 1.0) << l;
            transmittedRefracted += t;
        } else if (l.rfind("reflected/", 0) == 0) {
            ++reflected;
            // Values other than 0 are allowed too; the input flag just must not be 1.
            EXPECT_NE(set[i].slots[slot::kTransmitted], 1.0) << l;
            transmittedReflected += t;
        } else if (l.rfind("fallback/", 0) == 0) {
            ++fallback;
        } else if (l.rfind("hostile/", 0) == 0) {
            ++hostile;
        } else {
            // A new label prefix in the record set fails here until it is given a branch of its
            // own.
            ADD_FAILURE() << "unexpected label " << l;
        }
        // Counts over all labels, fallback and hostile ones included.
        blocked += !t;
    }
    // Both kinds of host ray, both outcomes, unlisted pairs and hostile input all occur,
    // each many times.
    EXPECT_GT(transmittedRefracted, 100u);
    EXPECT_GT(transmittedReflected, 100u);
    EXPECT_GT(blocked, 100u);
    EXPECT_GT(refracted, 1000u);
    EXPECT_GT(reflected, 400u);
    EXPECT_GT(fallback, 300u);
    EXPECT_GT(hostile, 1000u);
    // Deterministic: the same seed gives the same set.
    const std::vector<InputRecord> again = scatterRecordSet(20261222);
    // Sizes are settled first because the loop indexes both sets with the same i.
    ASSERT_EQ(again.size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Comparing the text compares every bit, so slots holding not-a-number match, which == on
        // doubles would deny.
        ASSERT_EQ(formatInput(again[i]), formatInput(set[i]));
    }
}

}  // namespace
}  // namespace diffuser::tools
