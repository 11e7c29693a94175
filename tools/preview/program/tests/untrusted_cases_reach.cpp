// The untrusted runs' cases of a plugin's reach into the tool: what it prints, its locale, its
// floating-point environment, its signal handlers and masks, its descriptors.
#include "tools/preview/program/tests/UntrustedCase.h"

namespace untrusted {

const std::vector<Case>& reachCases() {
    // clang-format off
    static const std::vector<Case> cases = {
        // A plugin that prints keeps off an output written to standard output: what it prints
        // goes to standard error.
        {"PluginPrintsIntoTheProfiles", PREVIEW_PROGRAM, kNothing,
         {"--rays", "20000", "--threads", "2", "--csv", "-", "--library", "@chatty"}, 3, 0,
         {"# Software: diffuser-preview", "chatter from the plugin"}, {}, nullptr, {}, {}, {}, {"chatter"}},
        // A plugin's reach into the tool. Its locale: the report, the profiles and the BSDF
        // A plugin's reach into the tool. Its locale: the report, the profiles and the BSDF
        // table keep their decimal points.
        {"PluginSetsAGermanLocale", PREVIEW_PROGRAM, kGermanLocale,
         {"--rays", "20000", "--threads", "2", "--csv", "DIR/p.csv", "--library", "@locale"}, 0, 0,
         {"model peak:      27.98 W/sr per W", "hostile_locale.so set the locale to de_DE.UTF-8 while it was being loaded"},
         kGermanEnvironment, nullptr, {"p.csv"}, {}, kProfilesWithPoints},
        {"PluginSetsAGermanLocaleForTheBsdf", PREVIEW_PROGRAM, kGermanLocale,
         {"--rays", "20000", "--bsdf", "DIR/q.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0", "--library", "@locale"},
         0, 0, {}, kGermanEnvironment, nullptr, {"q.bsdf"}, {},
         [](const fs::path& d) {
             const std::string text = slurp(d / "q.bsdf");
             EXPECT_TRUE(std::regex_search(text, std::regex("TIS 0\\.[0-9]+"))) << text.substr(0, 600);
             EXPECT_FALSE(std::regex_search(text, std::regex("TIS 0,[0-9]"))) << text.substr(0, 600);
         }},
        // Its floating-point environment: the tool's own figures as ever, and the change said.
        // Its floating-point environment: the tool's own figures as ever, and the change said.
        {"PluginRoundsUpward", PREVIEW_PROGRAM, kNothing, {"--rays", "20000", "--threads", "2", "--library", "@rounding"}, 0,
         0, with(kModelFigures, {"hostile_rounding.so set the floating-point rounding mode upward while it was being loaded",
                                 "verdict:         the library scatters as the model"}), {"HOSTILE_LIBRARY=@lib"}},
        // What it prints while it is loaded goes to standard error, not into a picture or a
        // What it prints while it is loaded goes to standard error, not into a picture or a
        // record file on standard output.
        {"PluginPrintsWhileLoaded", PREVIEW_PROGRAM, kNothing,
         {"--rays", "20000", "--threads", "2", "--png", "-", "--library", "@banner"}, 0, 0, {"hostile plugin v2"},
         {"HOSTILE_LIBRARY=@lib"}, nullptr, {}, {}, {}, {"hostile plugin v2"}},
        {"HostPluginPrintsWhileLoaded", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d); },
         {"run", "@banner", "DIR/in.rec", "-"}, 0, 0, {"hostile plugin v2"}, {"HOSTILE_LIBRARY=@lib"}, nullptr, {}, {}, {},
         {"hostile plugin v2"}},
        // Its signal handlers and masks: the tool's are put back, so that a crash later still
        // Its signal handlers and masks: the tool's are put back, so that a crash later still
        // removes the temporary files and says so.
        {"PluginResetsTheSignalHandlers", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@signals"}), -1, SIGSEGV,
         {"hostile_signals.so reset, ignored or replaced the tool's signal handlers while it was being loaded",
          "hostile_signals.so crashed the run (segmentation fault); its temporary files are removed"}},
        {"PluginHandlesSegvWithExitZero", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@own_handler"}), -1, SIGSEGV,
         {"hostile_own_handler.so crashed the run (segmentation fault)"}},
        {"PluginBlocksSegvOnAThread", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@blocks_segv"}), -1, SIGSEGV,
         {"hostile_blocks_segv.so crashed the run (segmentation fault)"}},
        {"PluginCallsQuickExit", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@real_quick_exit"}), 1, 0,
         {"hostile_real_quick_exit.so ended the program (quick_exit) during the run; the run did not finish"}},
        // Its descriptors: a plugin that closes standard output and opens its own file there
        // Its descriptors: a plugin that closes standard output and opens its own file there
        // gets none of the report.
        {"PluginTakesStandardOutputsNumber", PREVIEW_PROGRAM, kNothing,
         {"--rays", "20000", "--threads", "2", "--library", "@closes_output"}, 0, 0,
         {"model peak:      27.98", "the library scatters as the model",
          "closed or replaced the tool's standard output (descriptor 1) during the run"},
         {"HOSTILE_FILE=DIR/plugin.txt", "HOSTILE_LIBRARY=@lib"}, nullptr, {"plugin.txt"}, {},
         [](const fs::path& d) { EXPECT_EQ(slurp(d / "plugin.txt"), ""); }},
        {"PluginTakesAnOutputsDescriptor", PREVIEW_PROGRAM, kOldPng,
         {"--rays", "20000", "--threads", "2", "--png", "DIR/a.png", "--library", "@closes_output"}, 1, 0,
         {"cannot write DIR/a.png: the descriptor it was open on now refers to another file"},
         {"HOSTILE_FILE=DIR-plugin.txt", "HOSTILE_TAKE_PARTIAL=1", "HOSTILE_LIBRARY=@lib"}, nullptr, {"a.png"}, {},
         [](const fs::path& d) {
             EXPECT_EQ(slurp(d / "a.png"), "old");
             EXPECT_EQ(slurp(d.string() + "-plugin.txt").find("PNG"), std::string::npos) << "the picture went into its file";
             fs::remove(d.string() + "-plugin.txt");
         }},
        // Its exceptions are named as its own.
    };
    // clang-format on
    return cases;
}

}  // namespace untrusted
