// The check of every call against the record contract; see ContractCheck.h.
#include "tools/preview/tracing/ContractCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "contract/RecordContract.h"
#include "interface/ScatterRecord.h"
#include "tools/common/RecordGuard.h"

namespace preview {
namespace {

// What the plate asks of a transmitted direction beyond the record contract: a unit vector
// (to rounding) heading into the plate, away from the front face (the normal is +z).
constexpr double kDirectionLengthTolerance = 1e-9;

using diffuser::tools::dot;

}  // namespace

bool brokeContract(std::int32_t result, const double* before, const double* after, ContractBreach& breach) {
    breach.rule = nullptr;
    std::fill(std::begin(breach.untouchable), std::end(breach.untouchable), 0);
    diffuser::checkRecordContract(result, before, after, diffuser::kRecordSlots,
                                  [&](diffuser::ContractRule rule, std::size_t slot) {
                                      if (rule == diffuser::ContractRule::kUntouchedSlotKept)
                                          breach.untouchable[slot / 64] |= std::uint64_t{1} << (slot % 64);
                                      if (!breach.rule) breach.rule = diffuser::describe(rule), breach.slot = slot;
                                  });
    // The guard slots past the record as one block first (the common case: untouched),
    // slot by slot only when the block differs.
    constexpr std::size_t kGuardBytes = (kGuardedSlots - diffuser::kRecordSlots) * sizeof(double);
    if (std::memcmp(before + diffuser::kRecordSlots, after + diffuser::kRecordSlots, kGuardBytes) != 0) {
        for (std::size_t k = diffuser::kRecordSlots; k < kGuardedSlots; ++k) {
            if (!diffuser::tools::guardChanged(after, k)) continue;
            breach.untouchable[k / 64] |= std::uint64_t{1} << (k % 64);
            if (!breach.rule) breach.rule = diffuser::describe(diffuser::ContractRule::kUntouchedSlotKept), breach.slot = k;
        }
    }
    // The slots before the record, against their canaries.
    static const auto canaries = [] {
        struct Block {
            double slots[kSlotsBefore + 1];
        } block{};
        diffuser::tools::fillGuardBefore(block.slots + kSlotsBefore, kSlotsBefore);
        return block;
    }();
    breach.beforeStart.clear();
    if (std::memcmp(after - kSlotsBefore, canaries.slots, kSlotsBefore * sizeof(double)) != 0) {
        breach.beforeStart = diffuser::tools::slotsBefore(after, kSlotsBefore);
        if (!breach.rule) breach.rule = diffuser::describe(diffuser::ContractRule::kUntouchedSlotKept), breach.slot = 0;
    }
    namespace slot = diffuser::slot;
    if (!breach.rule && after[slot::kTransmitted] == 1.0) {
        const Direction o{after[slot::kDirX], after[slot::kDirY], after[slot::kDirZ]};
        if (!(std::fabs(std::sqrt(dot(o, o)) - 1.0) <= kDirectionLengthTolerance))
            breach.rule = "transmitted with a direction that is not a unit vector", breach.slot = slot::kDirX;
        else if (o.z < 0.0)
            breach.rule = "transmitted backwards, out of the front face", breach.slot = slot::kDirZ;
    }
    return breach.rule != nullptr;
}

std::string changedSlots(const ContractBreach& breach) {
    return diffuser::tools::slotRanges(kGuardedSlots, [&](std::size_t k) {
        return ((breach.untouchable[k / 64] >> (k % 64)) & 1u) != 0;
    });
}

namespace {

// The slots a call reads and writes, and the first few it changed that it may not.
std::string slotList(const double* record, const ContractBreach& breach) {
    constexpr int kMostChangedShown = 8;
    std::string text;
    char value[40];
    int shown = 0;
    for (std::size_t k = 0; k < kGuardedSlots; ++k) {
        const bool changed = (breach.untouchable[k / 64] >> (k % 64)) & 1u;
        if (!(k >= 4 && k <= 16) && k != 51 && k != 52 && !(changed && shown < kMostChangedShown)) continue;
        shown += changed;
        std::snprintf(value, sizeof value, "%s%zu: %.17g", text.empty() ? "" : ", ", k, record[k]);
        text += value;
    }
    return text;
}

// The slots a breach changed that the call may not write, for the message: those past
// the record it was promised said to be so.
std::string untouchableText(const ContractBreach& first) {
    std::string outside;
    if (!first.beforeStart.empty())
        outside += "slots " + first.beforeStart + ", before the start of the record, whose slot 0 is the first";
    if (!first.farSlots.empty())
        outside += (outside.empty() ? "" : "; ") + std::string("slots ") + first.farSlots +
                   ", far past the end of the record, by one of the calls of rays " + std::to_string(first.ray) +
                   " to " + std::to_string(first.lastRay);
    if (!outside.empty() && changedSlots(first).empty()) return outside;
    if (!outside.empty()) outside = "; " + outside;
    const std::string slots = changedSlots(first);
    if (slots.empty()) return "slot " + std::to_string(first.slot) + outside;
    bool past = false;
    for (std::size_t k = diffuser::kRecordSlots; k < kGuardedSlots; ++k)
        past = past || ((first.untouchable[k / 64] >> (k % 64)) & 1u);
    return (slots.find_first_of(",-") == std::string::npos ? "slot " : "slots ") + slots +
           (past ? ", past the end of the record, whose " + std::to_string(diffuser::kRecordSlots) + " slots are 0 to " +
                       std::to_string(diffuser::kRecordSlots - 1)
                 : std::string()) +
           outside;
}

std::string contractMessage(std::uint64_t broken, std::uint64_t calls, const ContractBreach& first) {
    return "the library broke the record contract on " + std::to_string(broken) + " of " + std::to_string(calls) +
           " calls; the first, ray " + std::to_string(first.ray) + ": " + first.rule + " (" +
           untouchableText(first) + ")\n  record in:  " + slotList(first.before, first) + "\n  record out: " +
           slotList(first.after, first);
}

}  // namespace

ContractError::ContractError(std::uint64_t brokenCalls, std::uint64_t allCalls, const ContractBreach& firstBreach)
    : std::runtime_error(contractMessage(brokenCalls, allCalls, firstBreach)),
      broken(brokenCalls),
      calls(allCalls),
      first(firstBreach) {}

}  // namespace preview
