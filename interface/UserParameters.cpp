// The angle catalogue: the diffuser angle pairs (degrees) this diffuser is offered in.
// Each row is an X angle with the Y angles accepted for it; the table is closed under
// swapping X and Y, and thirteen pairs are circular (X = Y).
#include "interface/UserParameters.h"

#include <cstring>
#include <iterator>

namespace diffuser {
namespace {

constexpr double kY0p5[] = {0.5};
constexpr double kY1[] = {1, 5, 10, 15, 30, 40, 60};
constexpr double kY2[] = {2};
constexpr double kY3[] = {30, 50};
constexpr double kY3p5[] = {3.5};
constexpr double kY5[] = {1, 5, 30};
constexpr double kY7p5[] = {7.5};
constexpr double kY10[] = {1, 10, 40, 60};
constexpr double kY15[] = {1};
constexpr double kY20[] = {20};
constexpr double kY25[] = {90, 95};
constexpr double kY30[] = {1, 3, 5, 30, 60};
constexpr double kY40[] = {1, 10, 40};
constexpr double kY45[] = {75};
constexpr double kY50[] = {3, 80};
constexpr double kY60[] = {1, 10, 30, 60, 90};
constexpr double kY75[] = {45};
constexpr double kY80[] = {50, 80};
constexpr double kY90[] = {25, 60};
constexpr double kY95[] = {25};
constexpr double kY100[] = {100};

#define ROW(x, ys) \
  CatalogueRow { x, ys, std::size(ys) }
constexpr CatalogueRow kCatalogue[] = {
    // clang-format off
    ROW(0.5, kY0p5), ROW(1, kY1),     ROW(2, kY2),     ROW(3, kY3),   ROW(3.5, kY3p5),
    ROW(5, kY5),     ROW(7.5, kY7p5), ROW(10, kY10),   ROW(15, kY15), ROW(20, kY20),
    ROW(25, kY25),   ROW(30, kY30),   ROW(40, kY40),   ROW(45, kY45), ROW(50, kY50),
    ROW(60, kY60),   ROW(75, kY75),   ROW(80, kY80),   ROW(90, kY90), ROW(95, kY95),
    // clang-format on
    ROW(100, kY100),
};
#undef ROW

}  // namespace

const CatalogueRow* catalogueBegin() noexcept { return std::begin(kCatalogue); }
const CatalogueRow* catalogueEnd() noexcept { return std::end(kCatalogue); }

bool isListedPair(double angleX, double angleY) noexcept {
    for (const CatalogueRow& row : kCatalogue) {
        if (row.angleX != angleX) continue;
        for (std::size_t i = 0; i < row.count; ++i) {
            if (row.anglesY[i] == angleY) return true;
        }
        return false;  // X listed, but not with this Y: the whole pair is rejected
    }
    return false;
}

AnglesDeg resolveAngles(double angleX, double angleY) noexcept {
    if (isListedPair(angleX, angleY)) return {angleX, angleY};
    return {kFallbackAngleDeg, kFallbackAngleDeg};
}

void writeParamName(signed char number, char* name) noexcept {
    switch (number) {
        case 1: std::memcpy(name, kParamNameX, kParamNameBytes); break;
        case 2: std::memcpy(name, kParamNameY, kParamNameBytes); break;
        default: name[0] = '\0'; break;
    }
}

}  // namespace diffuser
