// The --version text of the tools; see VersionText.h.
#include "tools/plugin/VersionText.h"

#include "DiffuserVersion.h"
#include "tools/plugin/PluginLibrary.h"

namespace diffuser::plugin {

std::string versionText(const std::string& program, const std::string& libraryPath) {
    std::string text = program + " " + diffuser::kVersion + "\nlibrary: " + libraryPath;
    try {
        const PluginLibrary plugin(libraryPath);
    } catch (const PluginError& e) {
        text += std::string(" (cannot load: ") + e.what() + ")";
    }
    return text + "\n";
}

}  // namespace diffuser::plugin
