// The untrusted runs' cases about outputs and the names they are given: outputs that name one
// file or none, outputs that are inputs, the library named as a file here or by a name with
// line breaks or letters beyond ASCII, a plugin that moves the working or the outputs' folder,
// a set of outputs committed together, and other runs' temporary files beside them.
#include "tools/preview/program/tests/UntrustedCase.h"

namespace untrusted {

const std::vector<Case>& outputsCases() {
    // clang-format off
    static const std::vector<Case> cases = {
        // Two outputs that name one file: the second would silently replace the first.
        {"SamePathTwice", PREVIEW_PROGRAM, kNothing, {"--rays", "2000", "--png", "DIR/same.out", "--csv", "DIR/./same.out"},
         1, 0, {"same.out: it is the same file as"}},
        {"ThroughALink", PREVIEW_PROGRAM,
         [](const fs::path& d) {
             put(d / "a.png", "old", 0644);
             fs::create_symlink("a.png", d / "link");
         },
         {"--rays", "2000", "--png", "DIR/a.png", "--plot", "DIR/link"},
         1,
         0,
         {"the same file as"}},
        {"ThroughAHardLink", PREVIEW_PROGRAM, [](const fs::path& d) {
             put(d / "a.png", "old", 0644);
             fs::create_hard_link(d / "a.png", d / "b.csv");
         },
         {"--rays", "2000", "--png", "DIR/a.png", "--csv", "DIR/b.csv"},
         1,
         0,
         {"the same file as"}},
        // Empty names name no file.
        // Empty names name no file.
        {"EmptyPicture", PREVIEW_PROGRAM, kNothing, {"--png", ""}, 2, 0, {"--png: an empty file name"}},
        {"EmptyBsdf", PREVIEW_PROGRAM, kNothing, {"--bsdf", "", "--angles", "10", "10"}, 2, 0, {"--bsdf: an empty file name"}},
        {"EmptyLibrary", PREVIEW_PROGRAM, kNothing, {"--library", ""}, 2, 0, {"--library"}},
        {"EmptyHostOutput", HOST_PROGRAM, kNothing, {"run", "@lib", "DIR/in.rec", ""}, 2, 0, {"OUT"}},
        {"EmptyCompareInput", RECORDS_PROGRAM, kNothing, {"compare", "", "DIR/a", "DIR/b"}, 2, 0, {"IN"}},
        // Plugins that break the record contract: the trace stops, nothing is written.
        // A bare library name that names a file in the current folder loads that file.
        {"LibraryInThisFolder", PREVIEW_PROGRAM,
         [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "libEllipticalDiffuser.so"); },
         {"--rays", "2000", "--library", "libEllipticalDiffuser.so"}, 0, 0, {"library:         DIR/libEllipticalDiffuser.so"}},
        // Out of memory: said plainly.
        // An output that is an input, by any name: refused before any call.
        {"HostOutputIsItsInput", HOST_PROGRAM, kRecords, {"run", "@lib", "DIR/in.rec", "DIR/in.rec"}, 1, 0,
         {"cannot write DIR/in.rec: it is the record file DIR/in.rec, which this run reads"}},
        {"HostOutputLinksToItsInput", HOST_PROGRAM,
         [](const fs::path& d) {
             generateRecords(d);
             fs::create_symlink("in.rec", d / "out.rec");
         },
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"},
         1,
         0,
         {"cannot write DIR/out.rec: it is the record file DIR/in.rec"}},
        {"HostOutputIsTheLibrary", HOST_PROGRAM, [](const fs::path& d) {
             generateRecords(d);
             fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "lib.so");
         },
         {"run", "./lib.so", "DIR/in.rec", "lib.so"}, 1, 0, {"cannot write lib.so: it is the library DIR/lib.so"}},
        {"PictureIsTheLibrary", PREVIEW_PROGRAM, kLibraryHere, {"--rays", "2000", "--library", "./lib.so", "--png", "lib.so"},
         1, 0, {"cannot write lib.so: it is the library DIR/lib.so, which this run reads"}},
        // A stack overflow in the plugin is handled on the alternate signal stack.
        // A plugin that changes the working folder mid-run: relative outputs land where they
        // were named all the same, and nothing is left behind.
        {"PluginChangesTheWorkingFolder", PREVIEW_PROGRAM, kOldPng,
         {"--rays", "50000", "--png", "a.png", "--csv", "b.csv", "--library", "@chdir"}, 3, 0, {"wrote a.png, b.csv"}, {},
         nullptr, {"a.png", "b.csv"}},
        // A plugin that renames the outputs' folder mid-run (beside the test's folder, which
        // A plugin that renames the outputs' folder mid-run (beside the test's folder, which
        // stays as it was): the outputs follow the folder, and a run that then ends leaves no
        // temporary file in it under its new name either.
        {"PluginRenamesTheOutputsFolder", PREVIEW_PROGRAM, kMoveableFolder,
         {"--rays", "50000", "--png", "DIR-out/a.png", "--csv", "DIR-out/b.csv", "--library", "@renames_folder"}, 3, 0,
         {"wrote DIR-out/a.png, DIR-out/b.csv"}, kMoveTheFolder, nullptr, {}, {},
         movedFolderHolds({"a.png", "b.csv"})},
        {"PluginRenamesTheOutputsFolderAndExits", PREVIEW_PROGRAM, kMoveableFolder,
         {"--rays", "50000", "--png", "DIR-out/a.png", "--csv", "DIR-out/b.csv", "--library", "@renames_folder"}, 1, 0,
         {"hostile_renames_folder.so ended the program (exit) during the run"},
         with(kMoveTheFolder, {"HOSTILE_THEN_EXIT=1"}), nullptr, {}, {}, movedFolderHolds({"a.png"})},
        // Valid names up to 255 bytes, whatever the temporary name adds.
        // Valid names up to 255 bytes, whatever the temporary name adds.
        {"ANameOf254Bytes", PREVIEW_PROGRAM, kNothing, {"--rays", "2000", "--png", "DIR/" + std::string(250, 'n') + ".png"},
         0, 0, {"wrote DIR/nnnn"}, {}, nullptr, {std::string(250, 'n') + ".png"}},
        // A line break in the library's name is escaped in the report and in every file that
        // A line break in the library's name is escaped in the report and in every file that
        // names the library: no header line is broken into a data line.
        {"ALineBreakInTheLibraryName", PREVIEW_PROGRAM,
         [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "li\nb.so"); },
         {"--rays", "20000", "--library", "DIR/li\nb.so", "--csv", "DIR/p.csv"}, 0, 0, {"library:         DIR/li\\x0ab.so"},
         {}, nullptr, {"p.csv"}, {}, [](const fs::path& d) { EXPECT_NE(slurp(d / "p.csv").find("li\\x0ab.so\n"), std::string::npos); }},
        // Letters beyond ASCII in the library's name are kept whole, in UTF-8, in the report,
        // Letters beyond ASCII in the library's name are kept whole, in UTF-8, in the report,
        // the profiles and the picture (an iTXt chunk: tEXt is Latin-1); a byte that is no
        // UTF-8 is escaped as a control character is.
        {"ANonAsciiLibraryName", PREVIEW_PROGRAM,
         [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\xff.so"); },
         {"--rays", "20000", "--library", "DIR/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\xff.so", "--csv", "DIR/p.csv", "--png",
          "DIR/p.png"},
         0, 0, {"library:         DIR/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b"}, {}, nullptr, {"p.csv", "p.png"}, {},
         [](const fs::path& d) {
             const std::string name = d.string() + "/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\\xff.so";
             const std::string csv = slurp(d / "p.csv");
             EXPECT_NE(csv.find("# library: " + name + "\n"), std::string::npos) << csv.substr(0, 300);
             EXPECT_NE(slurp(d / "p.png").find("iTXtlibrary" + std::string(5, '\0') + name), std::string::npos);
         }},
        {"ALineBreakInTheLibraryNameOfABsdfFile", PREVIEW_PROGRAM,
         [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "li\nb.so"); },
         {"--rays", "20000", "--library", "DIR/li\nb.so", "--bsdf", "DIR/q.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0"}, 0, 0, {}, {},
         nullptr, {"q.bsdf"}, {},
         [](const fs::path& d) {
             const std::string text = slurp(d / "q.bsdf");
             EXPECT_NE(text.find("li\\x0ab.so"), std::string::npos);
             EXPECT_EQ(text.find("li\nb.so"), std::string::npos); }},
        // A plugin that prints keeps off an output written to standard output: what it prints
        // A set of outputs is one set: a crash after the commit says the outputs were written
        // (and they are: new); a replaced file keeps no set-user-ID bit; new files take the umask
        // the program started with, whatever the plugin set.
        {"PluginCrashesAfterTheCommit", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@crash_after_commit"}), -1,
         SIGSEGV, {"(segmentation fault); its temporary files are removed, it wrote DIR/a.png, DIR/b.csv before"},
         {"HOSTILE_WATCH=DIR/b.csv"}, nullptr, {}, {}, [](const fs::path& d) {
             EXPECT_NE(slurp(d / "a.png"), "old");
             EXPECT_NE(slurp(d / "b.csv").find("# Software: diffuser-preview"), std::string::npos);
         }, {}, true},
        {"ASetUserIdPictureIsReplacedWithoutIt", PREVIEW_PROGRAM, [](const fs::path& d) { put(d / "a.png", "old", 04755); },
         {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr, {}, {},
         [](const fs::path& d) { EXPECT_EQ(look(d / "a.png").mode, 0755u); }},
        // (The plugin is no diffuser, so it fails the verdict: status 3, its outputs written.)
        {"APluginsUmaskIsNotTheOutputs", PREVIEW_PROGRAM, kNothing,
         {"--rays", "20000", "--csv", "DIR/b.csv", "--library", "@umask"}, 3, 0, {"wrote DIR/b.csv"}, {}, "umask 022", {}, {},
         [](const fs::path& d) { EXPECT_EQ(look(d / "b.csv").mode, 0644u); }},
        // Temporary files are told apart by their lock and mark, never by a process number: a
        // Temporary files are told apart by their lock and mark, never by a process number: a
        // live run's (in another container) and a user's own file are kept.
        {"ALiveRunsTemporaryFileIsKept", PREVIEW_PROGRAM, besideThePicture(".a.png.diffuser-4194999.partial", true),
         {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr,
         {"a.png", ".a.png.diffuser-4194999.partial"}},
        {"AUsersOwnPartialFileIsKept", PREVIEW_PROGRAM, besideThePicture(".a.png.999999.partial", false),
         {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr, {"a.png", ".a.png.999999.partial"}},
        // Record inputs that are a named pipe with no writer yet, or a folder; a library path
    };
    // clang-format on
    return cases;
}

}  // namespace untrusted
