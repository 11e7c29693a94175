// The --version text of the tools; see VersionText.h.
#include "tools/plugin/VersionText.h"

#include "DiffuserVersion.h"
#include "tools/plugin/PluginLibrary.h"

namespace diffuser::plugin {

std::string loadFailure(const std::string& libraryPath) {
    try {
        const PluginLibrary plugin(libraryPath);
    } catch (const PluginError& e) {
        return e.what();
    }
    return {};
}

std::string versionText(const std::string& program, const std::string& libraryPath) {
    std::string text = program + " " + diffuser::kVersion + "\nlibrary: " + libraryPath;
    const std::string failure = loadFailure(libraryPath);
    if (!failure.empty()) text += " (cannot load: " + failure + ")";
    return text + "\n";
}

}  // namespace diffuser::plugin
