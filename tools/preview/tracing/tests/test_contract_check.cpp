// Every call the tracer makes is held against the record contract: a plugin that breaks it
// in any of the ways a broken build or a foreign library does stops the trace with
// ContractError, which counts the broken calls and shows the first broken record. A plugin
// that keeps the contract traces as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "interface/ScatterRecord.h"
#include "tools/preview/tracing/PlateTracer.h"

namespace preview {
namespace {

namespace slot = diffuser::slot;

enum class Fault {
    kNone,
    kNanDirection,
    kInfiniteDirection,
    kZeroDirection,
    kBackwards,
    kFlagMinusOne,
    kFlagNan,
    kFacetNotUnit,
    kTouchesSlot20,
    kReturnsOne,
};

// A stand-in plugin: passes every ray straight on through a flat facet, as a diffuser of
// zero width would, then commits `F`.
template <Fault F>
std::int32_t standIn(double* r) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    r[slot::kScattered] = 1.0;
    r[slot::kNormalX] = 0.0;
    r[slot::kNormalY] = 0.0;
    r[slot::kNormalZ] = 1.0;
    r[slot::kTransmitted] = 1.0;
    switch (F) {
        case Fault::kNone: break;
        case Fault::kNanDirection: r[slot::kDirY] = nan; break;
        case Fault::kInfiniteDirection: r[slot::kDirZ] = std::numeric_limits<double>::infinity(); break;
        case Fault::kZeroDirection: r[slot::kDirX] = r[slot::kDirY] = r[slot::kDirZ] = 0.0; break;
        case Fault::kBackwards: r[slot::kDirZ] = -r[slot::kDirZ]; break;
        case Fault::kFlagMinusOne: r[slot::kTransmitted] = -1.0; break;
        case Fault::kFlagNan: r[slot::kTransmitted] = nan; break;
        case Fault::kFacetNotUnit: r[slot::kNormalZ] = 2.0; break;
        case Fault::kTouchesSlot20: r[20] = 1.0; break;
        case Fault::kReturnsOne: return 1;
    }
    return 0;
}

// A stand-in that sees the ray's seed, not its number: it breaks the contract on the seed
// of ray 5000 of a run with seed 1 alone.
std::int32_t breaksOnOneRay(double* r) noexcept {
    standIn<Fault::kNone>(r);
    if (r[slot::kSeed] == raySeed(1, 5000)) r[slot::kTransmitted] = 0.5;
    return 0;
}

TEST(ContractCheck, EveryKindOfBrokenCallStopsTheTraceAndShowsTheFirst) {
    struct Case {
        const char* what;
        diffuser::plugin::ScatterFunction scatter;
        const char* rule;  // part of the rule's description
        std::size_t slot;
    };
    const Case cases[] = {
        {"NaN direction", standIn<Fault::kNanDirection>, "non-finite direction", slot::kDirY},
        {"infinite direction", standIn<Fault::kInfiniteDirection>, "non-finite direction", slot::kDirZ},
        {"zero direction", standIn<Fault::kZeroDirection>, "not a unit vector", slot::kDirX},
        {"backward direction", standIn<Fault::kBackwards>, "backwards", slot::kDirZ},
        {"flag -1", standIn<Fault::kFlagMinusOne>, "slot 15 is neither", slot::kTransmitted},
        {"flag NaN", standIn<Fault::kFlagNan>, "slot 15 is neither", slot::kTransmitted},
        {"facet normal of length 2", standIn<Fault::kFacetNotUnit>, "not a unit vector", slot::kNormalX},
        {"writes slot 20", standIn<Fault::kTouchesSlot20>, "must not touch", 20},
        {"returns 1", standIn<Fault::kReturnsOne>, "did not return 0", 0},
    };
    Plate plate;
    plate.beam.incidence = 20.0;
    WorkerPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t consumed = 0;
        try {
            traceRays(c.scatter, plate, 1, 0, 1000000, pool,
                      [&](unsigned, std::uint64_t, const RayOutcome*, std::size_t n) { consumed += n; });
            ADD_FAILURE() << "the trace went through";
        } catch (const ContractError& e) {
            EXPECT_NE(std::string(e.first.rule).find(c.rule), std::string::npos) << e.first.rule;
            EXPECT_EQ(e.first.slot, c.slot);
            EXPECT_EQ(e.first.ray, 0u) << "every call breaks it: the first is ray 0";
            EXPECT_EQ(e.broken, e.calls) << "every call made broke it";
            EXPECT_LT(e.calls, 1000000u) << "the trace stops soon after";
            EXPECT_EQ(consumed, 0u) << "no broken chunk is handed on";
            const std::string message = e.what();
            EXPECT_NE(message.find("the library broke the record contract on " + std::to_string(e.broken) + " of " +
                                   std::to_string(e.calls) + " calls"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("record out:"), std::string::npos) << message;
        }
    }
}

// A stand-in that passes every ray straight on and writes 1.0 into slots first .. last,
// which lie past the end of the record (or, for 20, inside it, where it may not write).
template <std::size_t First, std::size_t Last, std::size_t Also = 0>
std::int32_t writesPast(double* r) noexcept {
    standIn<Fault::kNone>(r);
    for (std::size_t k = First; k <= Last; ++k) r[k] = 1.0;
    if (Also) r[Also] = 1.0;
    return 0;
}

TEST(ContractCheck, WritesPastTheEndOfTheRecordAreCaughtAndTheirSlotsNamed) {
    struct Case {
        diffuser::plugin::ScatterFunction scatter;
        std::size_t first;  // the first slot written that may not be
        const char* slots;  // all of them, as the message names them
    };
    const Case cases[] = {
        {writesPast<53, 53>, 53, "53"},
        {writesPast<53, 63>, 53, "53-63"},
        {writesPast<53, 139>, 53, "53-139"},
        {writesPast<120, kGuardedSlots - 1>, 120, "120-159"},
        {writesPast<60, 70, 20>, 20, "20, 60-70"},
    };
    Plate plate;
    WorkerPool pool(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots);
        try {
            traceRays(c.scatter, plate, 1, 0, 20000, pool, {});
            ADD_FAILURE() << "the trace went through";
        } catch (const ContractError& e) {
            EXPECT_EQ(e.first.slot, c.first);
            EXPECT_EQ(changedSlots(e.first), c.slots);
            EXPECT_EQ(e.broken, e.calls) << "the guard is filled again after each broken call";
            const std::string message = e.what();
            const std::string named = std::string(std::strchr(c.slots, ',') || std::strchr(c.slots, '-') ? "(slots " : "(slot ") +
                                      c.slots + ", past the end of the record, whose 53 slots are 0 to 52)";
            EXPECT_NE(message.find(named), std::string::npos) << message;
            EXPECT_NE(message.find(std::to_string(c.first) + ": 1"), std::string::npos) << "the slot's value shown: " << message;
        }
    }
}

TEST(ContractCheck, OneBrokenCallAmongManyIsFoundAndNamed) {
    Plate plate;
    for (const unsigned workers : {1u, 6u}) {
        WorkerPool pool(workers);
        try {
            traceRays(breaksOnOneRay, plate, 1, 0, 200000, pool, {});
            ADD_FAILURE() << "the trace went through on " << workers << " workers";
        } catch (const ContractError& e) {
            EXPECT_EQ(e.broken, 1u);
            EXPECT_EQ(e.first.ray, 5000u);
            EXPECT_EQ(e.first.after[slot::kTransmitted], 0.5);
            EXPECT_GE(e.calls, 5001u);
        }
    }
}

TEST(ContractCheck, AStandInThatKeepsTheContractTracesEveryRay) {
    Plate plate;
    plate.beam.incidence = 30.0;
    WorkerPool pool(3);
    const TraceCounts counts = traceRays(standIn<Fault::kNone>, plate, 2, 0, 100000, pool, {});
    EXPECT_EQ(counts.rays, 100000u);
    EXPECT_EQ(counts.transmitted, 100000u);
    EXPECT_EQ(counts.internal, 0u) << "an undeviated ray leaves the parallel plate";
}

}  // namespace
}  // namespace preview
