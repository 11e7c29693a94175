// The built plugin as the host meets it: exactly two dynamic symbols, both found by name,
// and calls through them behave as the library's own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "interface/EllipticalDiffuser.h"
#include "tests/LoadedPlugin.h"
#include "tests/Records.h"

namespace diffuser {
namespace {

// Checks the built library from outside and inside: nm's listing of its dynamic symbols must equal
// the expected set, then calls made through dlopen must match the linked copy bit for bit. If nm
// cannot be started the set comes back empty, so the comparison with the expected names fails.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
    const std::string command =
        std::string(DIFFUSER_NM) + " -D --defined-only --format=posix '" + library + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string name(line);
        // The posix format puts the name first on the line, so cutting at the first space drops
        // the type, value and size.
        name = name.substr(0, name.find(' '));
        if (!name.empty()) names.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

TEST(Exports, OnlyTheTwoEntryPointsAreInTheDynamicSymbolTable) {
    const std::set<std::string> expected = {"UserParamNames", "UserScatterDefinition"};
    EXPECT_EQ(definedDynamicSymbols(DIFFUSER_LIBRARY_PATH), expected);
}

TEST(LoadedLibrary, BothEntryPointsAreFoundByNameAndWork) {
    // The function pointers below are valid only while this object lives, since its destructor
    // closes the library.
    const test_support::LoadedPlugin plugin(DIFFUSER_LIBRARY_PATH);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const ParamNamesFunction names = plugin.names();
    const ScatterFunction scatter = plugin.scatter();
    ASSERT_NE(names, nullptr);
    ASSERT_NE(scatter, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(scatter), reinterpret_cast<void*>(&UserScatterDefinition))
        << "dlsym found the test's own copy, not the library's";

    // The first byte carries the parameter number in, and the name overwrites it: 17 characters
    // and the terminator, 18 of 32 bytes.
    char buffer[32] = {2};
    EXPECT_EQ(names(buffer), 0);
    EXPECT_STREQ(buffer, "Y direction angle");

    for (int seed = 0; seed < 500; ++seed) {
        RecordInputs e;
        e.d = {0.1, -0.2, 1};
        e.seed = seed;
        e.angleX = 60;
        e.angleY = 1;
        // Both records are copied before either call, so they start with identical bits.
        test_support::Record viaLibrary = test_support::makeRecord(e), linked = viaLibrary;
        ASSERT_EQ(scatter(viaLibrary.data()), 0);
        UserScatterDefinition(linked.data());
        for (std::size_t k = 0; k < linked.size(); ++k) {
            // Untouched slots hold not-a-number sentinels, which == would report as different even
            // when unchanged.
            ASSERT_TRUE(test_support::sameBits(viaLibrary[k], linked[k])) << "slot " << k;
        }
    }
}

}  // namespace
}  // namespace diffuser
