#include "tools/records/RecordSet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "tools/common/Vector.h"

namespace diffuser::tools {
namespace {

using V = Vector;

class Draw {
public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}
    // [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    std::size_t index(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(double p) { return uniform() < p; }

    // A unit vector within `maxPolar` radians of the unit vector `axis`.
    V around(const V& axis, double maxPolar) {
        const V helper = std::fabs(axis.z) < 0.9 ? V{0, 0, 1} : V{1, 0, 0};
        const V u = unit(cross(helper, axis));
        const V w = cross(axis, u);
        const double polar = maxPolar * uniform();
        const double azimuth = 2.0 * kPi * uniform();
        return axis * std::cos(polar) + (u * std::cos(azimuth) + w * std::sin(azimuth)) *
                                            std::sin(polar);
    }

    double seedValue() {
        switch (index(6)) {
            case 0: return -static_cast<double>(rng_() % 1000000);
            case 1: return static_cast<double>(rng_() % 1000000) + uniform();
            case 2: return std::ldexp(static_cast<double>(rng_() >> 11), 10);  // up to 2^63
            default: return static_cast<double>(rng_() % 2147483648u);
        }
    }

private:
    std::mt19937_64 rng_;
};

// A quiet not-a-number whose payload is the slot number.
double sentinel(std::size_t i) {
    return fromBits(0x7ff8000000000000ull | (0xdead0000ull + i));
}

// The shortest text that reads back as v, so that near misses show in labels.
std::string number(double v) {
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::isnan(v) || std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// A host's ray event: the record's input slots.
using Ray = RecordInputs;

Vec3 toVec3(const V& v) { return {v.x, v.y, v.z}; }

InputRecord toRecord(const std::string& label, const Ray& r) {
    InputRecord rec;
    rec.label = label;
    for (std::size_t i = 0; i < kFileSlots; ++i) rec.slots[i] = sentinel(i);
    writeInputs(rec.slots.data(), r);
    return rec;
}

struct IndexPair {
    double n_a, n_b;
};
constexpr IndexPair kIndices[] = {{1.0, 1.5}, {1.5, 1.0}, {1.0, 1.0}, {1.333, 1.0}, {1.0, 2.4}, {1.52, 1.33}};

// A ray event as the host would send it: its refracted ray (`wantRefracted`) or its
// mirrored one.
Ray hostRay(Draw& draw, double x, double y, bool wantRefracted) {
    Ray r{};
    const V z{0, 0, 1};
    const V n = draw.chance(0.5) ? z : unit(draw.around(z, 1.0));
    const IndexPair ip = kIndices[draw.index(std::size(kIndices))];
    r.n_a = ip.n_a;
    r.n_b = ip.n_b;
    // The arriving ray, travelling through the surface along +n; for a refracted ray,
    // one the surface does not reflect totally.
    const double eta = r.n_a / r.n_b;
    V s;
    double c, sin2;
    do {
        s = draw.around(n, 1.45);
        c = dot(s, n);
        sin2 = eta * eta * (1.0 - c * c);
    } while (wantRefracted && sin2 > 1.0);
    V d;
    if (wantRefracted) {
        d = s * eta + n * (std::sqrt(1.0 - sin2) - eta * c);
        r.refracted = 1.0;
    } else {
        d = s - n * (2.0 * c);
        constexpr double kReflectedFlags[] = {0.0, 2.0, -1.0,
                                              std::numeric_limits<double>::quiet_NaN()};
        r.refracted = kReflectedFlags[draw.index(std::size(kReflectedFlags))];
    }
    r.d = toVec3(d * draw.between(0.5, 2.0));
    r.n = toVec3(n * (draw.chance(0.5) ? 1.0 : draw.between(0.25, 4.0)));
    r.seed = draw.seedValue();
    r.angleX = x;
    r.angleY = y;
    return r;
}

struct Pair {
    double x, y;
};

// Listed pairs: narrow, wide, circular, strongly elliptical, and both orders.
// clang-format off
constexpr Pair kListed[] = {{0.5, 0.5}, {1, 1},   {1, 60},   {60, 1},   {3.5, 3.5},
                            {5, 30},    {10, 40}, {30, 30},  {45, 75},  {80, 80},
                            {90, 60},   {25, 95}, {100, 100}, {50, 3}};
// clang-format on

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Rays of the host's kind on every listed pair: refracted and reflected.
void addListedPairs(Draw& draw, std::vector<InputRecord>& set) {
    for (const Pair& p : kListed) {
        const std::string pair = number(p.x) + "x" + number(p.y);
        for (int i = 0; i < 90; ++i) {
            set.push_back(toRecord("refracted/" + pair + "/" + std::to_string(i),
                                   hostRay(draw, p.x, p.y, true)));
        }
        for (int i = 0; i < 40; ++i) {
            set.push_back(toRecord("reflected/" + pair + "/" + std::to_string(i),
                                   hostRay(draw, p.x, p.y, false)));
        }
    }
}

// Pairs the catalogue does not list, which run as the fallback: near misses, swapped,
// zero, negative, not a number, infinite, huge, and the fallback's own.
void addUnlistedPairs(Draw& draw, std::vector<InputRecord>& set) {
    // clang-format off
    const Pair unlisted[] = {{60.0000001, 1}, {60, std::nextafter(1.0, 2.0)}, {2, 1},
                             {1, 2},          {0, 0},                        {-1, -1},
                             {-60, -1},       {kNan, 1},                     {1, kNan},
                             {kInf, kInf},    {1e300, 1e300},                {0.01, 0.01}};
    // clang-format on
    for (const Pair& p : unlisted) {
        const std::string pair = number(p.x) + "x" + number(p.y);
        for (int i = 0; i < 30; ++i) {
            set.push_back(toRecord("fallback/" + pair + "/" + std::to_string(i),
                                   hostRay(draw, p.x, p.y, draw.chance(0.7))));
        }
    }
}

// A hostile value in place of a sound one.
struct Hostile {
    const char* name;
    double value;
};

constexpr Hostile kHostile[] = {
    // clang-format off
    {"nan", kNan},          {"-nan", -kNan},         {"inf", kInf},
    {"-inf", -kInf},        {"0", 0.0},              {"-0", -0.0},
    {"huge", 1e308},        {"-huge", -1e308},       {"subnormal", 5e-324},
    {"tiny", 1e-300},       {"1e19", 1e19},          {"-1e19", -1e19},
    // clang-format on
};

// The sound record `base` with each input slot hostile in turn, then its direction, its
// normal and both at once; the labels end in `tail`.
void addHostileAround(const Ray& base, const std::string& tail, std::vector<InputRecord>& set) {
    const std::size_t inputSlots[] = {slot::kDirX, slot::kDirY, slot::kDirZ,
                                      slot::kNormalX, slot::kNormalY, slot::kNormalZ,
                                      slot::kIndexArriving, slot::kIndexBeyond, slot::kSpecularIsRefracted,
                                      slot::kSeed, slot::kAngleX, slot::kAngleY};
    for (std::size_t s : inputSlots) {
        for (const Hostile& h : kHostile) {
            InputRecord rec = toRecord("", base);
            rec.slots[s] = h.value;
            rec.label = "hostile/slot" + std::to_string(s) + "=" + h.name + tail;
            set.push_back(rec);
        }
    }
    // Whole vectors at once.
    for (const Hostile& h : kHostile) {
        Ray r = base;
        r.d = {h.value, h.value, h.value};
        set.push_back(toRecord(std::string("hostile/direction=") + h.name + tail, r));
        r = base;
        r.n = {h.value, h.value, h.value};
        set.push_back(toRecord(std::string("hostile/normal=") + h.name + tail, r));
        r.d = r.n;
        set.push_back(toRecord(std::string("hostile/both=") + h.name + tail, r));
    }
}

// Hostile input: one slot of a sound record replaced at a time, on a few pairs both
// refracted and reflected; then every slot of the record not-a-number, and every slot zero.
void addHostileInput(Draw& draw, std::vector<InputRecord>& set) {
    const Pair bases[] = {{60, 1}, {1, 1}, {80, 80}, {30, 30}};
    for (std::size_t b = 0; b < std::size(bases); ++b) {
        for (int refracted = 0; refracted < 2; ++refracted) {
            const Ray base = hostRay(draw, bases[b].x, bases[b].y, refracted == 1);
            addHostileAround(base, "/base" + std::to_string(2 * b + refracted), set);
        }
    }
    InputRecord allNan;
    allNan.label = "hostile/all=nan";
    allNan.slots.fill(kNan);
    set.push_back(allNan);
    InputRecord allZero;
    allZero.label = "hostile/all=0";
    allZero.slots.fill(0.0);
    set.push_back(allZero);
}

}  // namespace

std::vector<InputRecord> scatterRecordSet(std::uint64_t seed) {
    Draw draw(seed);
    std::vector<InputRecord> set;
    addListedPairs(draw, set);
    addUnlistedPairs(draw, set);
    addHostileInput(draw, set);
    return set;
}

}  // namespace diffuser::tools
