// The scatter record the front face hands the plugin, built as the host builds it: the
// plate's inputs, a seed for each ray, and guard slots past the record that show a plugin
// writing beyond what it was promised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/RecordInputs.h"
#include "tools/preview/tracing/PlateOptics.h"

namespace preview {

// The seed-slot value for ray `rayNumber` of a run with seed `seed`: an integer-valued
// double in [0, 2^32), so the plugin's truncation to its 32-bit generator seed keeps it
// whole. Independent of the thread the ray runs on.
double raySeed(std::uint64_t seed, std::uint64_t rayNumber);

// What the front face hands the plugin for one ray: the specular ray (specularRay), the
// plate normal +z, air and the substrate's index, the refracted flag, the seed-slot value
// and the plate's diffuser angles.
diffuser::RecordInputs frontFaceInputs(const Plate& plate, const Direction& specular, double seedSlot);

// The buffer the front face hands the plugin: the record's kRecordSlots slots and guard
// slots after them up to kGuardedSlots, each guard slot holding a canary (guardValue), so
// that a plugin writing past the end of the record it was promised shows, slot by slot,
// instead of landing unseen on the tracer's stack.
constexpr std::size_t kGuardedSlots = 160;

// Guard slots before the record (slots -1 .. -kSlotsBefore), checked after every call as
// the slots up to kGuardedSlots are; and the slots from kGuardedSlots up to kFarSlots,
// checked after every chunk of calls. The whole lies in a GuardedArea, so that a write
// beyond either faults instead of landing on the tool's memory.
constexpr std::size_t kSlotsBefore = 64;
constexpr std::size_t kFarSlots = 960;
constexpr std::size_t kAreaSlots = kSlotsBefore + kFarSlots;  // two pages of 4096 bytes

// The canary of slot k (k >= kRecordSlots): a signalling not-a-number whose payload names
// its slot, a value no arithmetic produces.
double guardValue(std::size_t k);

// Fills slots kRecordSlots .. kGuardedSlots-1 of `record` with their canaries.
void fillGuard(double* record);

// Fills the slots before the record and those from kGuardedSlots to kFarSlots.
void fillOuterGuard(double* record);

// The slots past kGuardedSlots up to kFarSlots whose canaries changed, as ranges ("160-175,
// 300"); empty when none did.
std::string farSlotsChanged(const double* record);

}  // namespace preview
