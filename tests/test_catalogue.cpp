// The two user parameters: their names, and the catalogue of angle pairs the diffuser
// honours (any other pair acts as 0.01 degrees in both directions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/UserParameters.h"
#include "tests/Records.h"

namespace diffuser {
namespace {

using test_support::makeRecord;
using test_support::Record;
using test_support::sameBits;

// The catalogue as the product sheet lists it: (X, Y) in degrees.
const std::vector<std::pair<double, double>> kListed = {
    // clang-format off
    {0.5, 0.5},  {1, 1},     {1, 5},     {1, 10},   {1, 15},   {1, 30},   {1, 40},
    {1, 60},     {2, 2},     {3, 30},    {3, 50},   {3.5, 3.5}, {5, 1},   {5, 5},
    {5, 30},     {7.5, 7.5}, {10, 1},    {10, 10},  {10, 40},  {10, 60},  {15, 1},
    {20, 20},    {25, 90},   {25, 95},   {30, 1},   {30, 3},   {30, 5},   {30, 30},
    {30, 60},    {40, 1},    {40, 10},   {40, 40},  {45, 75},  {50, 3},   {50, 80},
    {60, 1},     {60, 10},   {60, 30},   {60, 60},  {60, 90},  {75, 45},  {80, 50},
    {80, 80},    {90, 25},   {90, 60},   {95, 25},  {100, 100},
    // clang-format on
};

TEST(AngleCatalogue, ListsExactlyTheProductPairs) {
    const std::set<std::pair<double, double>> listed(kListed.begin(), kListed.end());
    ASSERT_EQ(listed.size(), 47u);
    // The walk the tools use visits each listed pair once, in catalogue order, as many as
    // the count they size their tables by.
    std::vector<std::pair<double, double>> walked;
    forEachListedPair([&walked](AnglesDeg p) { walked.emplace_back(p.angleX, p.angleY); });
    EXPECT_EQ(walked, kListed);
    EXPECT_EQ(kListedPairCount, listed.size());
    std::set<double> values;
    for (const auto& [x, y] : kListed) {
        EXPECT_TRUE(listed.count({y, x})) << "mirror of (" << x << ", " << y << ") missing";
        values.insert(x);
        values.insert(y);
    }
    // Every combination of the values that occur: accepted exactly when listed.
    for (double x : values) {
        for (double y : values) {
            EXPECT_EQ(isListedPair(x, y), listed.count({x, y}) == 1) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(AngleCatalogue, ListedPairsAreUsedUnchanged) {
    for (const auto& [x, y] : kListed) {
        const AnglesDeg used = resolveAngles(x, y);
        EXPECT_EQ(used.angleX, x);
        EXPECT_EQ(used.angleY, y);
    }
}

TEST(AngleCatalogue, NearMissesFallBackToTheNearlySpecularPair) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> misses[] = {
        {60, 2},  // X listed, Y not listed with it
        {std::nextafter(60.0, inf), 1},
        {std::nextafter(60.0, 0.0), 1},
        {60, std::nextafter(1.0, inf)},
        {0, 0},
        {-60, -1},
        {-1, 60},
        {nan, 1},
        {1, nan},
        {nan, nan},
        {inf, inf},
        {100, 0.5},
        {0.01, 0.01},
    };
    for (const auto& [x, y] : misses) {
        SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
        EXPECT_FALSE(isListedPair(x, y));
        const AnglesDeg used = resolveAngles(x, y);
        EXPECT_EQ(used.angleX, 0.01);
        EXPECT_EQ(used.angleY, 0.01);
    }
}

TEST(AngleCatalogue, UnlistedPairScattersAsTheFallbackPair) {
    // Through the entry point: an unlisted pair gives bit for bit what (0.01, 0.01)
    // gives, apart from the angle slots themselves, which are never written.
    std::mt19937_64 rng(5);
    int differFromListed = 0;
    for (int i = 0; i < 200; ++i) {
        RecordInputs e;
        e.d = test_support::randomUnit(rng);
        e.d.z = std::fabs(e.d.z);
        e.seed = static_cast<double>(i);
        e.angleX = 60;
        e.angleY = 2;
        Record unlisted = makeRecord(e);
        e.angleX = e.angleY = 0.01;
        Record fallback = makeRecord(e);
        e.angleX = 60;
        e.angleY = 1;
        Record listed = makeRecord(e);
        UserScatterDefinition(unlisted.data());
        UserScatterDefinition(fallback.data());
        UserScatterDefinition(listed.data());
        EXPECT_EQ(unlisted[slot::kAngleX], 60.0);
        EXPECT_EQ(unlisted[slot::kAngleY], 2.0);
        for (std::size_t k = 0; k < unlisted.size(); ++k) {
            if (k == slot::kAngleX || k == slot::kAngleY) continue;
            ASSERT_TRUE(sameBits(unlisted[k], fallback[k])) << "slot " << k << ", record " << i;
        }
        if (!sameBits(listed[slot::kNormalX], fallback[slot::kNormalX])) ++differFromListed;
    }
    EXPECT_GT(differFromListed, 190);  // and (60, 1) really does act differently
}

TEST(UserParamNames, WritesTheNameAndNothingBeyondIt) {
    struct Case {
        signed char number;
        const char* name;
    };
    const Case cases[] = {
        // clang-format off
        {1, "X direction angle"}, {2, "Y direction angle"}, {0, ""},   {3, ""},
        {-1, ""},                 {127, ""},                {-128, ""}, {-127, ""},
        {'1', ""},                {'X', ""},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.number));
        char buffer[64];
        std::memset(buffer, 0xa5, sizeof buffer);
        buffer[0] = static_cast<char>(c.number);
        EXPECT_EQ(UserParamNames(buffer), 0);
        const std::size_t written = std::strlen(c.name) + 1;
        EXPECT_EQ(std::memcmp(buffer, c.name, written), 0);
        for (std::size_t k = written; k < sizeof buffer; ++k) {
            ASSERT_EQ(static_cast<unsigned char>(buffer[k]), 0xa5u) << "byte " << k;
        }
    }
}

}  // namespace
}  // namespace diffuser
