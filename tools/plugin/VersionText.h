// What a tool's --version prints: its name and the project version, and the plugin file it
// loads, opened as it would be for work (so a library that cannot be loaded says why).
#pragma once

#include <string>

namespace diffuser::plugin {

// "diffuser-preview 1.0.0\nlibrary: /path/libEllipticalDiffuser.so\n"; the library line
// says "(cannot load: ...)" when opening it fails.
std::string versionText(const std::string& program, const std::string& libraryPath);

// Why the plugin at `libraryPath` cannot be loaded for work, or "" when it can.
std::string loadFailure(const std::string& libraryPath);

}  // namespace diffuser::plugin
