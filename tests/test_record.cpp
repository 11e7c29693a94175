// The record contract of UserScatterDefinition, over many random and hostile records:
// what it may write, what it must leave alone, and what always holds afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "contract/RecordContract.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "tests/Records.h"

namespace diffuser {
namespace {

using test_support::Record;
using test_support::sameBits;

// Everything that must hold after any call, whatever the record held before: the
// record contract, over all 64 slots of the test record.
void expectContract(const Record& before, const Record& after, int result) {
    // FAIL() returns only from the lambda, so a broken rule is recorded without ending the test by
    // itself. That is why the loops that call this function look at HasFatalFailure() after each
    // record.
    checkRecordContract(result, before.data(), after.data(), before.size(),
                        [&](ContractRule rule, std::size_t k) {
                            FAIL() << describe(rule) << ": slot " << k << ", "
                                   << before[k] << " before, " << after[k] << " after";
                        });
}

Record run(const Record& before, int* result) {
    // The call rewrites its argument in place, so it gets a copy, and the untouched original stays
    // available to compare against slot by slot.
    Record after = before;
    *result = UserScatterDefinition(after.data());
    return after;
}

// Supplies the tests with records that start plausible and that each test then spoils in its own
// way. All draws come from one generator, so adding or reordering a draw changes every record
// after it.
class RecordContract : public ::testing::Test {
protected:
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> hostile() const {
        // Besides the non-finite values, 1e300 overflows and 1e-300 underflows to zero when
        // squared, 5e-324 is the smallest subnormal, and 1.0 + 1e-15 lies just outside the range
        // of a cosine.
        return {nan, -nan, inf, -inf, 0.0, -0.0, 1e300, -1e300, 1e-300, 5e-324,
                1.0 + 1e-15, -1.0, 2.0};
    }
    std::vector<std::pair<double, double>> someListedPairs() const {
        return {{0.5, 0.5}, {1, 1}, {60, 1}, {1, 60}, {80, 80}, {100, 100}, {25, 95}};
    }
    // GoogleTest builds a new fixture for each test, so each one starts from this fixed seed and
    // its records do not depend on which tests ran before.
    std::mt19937_64 rng{20261222};

    // Components are drawn independently, so a vector made of them is in general not of unit
    // length and may point to either side of the surface.
    double plausible(std::size_t k) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::uniform_real_distribution<double> index(1.0, 2.5);
        switch (k) {
            case slot::kIndexArriving:
            case slot::kIndexBeyond: return index(rng);
            // One draw in three on average gives 0.0, so both host interactions occur, refraction
            // about twice as often.
            case slot::kSpecularIsRefracted: return (rng() % 3 == 0) ? 0.0 : 1.0;
            case slot::kSeed: return static_cast<double>(rng() % 100000000);
            default: return u(rng);
        }
    }
    Record randomRecord() {
        Record r = test_support::sentinelRecord();
        for (std::size_t k : kInputSlots) r[k] = plausible(k);
        const auto pairs = someListedPairs();
        const auto& p = pairs[rng() % pairs.size()];
        // The listed pair is stored after the loop, so no value drawn there can remain in the
        // angle slots.
        r[slot::kAngleX] = p.first;
        r[slot::kAngleY] = p.second;
        return r;
    }
};

TEST_F(RecordContract, HoldsOverRandomRecords) {
    int transmittedCount = 0;
    for (int i = 0; i < 20000; ++i) {
        const Record before = randomRecord();
        int result = -1;
        const Record after = run(before, &result);
        SCOPED_TRACE(i);
        expectContract(before, after, result);
        if (::testing::Test::HasFatalFailure()) return;
        transmittedCount += test_support::transmitted(after);
    }
    // Both outcomes are exercised.
    EXPECT_GT(transmittedCount, 2000);
    EXPECT_LT(transmittedCount, 19000);
}

TEST_F(RecordContract, HoldsWithAHostileValueInAnyInputSlot) {
    for (std::size_t k : kInputSlots) {
        for (double v : hostile()) {
            // The other inputs are drawn afresh each time, so one hostile value meets 20 different
            // records.
            for (int trial = 0; trial < 20; ++trial) {
                Record before = randomRecord();
                before[k] = v;
                int result = -1;
                const Record after = run(before, &result);
                SCOPED_TRACE(::testing::Message() << "slot " << k << " = " << v);
                expectContract(before, after, result);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST_F(RecordContract, HoldsWhenEveryInputSlotIsHostile) {
    const auto values = hostile();
    for (int i = 0; i < 20000; ++i) {
        Record before = randomRecord();
        for (std::size_t k : kInputSlots) {
            // Each slot is replaced with probability one half, so hostile values meet one another
            // as well as plausible ones.
            if (rng() % 2) before[k] = values[rng() % values.size()];
        }
        int result = -1;
        const Record after = run(before, &result);
        SCOPED_TRACE(i);
        expectContract(before, after, result);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST_F(RecordContract, SameInputSlotsGiveTheSameOutputWhateverElseTheRecordHeld) {
    for (int i = 0; i < 2000; ++i) {
        const Record base = randomRecord();
        Record first = base;
        // Same input slots, different garbage in the slots the call writes or ignores.
        Record second = base;
        for (std::size_t k = 0; k < second.size(); ++k) {
            if (!isInputSlot(k)) second[k] = static_cast<double>(rng() % 1000) - 500.0;
        }
        UserScatterDefinition(first.data());
        UserScatterDefinition(second.data());
        // With == a NaN would differ even from itself, hence the comparison through sameBits.
        for (std::size_t k : {4, 5, 6, 7, 8, 9, 10, 15}) {
            ASSERT_TRUE(sameBits(first[k], second[k])) << "slot " << k << ", record " << i;
        }
        // The outcome is read from the first record and the energy from the second, which ties the
        // two calls together.
        if (!test_support::transmitted(first)) {
            ASSERT_EQ(second[slot::kRelativeEnergy], 0.0);
        }
    }
}

}  // namespace
}  // namespace diffuser
