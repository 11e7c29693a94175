// The moment finished temporary files take the place of their targets, for one output or
// a set (AtomicFile, OutputSet): all of them or none.
//
// Every existing target is first set aside under a name of its own beside it: a second
// (hard) link to the old file, so the file stays at its path throughout; where the file
// system makes no links, the old file is renamed aside. Then each temporary file is
// renamed onto its target. Should any step fail (an immutable or append-only file, a
// folder that took a file's place, a full folder), the targets already replaced get their
// old files back, the new files made get removed, and the failure says so. Only when every
// new file stands are the old ones let go.
//
// The steps are kept in a fixed table that the handlers of Interrupts.h read: a crash or
// an exit() on any thread while the steps run waits for the step under way, puts the old
// files back as above and says "no output was written"; once every file of a set stands,
// the handlers say which outputs were written instead.
#pragma once

#include <string>
#include <vector>

#include "tools/common/OutputTarget.h"

namespace diffuser::tools {

// One output of a set: its target (throughTemporary()) and the finished temporary file
// that takes its place.
struct CommitEntry {
    const OutputTarget* target;
    std::string temporary;
};

// Renames every temporary file onto its target, or none (see above). Throws OutputError
// naming the output that failed, the reason and what stands: "no output was written" when
// every old file is back, or which outputs could not be put back as they were.
void commitOutputs(const std::vector<CommitEntry>& entries);

// For the handlers that end the program (Interrupts.cpp), with nothing but async-signal-
// safe calls: finishes with the set of outputs being committed, if any (its old files put
// back, unless every new one stands already), and returns what stands now, as the end of
// the handler's message: "no output was written", "it wrote a.png, b.csv before" after a
// set was committed, or the outputs whose old files could not be put back.
const char* settleOutputs() noexcept;

// Parks the calling thread for good: for a thread that must not go on while another one
// settles the outputs or ends the program.
[[noreturn]] void stopForever() noexcept;

}  // namespace diffuser::tools
