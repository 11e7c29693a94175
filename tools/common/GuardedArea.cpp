// Pages between inaccessible pages; see GuardedArea.h.
#include "tools/common/GuardedArea.h"

#include <new>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

std::size_t pageBytes() {
#if defined(_WIN32)
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf returns −1 on failure, which must not become a huge unsigned size.
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
#endif
}

}  // namespace

GuardedArea::GuardedArea(std::size_t bytes) {
    const std::size_t page = pageBytes();
    // With 4096-byte pages, 5000 bytes become 8192, and 16384 are mapped with the two guard pages.
    // A request for 0 still gets one page.
    size_ = (bytes + page - 1) / page * page;
    if (size_ == 0) size_ = page;
    mapped_ = size_ + 2 * page;
#if defined(_WIN32)
    // Reserves the whole range without access; only the middle is committed below, so the outer
    // pages stay inaccessible.
    mapping_ = VirtualAlloc(nullptr, mapped_, MEM_RESERVE, PAGE_NOACCESS);
    if (!mapping_) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(mapping_) + page;
    if (!VirtualAlloc(data_, size_, MEM_COMMIT, PAGE_READWRITE)) {
        // The destructor does not run when a constructor throws, so the range is given back here.
        VirtualFree(mapping_, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
#else
    mapping_ = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(mapping_) + page;
    if (mprotect(data_, size_, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping_, mapped_);
        throw std::bad_alloc();
    }
#endif
}

GuardedArea::~GuardedArea() {
#if defined(_WIN32)
    // MEM_RELEASE takes the base of the reservation and a size of 0, hence mapping_ and not data_.
    VirtualFree(mapping_, 0, MEM_RELEASE);
#else
    munmap(mapping_, mapped_);
#endif
}

}  // namespace diffuser::tools
