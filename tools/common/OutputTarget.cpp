// Classifying an output path and the file steps of writing it: the parts alike on every
// platform. The platforms' own steps are in OutputTargetPosix.cpp and OutputTargetWindows.cpp.
#include "tools/common/OutputTarget.h"

#include <cerrno>
#include <cstring>

#include "tools/common/OutputTargetParts.h"

namespace diffuser::tools {
namespace output_parts {

void fail(const std::string& path, const std::string& reason) {
    throw OutputError("cannot write " + path + ": " + reason);
}

std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparators());
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparators());
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderName(const std::string& path) {
    const std::string folder = folderPart(path);
    return folder.empty() ? std::string(".") : folder;
}

void refuseTerminal(const OutputTarget& t, const OutputRules& rules, int descriptor) {
    if (isTerminal(descriptor) && !rules.binaryContent.empty())
        fail(t.path, "will not put " + rules.binaryContent +
                         " on a terminal; redirect standard output to a file or a pipe, or name a file");
}

}  // namespace output_parts

using namespace output_parts;

std::string OutputTarget::describe() const {
    if (kind == TargetKind::kDescriptor && path == "-") return "standard output";
    if (file != path) return path + " (to " + file + ")";
    return path;
}

OutputTarget classifyTarget(const std::string& path, const OutputRules& rules) {
    if (path.empty()) throw OutputError("cannot write a file without a name");
    if (path != "-") return classifyPath(path, rules);
    if (!rules.standardOutput) fail(path, "this output cannot go to standard output; name a file");
    OutputTarget t;
    t.path = t.file = path;
    t.kind = TargetKind::kDescriptor;
    t.descriptor = 1;
    refuseTerminal(t, rules, 1);
    return t;
}

std::string temporaryPath(const std::string& file, unsigned attempt) {
    return folderPart(file) + "." + namePart(file) + "." + std::to_string(processId()) +
           (attempt ? "-" + std::to_string(attempt) : std::string()) + ".partial";
}

void closeDirect(const OutputTarget& target, std::FILE* stream) {
    std::string reason;
    if (std::fflush(stream) != 0) reason = writeErrorText(errno);
    if (std::fclose(stream) != 0 && reason.empty()) reason = writeErrorText(errno);
    if (!reason.empty()) fail(target.path, reason);
}

void installTemporary(const OutputTarget& target, std::FILE* stream, const std::string& temporary) {
    finishTemporary(target, stream);
    renameTemporary(target, temporary);
}

}  // namespace diffuser::tools
