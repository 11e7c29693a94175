// The exit status every tool gives, with one meaning in all of them:
//   0  done (or help or the version printed), and every check made passed;
//   1  the work failed: a file or library could not be read or written, a library broke
//      the record contract, a table could not be made;
//   2  the command line is wrong; the message names what is wrong and where to look;
//   3  the work was done but what it checked failed: the preview's χ² verdict on the
//      library (its outputs written all the same), the library against the density
//      before a BSDF table is written from it, or two runs of records that disagree.
#pragma once

namespace diffuser::tools {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCheckFailed = 3;

}  // namespace diffuser::tools
