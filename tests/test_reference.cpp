// Bit-for-bit agreement with a straight-line transcription of the diffuser's equations,
// driven by std::mt19937. Any change to the order of the draws or to the evaluation order
// of an expression (a fused multiply-add, a reassociated sum, a clamped argument, a
// rewritten generator) shows up here as a differing bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "interface/EllipticalDiffuser.h"
#include "interface/UserParameters.h"
#include "tests/Records.h"
#include "tests/ReferenceFacet.h"

namespace diffuser {
namespace {

using test_support::Record;

// Values outside int64 range, and NaN, give 0 because casting them would be undefined. The rest
// truncate toward zero and wrap modulo 2^32: -1.5 becomes -1, then 4294967295.
std::uint32_t referenceSeed(double v) {
    if (std::isnan(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// The enumerator order indexes the test's outcomes array.
enum class Outcome {
    kBlocked,
    kPassed,
    kReplaced
};

// One scatter event, written out in full in the order of the model's equations.
Outcome referenceScatter(double* r) {
    std::mt19937 mt(referenceSeed(r[16]));
    auto U = [&mt] { return static_cast<double>(mt()) * 2.3283064365386963e-10; };

    const double pi = 4.0 * std::atan(1.0);
    double X = r[51], Y = r[52];
    // An unlisted pair is replaced as a whole, even if one of its angles occurs in a listed pair.
    if (!diffuser::isListedPair(X, Y)) X = Y = 0.01;
    const double a = X * (pi / 180.0), b = Y * (pi / 180.0);
    r[10] = 1.0;

    double dx = r[4], dy = r[5], dz = r[6];
    // The y square is added to the x square before z; another grouping may round differently. A
    // zero vector stays zero instead of being divided by its length.
    double len = std::sqrt((dy * dy + dx * dx) + dz * dz);
    // clang-format off
    if (len != 0.0) { double k = 1.0 / len; dx *= k; dy *= k; dz *= k; }
    double nx = r[7], ny = r[8], nz = r[9];
    len = std::sqrt((ny * ny + nx * nx) + nz * nz);
    if (len != 0.0) { double k = 1.0 / len; nx *= k; ny *= k; nz *= k; }
    // clang-format on
    const double c = (ny * dy + nx * dx) + nz * dz;
    const double na = r[13], nb = r[14];
    double sx, sy, sz;
    // Refraction is undone by Snell's law, taking the ray from index nb back to na. If sinT * nb /
    // na exceeds 1, asin gives NaN, which ends as kBlocked.
    if (r[15] == 1.0) {
        const double sinT = std::sin(std::acos(c));
        const double cosTp = std::cos(std::asin(sinT * nb / na));
        sx = (nb * (dx - c * nx)) / na + cosTp * nx;
        sy = (nb * (dy - c * ny)) / na + cosTp * ny;
        sz = (nb * (dz - c * nz)) / na + cosTp * nz;
    } else {
        // Mirrors the ray by subtracting c * n twice: d = n = (0, 0, 1) gives sz = 1 - 1 - 1 = -1.
        sx = (dx - c * nx) - c * nx;
        sy = (dy - c * ny) - c * ny;
        sz = (dz - c * nz) - c * nz;
    }

    test_support::ReferenceFacet facet;
    do {
        // U1 is drawn before U2, and a rejected attempt still uses up both words, shifting every
        // later draw.
        const double U1 = U(), U2 = U();
        facet = test_support::referenceFacetAttempt(a, b, U1, U2);
    } while (!test_support::referenceAccepts(facet));
    const double fx = facet.x, fy = facet.y, fz = facet.z;
    // Stored before the pass test, so blocked records carry the facet normal too; nx, ny, nz keep
    // the incoming one for the backward check.
    r[7] = fx;
    r[8] = fy;
    r[9] = fz;

    const double S = (fy * sy + fx * sx) + fz * sz;
    const double ratio = na / nb;
    const double t = std::sin(std::acos(S)) * ratio;
    bool pass = false;
    double V = 0;
    // Total internal reflection skips the draw. The negated test lets a NaN t through; T is then
    // NaN, U() <= T is false and the ray is blocked.
    if (!(std::fabs(t) > 1.0)) {
        V = std::cos(std::asin(t));
        const double Rs = std::pow((nb * V - S * na) / (nb * V + S * na), 2.0);
        const double Rp = std::pow((nb / V - na / S) / (nb / V + na / S), 2.0);
        // Unpolarised Fresnel transmission: na = 1, nb = 1.5 and S = V = 1 give Rs = Rp = 0.04, so
        // T = 0.96.
        const double T = 1.0 - (Rs + Rp) * 0.5;
        pass = U() <= T;
    }
    if (!pass) {
        r[15] = 0.0;
        r[12] = 0.0;
        return Outcome::kBlocked;
    }
    r[15] = 1.0;
    const double ox = (sx - fx * S) * ratio + fx * V;
    const double oy = (sy - fy * S) * ratio + fy * V;
    const double oz = (sz - fz * S) * ratio + fz * V;
    r[4] = ox;
    r[5] = oy;
    r[6] = oz;
    // A ray heading against the incoming normal gets a fresh direction around +z. U4 must be drawn
    // before U5.
    if ((oy * ny + ox * nx) + oz * nz < 0.0) {
        const double U4 = U(), U5 = U();
        const double alpha = (pi * 2.0) * U4;
        // U5 = 0 gives acos(-1) = pi and z near 0; U5 near 1 gives z just below 1.
        const double z = std::cos(std::acos(U5 * 1.999999 - 1.0) * 0.5);
        const double rr = std::sqrt(1.0 - z * z);
        r[6] = z;
        r[4] = std::cos(alpha) * rr;
        r[5] = std::sin(alpha) * rr;
        return Outcome::kReplaced;
    }
    return Outcome::kPassed;
}

TEST(Reference, EveryWrittenSlotMatchesBitForBit) {
    // clang-format off
    const std::pair<double, double> pairs[] = {{0.5, 0.5}, {1, 1},   {1, 60},  {60, 1}, {5, 30},
                                               {80, 80},   {90, 60}, {100, 100}, {25, 95},
                                               {60, 2},    {0, 0}};
    // clang-format on
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-1, 1), idx(1.0, 2.0);
    int outcomes[3] = {0, 0, 0};
    for (int i = 0; i < 100000; ++i) {
        RecordInputs in;
        in.d = {u(rng), u(rng), u(rng)};
        in.n = {u(rng), u(rng), u(rng)};
        if (i % 3 == 0) in.d = in.n = {0, 0, 1};
        in.n_a = idx(rng);
        in.n_b = idx(rng);
        in.refracted = (i % 4 == 0) ? 0.0 : 1.0;
        // Seeds run from -1e9 to just under 3e9, exercising the negative wrap, and every seventh
        // has a half to truncate.
        in.seed = static_cast<double>(rng() % 4000000000ull) - 1e9 + ((i % 7) ? 0.0 : 0.5);
        const auto& p = pairs[i % std::size(pairs)];
        in.angleX = p.first;
        in.angleY = p.second;
        Record mine = test_support::makeRecord(in);
        // Poisons one of slots 4 to 16 before the copy, so both sides start from identical bits.
        if (i % 97 == 0) mine[4 + rng() % 13] = nan;
        Record theirs = mine;
        UserScatterDefinition(mine.data());
        ++outcomes[static_cast<int>(referenceScatter(theirs.data()))];
        for (std::size_t k = 0; k < mine.size(); ++k) {
            ASSERT_TRUE(test_support::sameBits(mine[k], theirs[k]))
                << "slot " << k << " of record " << i << ": " << mine[k] << " vs " << theirs[k];
        }
    }
    // All three endings were compared.
    EXPECT_GT(outcomes[0], 1000);
    EXPECT_GT(outcomes[1], 20000);
    EXPECT_GT(outcomes[2], 1000);
}

}  // namespace
}  // namespace diffuser
