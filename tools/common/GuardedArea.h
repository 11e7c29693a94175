// Memory handed to a plugin with nothing of the tool's beside it: whole pages between two
// pages that cannot be read or written, so that a write past either end of a buffer made
// in it either lands on the area's own canaries (which the tool checks) or faults at once
// (a crash that names the library), never on the tool's stack or heap.
#pragma once

#include <cstddef>

namespace diffuser::tools {

class GuardedArea {
public:
    // At least `bytes`, rounded up to whole pages; throws std::bad_alloc when the system
    // has no memory for it.
    explicit GuardedArea(std::size_t bytes);
    ~GuardedArea();
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace diffuser::tools
