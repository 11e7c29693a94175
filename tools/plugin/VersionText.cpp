// The --version text of the tools; see VersionText.h.
#include "tools/plugin/VersionText.h"

#include "DiffuserVersion.h"
#include "tools/plugin/PluginLibrary.h"

namespace diffuser::plugin {

// Loads the library for real, start-up code included, and closes it again when the try block ends.
// Only a PluginError becomes text; any other exception passes through.
std::string loadFailure(const std::string& libraryPath) {
    try {
        const PluginLibrary plugin(libraryPath);
    } catch (const PluginError& e) {
        return e.what();
    }
    return {};
}

std::string libraryVersion(const std::string& path, const std::string& program, bool builtAlongside) {
    if (const std::optional<std::string> version = fileVersion(path)) return *version;
    if (builtAlongside) return std::string(diffuser::kVersion) + " (built with " + program + ")";
    return "not known (no version resource, and not the library built with " + program + " " + diffuser::kVersion +
           ")";
}

std::string versionText(const std::string& program, const std::string& libraryPath, const std::string& alongside) {
    std::string text = program + " " + diffuser::kVersion + "\nlibrary: ";
    // Starts as the name given, so a failed load still leaves a file whose version can be read.
    std::string file = libraryPath;
    try {
        const PluginLibrary plugin(libraryPath);
        file = plugin.path();  // the file loaded
        text += file + "\n";
    } catch (const PluginError& e) {
        text += libraryPath + " (cannot load: " + e.what() + ")\n";
    }
    // The paths are compared as text, so alongside must be spelled the way PluginLibrary::path()
    // gives it; an empty one never matches.
    return text + "library version: " + libraryVersion(file, program, !alongside.empty() && file == alongside) + "\n";
}

}  // namespace diffuser::plugin
