// The untrusted runs' cases of plugins that break the record or end the program: not-a-number
// and bad flags, crashes, exits, writes past the record, stack overflows, signals and limits,
// exceptions, hangs.
#include "tools/preview/program/tests/UntrustedCase.h"

namespace untrusted {

const std::vector<Case>& endingCases() {
    // clang-format off
    static const std::vector<Case> cases = {
        // Plugins that break the record contract: the trace stops, nothing is written.
        {"NanDirections", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@nan"}), 1, 0,
         {"the library broke the record contract on ", "non-finite direction"}},
        {"FlagMinusOne", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@flag"}), 1, 0,
         {"the library broke the record contract on ", "slot 15"}},
        // Plugins that end the program: their temporary files go with them, the library named.
        // Plugins that end the program: their temporary files go with them, the library named.
        {"PluginCrashes", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@crash"}), -1, SIGSEGV,
         {"hostile_crash", "crashed the run (segmentation fault)"}},
        {"PluginExits", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@exit"}), 1, 0,
         {"hostile_exit", "ended the program (exit) during the run"}},
        {"HostPluginExits", HOST_PROGRAM,
         [](const fs::path& d) {
             generateRecords(d);
             put(d / "out.rec", "old", 0644);
         },
         {"run", "@exit", "DIR/in.rec", "DIR/out.rec"},
         1,
         0,
         {"hostile_exit", "ended the program (exit)"}},
        {"HostPluginCrashes", HOST_PROGRAM, [](const fs::path& d) {
             generateRecords(d);
             put(d / "out.rec", "old", 0644);
         },
         {"run", "@crash", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
         -1,
         SIGSEGV,
         {"hostile_crash", "crashed"}},
        // Record files cut short at a line break, or with no line breaks at all.
        // Out of memory: said plainly.
        {"OutOfMemory", PREVIEW_PROGRAM, kOldPng, {"--rays", "50000", "--threads", "2", "--all", "--png", "DIR/a.png"}, 1, 0,
         {"error: out of memory while tracing the angle catalogue"}, {}, "ulimit -v 30000"},
        // Writes past the end of the record: the slots named, whether they lie just past it or
        // Writes past the end of the record: the slots named, whether they lie just past it or
        // far beyond; the host keeps what lands in the file's slots and refuses what cannot.
        {"PastTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@past_end"}), 1, 0,
         {"the library broke the record contract on ", "(slots 53-69, past the end of the record, whose 53 slots are 0 to 52)"},
         {}, nullptr, {"a.png"}, {"b.csv"}},
        {"FarPastTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@past_end"}), 1, 0,
         {"(slots 53-139, past the end of the record"}, {"HOSTILE_LAST_SLOT=139"}},
        {"HostPastTheRecordFile", HOST_PROGRAM, kRecords, {"run", "@past_end", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
         1, 0, {"the library wrote past the end of the record on 3622 of 3622 calls", "it changed slots 53-69; "}},
        {"HostPastTheRecordInTheFile", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d); },
         {"run", "@past_end", "DIR/in.rec", "DIR/out.rec"}, 0, 0,
         {"warning: the library changed slots 53-60, past the end of the 53-slot record"}, {"HOSTILE_LAST_SLOT=60"},
         nullptr, {"in.rec", "out.rec"}},
        // A plugin that ends the program while it is loaded, from every thread at once, or with
        // A plugin that ends the program while it is loaded, from every thread at once, or with
        // _exit(), which no handler sees: the next run removes what that one left.
        {"PluginExitsWhileLoaded", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@load_exit"}), 1, 0,
         {"hostile_load_exit.so ended the program (exit) while it was being loaded; the run did not finish"}},
        {"VersionPluginExitsWhileLoaded", PREVIEW_PROGRAM, kNothing, {"--version", "--library", "@load_exit"}, 1, 0,
         {"ended the program (exit) while it was being loaded"}},
        {"HostNamesPluginExitsWhileLoaded", HOST_PROGRAM, kNothing, {"names", "@load_exit"}, 1, 0,
         {"ended the program (exit) while it was being loaded"}},
        {"HostRunPluginExitsWhileLoaded", HOST_PROGRAM, kRecords, {"run", "@load_exit", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
         {"ended the program (exit) while it was being loaded"}},
        {"EveryThreadExits", PREVIEW_PROGRAM, kOldPng,
         {"--rays", "400000", "--threads", "8", "--png", "DIR/a.png", "--library", "@threads_exit"}, 1, 0,
         {"hostile_threads_exit.so ended the program (exit) during the run"}, {}, nullptr, {"a.png"}},
        {"HostEveryThreadExits", HOST_PROGRAM, kRecords,
         {"run", "@threads_exit", "DIR/in.rec", "DIR/out.rec", "--threads", "8"}, 1, 0, {"ended the program (exit) during the run"}},
        {"AnEarlierRunsLeftoverIsRemoved", PREVIEW_PROGRAM,
         [](const fs::path& d) {
             const Result r = runProgram(PREVIEW_PROGRAM, {"--rays", "50000", "--png", "a.png", "--library", HOSTILE_QUICK_EXIT}, d);
             ASSERT_EQ(r.status, 0) << "_exit(0) ends the program with 0, unseen";
             bool left = false;
             for (const auto& e : fs::directory_iterator(d)) left = left || e.path().extension() == ".partial";
             ASSERT_TRUE(left) << "the run that was cut short left its temporary file";
         },
         {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0,
         {"removed DIR/.a.png.diffuser-", ".partial: the temporary file of an earlier run that ended before it could finish"},
         {}, nullptr, {"a.png"}},
        // An output that is an input, by any name: refused before any call.
        // A stack overflow in the plugin is handled on the alternate signal stack.
        {"PluginOverflowsItsStack", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@stack"}), -1, SIGSEGV,
         {"hostile_stack.so crashed the run (segmentation fault); its temporary files are removed"}},
        {"PluginOverflowsTheStackOfItsOwnThread", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@thread_stack"}), -1,
         SIGSEGV, {"hostile_thread_stack.so crashed the run (segmentation fault); its temporary files are removed"}},
        {"HostPluginOverflowsItsStack", HOST_PROGRAM, kRecords, {"run", "@stack", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
         -1, SIGSEGV, {"hostile_stack.so crashed the run (segmentation fault)"}},
        // Every signal whose default ends the program: named, the temporary files removed.
        // Every signal whose default ends the program: named, the temporary files removed.
        raised("Quit", SIGQUIT, "diffuser-preview: ended by SIGQUIT"),
        raised("User1", SIGUSR1, "ended by SIGUSR1"),
        raised("User2", SIGUSR2, "ended by SIGUSR2"),
        raised("Alarm", SIGALRM, "ended by SIGALRM"),
        raised("ProcessorTime", SIGXCPU, "ended by SIGXCPU"),
        raised("VirtualTimer", SIGVTALRM, "ended by SIGVTALRM"),
        raised("ProfilingTimer", SIGPROF, "ended by SIGPROF"),
        raised("RealTime", SIGRTMIN + 3, "ended by a real-time signal"),
        // The limits that send them, as a user meets them.
        {"FileSizeLimit", PREVIEW_PROGRAM, kNothing, {"--rays", "100000", "--bsdf", "DIR/big.bsdf", "--angles", "10", "10"}, 1,
         0, {"cannot write DIR/big.bsdf: File too large"}, {}, "ulimit -f 50"},
        {"ProcessorTimeLimit", PREVIEW_PROGRAM, kOldPng, {"--rays", "1000000000", "--threads", "2", "--png", "DIR/a.png"}, -1,
         SIGXCPU, {"ended by SIGXCPU (processor time limit exceeded); its temporary files are removed"}, {},
         "ulimit -S -t 1"},
        // A plugin that changes the working folder mid-run: relative outputs land where they
        // Its exceptions are named as its own.
        {"PluginThrows", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@throws"}), 1, 0,
         {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::runtime_error: thrown by the plugin) "
          "during the run"}, {}, nullptr, {}, {}, {}, {}},
        {"PluginThrowsBadAlloc", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@throws"}), 1, 0,
         {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::bad_alloc: std::bad_alloc)"},
         {"HOSTILE_BAD_ALLOC=1"}},
        {"HostPluginThrows", HOST_PROGRAM, kRecords, {"run", "@throws", "DIR/in.rec", "DIR/out.rec", "--threads", "3"}, 1, 0,
         {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::runtime_error"}},
        // Writes before the record, far past its guard, and a name past its buffer: named.
        // Writes before the record, far past its guard, and a name past its buffer: named.
        {"BeforeTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@before_start"}), 1, 0,
         {"the library broke the record contract on ", "slots -4 to -1, before the start of the record"}},
        {"HostBeforeTheRecord", HOST_PROGRAM, kRecords, {"run", "@before_start", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
         {"the library wrote before the start of the record on 3622 of 3622 calls", "it changed slots -4 to -1"}},
        {"FarBeyondTheGuard", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@far_past_end"}), 1, 0,
         {"the library broke the record contract on ", "slots 300, far past the end of the record"}},
        {"HostFarBeyondTheGuard", HOST_PROGRAM, kRecords, {"run", "@far_past_end", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
         {"the library wrote past the end of the record on 3622 of 3622 calls", "it changed slots 300;"}},
        {"ANameLongerThanItsBuffer", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@long_name"}), 1, 0,
         {"hostile_long_name.so wrote outside the 64-byte buffer of the name of parameter 1 (36 bytes past its end"}},
        {"HostANameLongerThanItsBuffer", HOST_PROGRAM, kNothing, {"names", "@long_name"}, 1, 0,
         {"hostile_long_name.so wrote outside the 64-byte buffer of the name of parameter 1 (past its end)"}},
        // A call that does not return for 10 s is said, while the run waits for it.
        // A call that does not return for 10 s is said, while the run waits for it.
        {"PluginHangs", PREVIEW_PROGRAM, kNothing, {"--rays", "20000", "--threads", "2", "--library", "@hangs"}, 0, 0,
         {"hostile_hangs.so has not returned from a call for 10 s (ray ", "the library scatters as the model"},
         {"HOSTILE_CALLS=100", "HOSTILE_LIBRARY=@lib"}},
        // A plugin whose name query crashes is named.
        // A plugin whose name query crashes is named.
        {"HostNamesCrash", HOST_PROGRAM, kNothing, {"names", "@crash"}, -1, SIGSEGV,
         {"diffuser-host names: the library ", "hostile_crash.so crashed the run (segmentation fault)"}, {"HOSTILE_CALLS=0"}},
        // A library file that is no library: cut short, or a pipe that would never answer.
    };
    // clang-format on
    return cases;
}

}  // namespace untrusted
