// The seeding recurrence of MT19937 (the reference init_genrand), run on demand.
#include "model/ScatterRandom.h"

namespace diffuser {

void ScatterRandom::seedThrough(int words) noexcept {
    if (words > kStateWords) words = kStateWords;
    std::uint32_t prev = state_[seeded_ - 1];
    for (int k = seeded_; k < words; ++k) {
        prev = kSeedMultiplier * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(k);
        state_[k] = prev;
    }
    if (words > seeded_) seeded_ = words;
}

}  // namespace diffuser
