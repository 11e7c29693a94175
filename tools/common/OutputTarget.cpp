// Classifying an output path and the file steps of writing it: the parts alike on every
// platform. The platforms' own steps are in OutputTargetPosix.cpp and OutputTargetWindows.cpp.
#include "tools/common/OutputTarget.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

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

namespace {

// The files the run reads, by identity, with their paths and what they are ("the library
// /x/lib.so").
struct Input {
    std::string identity, path, what;
};
std::mutex inputsLock;
std::vector<Input> inputFiles;

std::string existingFileIdentity(const std::string& path) {
    OutputTarget file;
    file.path = file.file = path;
    file.kind = TargetKind::kExistingFile;
    const std::string identity = targetIdentity(file);
    return identity.rfind("file ", 0) == 0 ? identity : std::string();
}

void refuseInput(const OutputTarget& target) {
    const std::string identity = targetIdentity(target);
    if (identity.empty()) return;
    const std::lock_guard<std::mutex> hold(inputsLock);
    for (const Input& input : inputFiles) {
        // Still that file at that path: a file removed since could have passed its number on.
        if (input.identity == identity && existingFileIdentity(input.path) == identity)
            fail(target.path, "it is " + input.what + ", which this run reads; name another file");
    }
}

}  // namespace

void noteInput(const std::string& path, const std::string& what) {
    const std::string identity = existingFileIdentity(path);
    if (identity.empty()) return;  // no file there: nothing an output could replace
    const std::lock_guard<std::mutex> hold(inputsLock);
    inputFiles.push_back({identity, path, what + " " + path});
}

OutputTarget classifyTarget(const std::string& path, const OutputRules& rules) {
    if (path.empty()) throw OutputError("cannot write a file without a name");
    if (path != "-") {
        OutputTarget target = classifyPath(path, rules);
        refuseInput(target);
        if (target.throughTemporary()) {
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(target.file), error);
            if (!error) target.place = absolute.u8string();
            // A Windows path in its verbatim form (\\?\C:\..., for paths past 260 letters)
            // is absolute already, and takes no other separator than its own.
            if (target.file.rfind("\\\\?\\", 0) == 0) target.place = target.file;
            holdFolder(target);
        }
        return target;
    }
    if (!rules.standardOutput) fail(path, "this output cannot go to standard output; name a file");
    OutputTarget t;
    t.path = t.file = path;
    t.kind = TargetKind::kDescriptor;
    t.descriptor = 1;
    refuseTerminal(t, rules, 1);
    return t;
}

namespace {

// A name of at most 255 bytes is valid, and a temporary name adds up to 36 to the output's
// (".", ".diffuser-", a process id of up to ten digits, "-" and an attempt, ".old",
// ".partial"): an output name longer than kLongestWholeName is cut, where a UTF-8 letter
// begins, and marked with a hash of the whole name, so two long names that begin alike
// still differ.
constexpr std::size_t kLongestWholeName = 255 - 36;
constexpr const char* kMark = "diffuser-";
constexpr const char* kSuffix = ".partial";
constexpr const char* kOld = ".old";

std::string temporaryStem(const std::string& name) {
    if (name.size() <= kLongestWholeName) return name;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    char mark[10];
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
    std::size_t cut = kLongestWholeName - 9;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    return name.substr(0, cut) + mark;
}

std::string markedName(const std::string& file, unsigned attempt, const char* ending) {
    return folderPart(file) + "." + temporaryStem(namePart(file)) + "." + kMark + std::to_string(processId()) +
           (attempt ? "-" + std::to_string(attempt) : std::string()) + ending + kSuffix;
}

bool digits(const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

void output_parts::removeStaleTemporaries(const std::string& file) noexcept {
    namespace fs = std::filesystem;
    try {
        const std::string prefix = "." + temporaryStem(namePart(file)) + "." + kMark;
        const std::string folder = folderPart(file).empty() ? "." : folderPart(file);
        const std::size_t suffix = std::strlen(kSuffix), old = std::strlen(kOld);
        std::error_code error;
        for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(folder), error)) {
            const std::string name = e.path().filename().u8string();
            if (name.size() <= prefix.size() + suffix || name.rfind(prefix, 0) != 0 ||
                name.compare(name.size() - suffix, suffix, kSuffix) != 0)
                continue;
            // "<id>", "<id>-<attempt>", each with ".old" for an old file set aside.
            std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
            const bool setAside = id.size() > old && id.compare(id.size() - old, old, kOld) == 0;
            if (setAside) id.resize(id.size() - old);
            const std::size_t dash = id.find('-');
            if (!digits(id.substr(0, dash)) || (dash != std::string::npos && !digits(id.substr(dash + 1)))) continue;
            const std::string path = folderPart(file) + name;
            const StaleFile found = setAside ? claimStaleOldFile(path, file) : claimStaleTemporary(path);
            if (found == StaleFile::kLive) continue;
            if (found == StaleFile::kRemoved)
                std::fprintf(stderr, "removed %s: the temporary file of an earlier run that ended before it could finish\n",
                             path.c_str());
            else
                std::fprintf(stderr, "put back %s: an earlier run ended while it replaced the file, which it had set "
                             "aside as %s\n", file.c_str(), path.c_str());
        }
    } catch (...) {
        // A folder that cannot be listed keeps what it holds: the new file is made all the same.
    }
}

std::string temporaryPath(const std::string& file, unsigned attempt) { return markedName(file, attempt, ""); }

std::string backupPath(const std::string& file, unsigned attempt) { return markedName(file, attempt, kOld); }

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
