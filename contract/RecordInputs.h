// The inputs of one ray event as a host writes them into a scatter record: the one place
// on the host's side of the boundary that fills the input slots, used by the test
// programs, the fuzzer, the benchmarks and the host-side tools.
#pragma once

#include "interface/ScatterRecord.h"
#include "model/Vec3.h"

namespace diffuser {

// A typical event by default: a ray refracted along +z into glass of index 1.5 from air,
// on a surface of normal +z, through the 1 x 1 degree diffuser.
struct RecordInputs {
    Vec3 d{0.0, 0.0, 1.0};   // slots 4-6: the host's specular direction
    Vec3 n{0.0, 0.0, 1.0};   // slots 7-9: the surface normal
    double n_a = 1.0;        // slot 13: index of the medium the ray arrives from
    double n_b = 1.5;        // slot 14: index beyond the surface
    double refracted = 1.0;  // slot 15: 1.0 when d is the refracted ray
    double seed = 1.0;       // slot 16
    double angleX = 1.0;     // slot 51: X direction angle
    double angleY = 1.0;     // slot 52: Y direction angle
};

// Writes the input slots of `record` (at least kRecordSlots doubles); no other slot is
// touched.
inline void writeInputs(double* record, const RecordInputs& in) noexcept {
    record[slot::kDirX] = in.d.x;
    record[slot::kDirY] = in.d.y;
    record[slot::kDirZ] = in.d.z;
    record[slot::kNormalX] = in.n.x;
    record[slot::kNormalY] = in.n.y;
    record[slot::kNormalZ] = in.n.z;
    record[slot::kIndexArriving] = in.n_a;
    record[slot::kIndexBeyond] = in.n_b;
    record[slot::kSpecularIsRefracted] = in.refracted;
    record[slot::kSeed] = in.seed;
    record[slot::kAngleX] = in.angleX;
    record[slot::kAngleY] = in.angleY;
}

}  // namespace diffuser
