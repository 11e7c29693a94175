// Fuzz target for UserScatterDefinition: whatever record the host's trace produces, the
// call returns 0 and leaves the record in a state the host can use.
//
// Input layout:
//   byte 0   a value below 4 x 47 puts listed pair (byte 0 mod 47) into slots 51 and 52,
//            so the fuzzer spends most of its time on real diffusers; any other value
//            leaves the fuzz bytes there (nearly always the fallback pair)
//   byte 1   flags that tame single slots so the deep optics are reached:
//              bit 0  slot 15 = 1.0 (the host's ray is the refracted one)
//              bit 1  slots 13, 14 become indices in [1, 2.5)
//              bit 2  slots 4 to 9 become components in [-1, 1), slots 6 and 9 in [0.5, 1.5)
//              bit 3  slot 16 becomes a whole number in [0, 2^32)
//              bit 4  slot 15 = 0.0 (reflected; wins over bit 0 only when bit 0 is clear)
//   byte 2   number of slots beyond 53 (mod 64): the record is exactly that long on the
//            heap, so AddressSanitizer sees any access past its end
//   rest     the record's doubles, 8 bytes each (little-endian), zero where the input ends
// A tamed slot is derived from the fuzz double's bits, so mutations still move it.
//
// After the call it checks the record contract (contract/RecordContract.h) over the
// whole record, including the slots past 52: return 0; every slot other than 4 to 10, 12
// and 15 unchanged bit for bit; slot 10 = 1.0; slot 15 is 0.0 or 1.0; slots 7 to 9 a unit
// vector with positive z; not transmitted: slots 4 to 6 as given and slot 12 = 0.0;
// transmitted: slots 4 to 6 finite and slot 12 as given. A second call on another copy of
// the record must give the same bits: the outcome depends on the record alone.
// A broken invariant prints the record and aborts, which libFuzzer reports and saves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "contract/RecordContract.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"

namespace {

using namespace diffuser;

constexpr std::size_t kHeaderBytes = 3;

// Listed pair k (k < kListedPairCount), in catalogue order.
AnglesDeg listedPair(std::size_t k) {
    AnglesDeg found{};
    std::size_t i = 0;
    forEachListedPair([&](AnglesDeg p) {
        if (i++ == k) found = p;
    });
    return found;
}

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// [0, 1) from the top 53 bits of a slot's pattern.
double fraction(double v) { return static_cast<double>(bitsOf(v) >> 11) * 0x1p-53; }

void printRecord(const char* what, const std::vector<double>& before,
                 const std::vector<double>& after) {
    std::fprintf(stderr, "invariant broken: %s\nslot  before                 after\n", what);
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::fprintf(stderr, "%4zu  %016llx %-24.17g  %016llx %.17g\n", i,
                     static_cast<unsigned long long>(bitsOf(before[i])), before[i],
                     static_cast<unsigned long long>(bitsOf(after[i])), after[i]);
    }
}

[[noreturn]] void fail(const char* what, const std::vector<double>& before,
                       const std::vector<double>& after) {
    printRecord(what, before, after);
    std::abort();
}

void check(std::int32_t result, const std::vector<double>& before,
           const std::vector<double>& after) {
    const char* broken = nullptr;
    checkRecordContract(result, before.data(), after.data(), before.size(),
                        [&broken](ContractRule rule, std::size_t) {
                            if (!broken) broken = describe(rule);
                        });
    if (broken) fail(broken, before, after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) return 0;
    const std::uint8_t pairByte = data[0];
    const std::uint8_t flags = data[1];
    const std::size_t slots = kRecordSlots + data[2] % 64;

    std::vector<double> record(slots, 0.0);
    const std::size_t payload = size - kHeaderBytes;
    std::memcpy(record.data(), data + kHeaderBytes,
                payload < slots * sizeof(double) ? payload : slots * sizeof(double));

    if (pairByte < 4 * kListedPairCount) {
        const AnglesDeg p = listedPair(pairByte % kListedPairCount);
        record[slot::kAngleX] = p.angleX;
        record[slot::kAngleY] = p.angleY;
    }
    if (flags & 0x01) {
        record[slot::kSpecularIsRefracted] = 1.0;
    } else if (flags & 0x10) {
        record[slot::kSpecularIsRefracted] = 0.0;
    }
    if (flags & 0x02) {
        record[slot::kIndexArriving] = 1.0 + 1.5 * fraction(record[slot::kIndexArriving]);
        record[slot::kIndexBeyond] = 1.0 + 1.5 * fraction(record[slot::kIndexBeyond]);
    }
    if (flags & 0x04) {
        for (std::size_t i = slot::kDirX; i <= slot::kNormalZ; ++i) {
            const bool zSlot = i == slot::kDirZ || i == slot::kNormalZ;
            record[i] = zSlot ? 0.5 + fraction(record[i]) : 2.0 * fraction(record[i]) - 1.0;
        }
    }
    if (flags & 0x08) {
        record[slot::kSeed] = static_cast<double>(bitsOf(record[slot::kSeed]) & 0xffffffffu);
    }

    const std::vector<double> before = record;
    const std::int32_t result = UserScatterDefinition(record.data());
    check(result, before, record);

    std::vector<double> again = before;
    UserScatterDefinition(again.data());
    for (std::size_t i = 0; i < slots; ++i) {
        if (bitsOf(again[i]) != bitsOf(record[i])) fail("a second call differs", before, again);
    }
    return 0;
}
