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
    const std::string text = program + " " + diffuser::kVersion + "\nlibrary: ";
    try {
        const PluginLibrary plugin(libraryPath);
        return text + plugin.path() + "\n";  // the file loaded
    } catch (const PluginError& e) {
        return text + libraryPath + " (cannot load: " + e.what() + ")\n";
    }
}

}  // namespace diffuser::plugin
