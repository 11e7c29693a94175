// The outputs of a run committed together; see OutputSet.h.
#include "tools/common/OutputSet.h"

#include <utility>

#include "tools/common/Interrupts.h"
#include "tools/common/OutputCommit.h"
#include "tools/common/OutputTargetParts.h"

namespace diffuser::tools {

AtomicFile& OutputSet::add(const std::string& path, const OutputRules& rules) {
    OutputTarget target = classifyTarget(path, rules);
    const std::string identity = targetIdentity(target);
    for (std::size_t k = 0; k < files_.size(); ++k) {
        if (identity.empty() || identity != identities_[k]) continue;
        throw OutputError("cannot write " + path + ": it is the same file as " + files_[k]->path() +
                          ", which this run writes too; give each output a file of its own");
    }
    files_.push_back(std::make_unique<AtomicFile>(std::move(target), rules));
    identities_.push_back(identity);
    return *files_.back();
}

void OutputSet::commit() {
    for (const std::unique_ptr<AtomicFile>& file : files_) file->finish();
    // Another run committing into the same folders waits, or is waited for: a set in
    // place is always one run's.
    std::vector<const OutputTarget*> targets;
    for (const std::unique_ptr<AtomicFile>& file : files_)
        if (file->target().throughTemporary()) targets.push_back(&file->target());
    const output_parts::FolderLocks locks = output_parts::lockFolders(targets);
    const HeldInterrupts held;
    // Each target looked at again now that no other run can rename into its folder: what
    // happened while this one waited (a file made write-protected, a folder in a file's
    // place) stops the set before any rename.
    std::vector<CommitEntry> entries;
    for (const std::unique_ptr<AtomicFile>& file : files_) {
        file->prepare();
        if (!file->temporary().empty()) entries.push_back({&file->target(), file->temporary()});
    }
    commitOutputs(entries);
    for (const std::unique_ptr<AtomicFile>& file : files_) file->installed();
}

}  // namespace diffuser::tools
