// The front face's scatter record; see FrontFaceRecord.h.
#include "tools/preview/tracing/FrontFaceRecord.h"

#include "interface/ScatterRecord.h"
#include "tools/common/RecordGuard.h"
#include "tools/common/SeedMix.h"

namespace preview {

// Builds the plugin's input for one ray and surrounds the record with canaries. The per-ray seed
// goes into the inputs; fillGuard and fillOuterGuard must both run before the call, since
// farSlotsChanged compares against what they wrote.
double raySeed(std::uint64_t seed, std::uint64_t rayNumber) {
    using diffuser::tools::mix64;
    // Mixing the seed first keeps runs apart: otherwise a seed larger by the multiplier would
    // replay the same sequence one ray earlier.
    const std::uint64_t mixed = mix64(mix64(seed) + rayNumber * 0x9e3779b97f4a7c15ull);
    return static_cast<double>(static_cast<std::uint32_t>(mixed >> 32));
}

diffuser::RecordInputs frontFaceInputs(const Plate& plate, const Direction& specular, double seedSlot) {
    diffuser::RecordInputs in;
    in.d = {specular.x, specular.y, specular.z};
    in.n = {0.0, 0.0, 1.0};
    in.n_a = kIndexAir;
    in.n_b = plate.index;
    in.refracted = 1.0;
    in.seed = seedSlot;
    in.angleX = plate.diffuser.angleX();
    in.angleY = plate.diffuser.angleY();
    return in;
}

double guardValue(std::size_t k) { return diffuser::tools::guardValue(k); }

void fillGuard(double* record) { diffuser::tools::fillGuard(record, diffuser::kRecordSlots, kGuardedSlots); }

// Writes at negative indices, so `record` must point kSlotsBefore slots into its buffer.
void fillOuterGuard(double* record) {
    diffuser::tools::fillGuardBefore(record, kSlotsBefore);
    diffuser::tools::fillGuard(record, kGuardedSlots, kFarSlots);
}

std::string farSlotsChanged(const double* record) {
    return diffuser::tools::slotRanges(kFarSlots, [&](std::size_t k) {
        // Slots below kGuardedSlots are skipped, as they hold record data or fillGuard's canaries.
        return k >= kGuardedSlots && diffuser::tools::guardChanged(record, k);
    });
}

}  // namespace preview
