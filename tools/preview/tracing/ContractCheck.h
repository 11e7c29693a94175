// Every call the tracer makes, held against the record contract (contract/RecordContract.h)
// and against what the plate asks of a transmitted direction, and the error a trace throws
// when its plugin broke them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/preview/tracing/FrontFaceRecord.h"

namespace preview {

// A scatter call that broke the record contract (contract/RecordContract.h), or what the
// plate asks of a transmitted direction (a unit vector heading into the plate): the rule,
// its slot, the slots it changed that it may not write, the job and ray, and the record
// before and after the call.
struct ContractBreach {
    const char* rule = nullptr;
    std::size_t slot = 0;
    std::uint64_t untouchable[(kGuardedSlots + 63) / 64] = {};  // a bit per slot changed that may not be
    std::string beforeStart;  // the slots before the record that changed ("-4 to -1"), or empty
    std::string farSlots;     // the slots past kGuardedSlots that changed ("300"), or empty
    std::uint64_t lastRay = 0;  // with farSlots: the chunk's rays, ray .. lastRay, one of which wrote there
    std::size_t job = 0;
    std::uint64_t ray = 0;
    double before[kGuardedSlots] = {};
    double after[kGuardedSlots] = {};
};

// "20, 53-63": the slots a breach changed that the call may not write, as ranges; empty
// when there are none.
std::string changedSlots(const ContractBreach& breach);

// Holds one front-face call against the contract and the plate's rule on transmitted
// directions: `before` is the buffer the call was handed, `after` the one it left, both
// kGuardedSlots long (guard slots included; `after` with kSlotsBefore guard slots before
// it too), `result` what it returned. On a breach writes
// the first broken rule, its slot and every slot changed that may not be into `breach`
// (nothing else of it) and returns true.
bool brokeContract(std::int32_t result, const double* before, const double* after, ContractBreach& breach);

// Thrown by a trace whose plugin broke the contract: none of the trace's results can be
// trusted. Says how many of the calls made broke it and shows the first broken record.
class ContractError : public std::runtime_error {
public:
    ContractError(std::uint64_t broken, std::uint64_t calls, const ContractBreach& first);
    std::uint64_t broken;  // calls that broke it
    std::uint64_t calls;   // calls made before the trace stopped
    ContractBreach first;  // the first, by job and ray
};

}  // namespace preview
