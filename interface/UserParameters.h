// The diffuser's two user parameters: the X and Y direction angles in degrees (slots 51
// and 52 of the scatter record), their names as the host shows them, and the catalogue of
// angle pairs the diffuser honours. Any pair outside the catalogue acts as a nearly
// specular surface of 0.01 degrees in both directions.
#pragma once

#include <cstddef>

namespace diffuser {

// Names of parameter 1 and 2, each 17 characters plus the terminating zero.
constexpr char kParamNameX[] = "X direction angle";
constexpr char kParamNameY[] = "Y direction angle";
constexpr std::size_t kParamNameBytes = sizeof kParamNameX;
static_assert(sizeof kParamNameX == 18 && sizeof kParamNameY == 18, "18 bytes per name");

// The pair used in place of any pair that is not listed.
constexpr double kFallbackAngleDeg = 0.01;

// One catalogue row: an X angle and the Y angles accepted with it, degrees.
struct CatalogueRow {
    double angleX;
    const double* anglesY;
    std::size_t count;
};

// The 21 rows of the catalogue (47 pairs, symmetric under swapping X and Y).
const CatalogueRow* catalogueBegin() noexcept;
const CatalogueRow* catalogueEnd() noexcept;

// True when X equals one row's X exactly and Y one of that row's Y values exactly: no
// tolerance, and not-a-number never matches.
bool isListedPair(double angleX, double angleY) noexcept;

// Angles in degrees as the scatter call uses them: the pair itself when listed, the
// fallback pair otherwise.
struct AnglesDeg {
    double angleX;
    double angleY;
};
AnglesDeg resolveAngles(double angleX, double angleY) noexcept;

// Number of listed pairs.
constexpr std::size_t kListedPairCount = 47;

// Calls `visit(AnglesDeg)` for every listed pair, row by row in catalogue order (X
// rising, then Y rising within a row).
template <class Visit>
void forEachListedPair(Visit&& visit) {
    for (const CatalogueRow* row = catalogueBegin(); row != catalogueEnd(); ++row) {
        for (std::size_t i = 0; i < row->count; ++i) visit(AnglesDeg{row->angleX, row->anglesY[i]});
    }
}

// Writes the name of parameter `number` into `name`: 18 bytes for 1 and 2, a single zero
// byte for any other number.
void writeParamName(signed char number, char* name) noexcept;

}  // namespace diffuser
