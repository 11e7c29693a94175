// A run's outputs as one set: every one of them takes the place of its old file, or none
// does. Each is claimed as an AtomicFile and written to its temporary file; commit() then
// finishes them all (flushed, closed, made durable; a device or standard output has had
// all of its bytes), takes the folders' locks, looks at every target once more and only
// then renames the temporary files into place (OutputCommit.h), with interrupts held
// (Interrupts.h) while it does. A failure before the renames (a full disk, a broken pipe
// on standard output, a target made write-protected or replaced by a folder meanwhile)
// leaves every old file and no temporary file; so does a rename that fails part-way (an
// immutable file forced), whose set is put back; an interrupt leaves every old file or
// every new one, and a crash during the renames puts the old ones back.
//
// Two runs that commit sets into the same folders at once rename theirs one after the
// other (a lock on each folder, Linux): the set in place is always one run's.
//
// Two outputs that name one file (the same path, `./` before it, a symbolic link to it, a
// hard link) are refused when the second is claimed, before any work: the second would
// silently replace the first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/AtomicFile.h"

namespace diffuser::tools {

class OutputSet {
public:
    // Claims `path` (as AtomicFile does); throws OutputError for a path that cannot be
    // written or that names the same file as an output claimed before.
    AtomicFile& add(const std::string& path, const OutputRules& rules);

    // Finishes every output, then renames every temporary file into place. Throws
    // OutputError if one cannot be finished or put in place; then every old file stands.
    void commit();

private:
    std::vector<std::unique_ptr<AtomicFile>> files_;
    std::vector<std::string> identities_;
};

}  // namespace diffuser::tools
