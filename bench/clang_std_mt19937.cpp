// The clang-compiled half of ClangStdMt19937 (compiled with clang++ -O2 by
// bench/CMakeLists.txt, whatever the project's compiler).
#include "bench/ClangStdMt19937.h"

#include <new>
#include <random>

namespace diffuser::bench {

static_assert(sizeof(std::mt19937) <= ClangStdMt19937::kEngineBytes, "room for the engine");
static_assert(alignof(std::mt19937) <= 8, "alignment of the engine");

void ClangStdMt19937::seed(std::uint32_t seed) noexcept { new (engine_) std::mt19937(seed); }

std::uint32_t ClangStdMt19937::next() noexcept {
    auto& engine = *std::launder(reinterpret_cast<std::mt19937*>(engine_));
    return static_cast<std::uint32_t>(engine());
}

}  // namespace diffuser::bench
