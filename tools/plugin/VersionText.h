// What a tool's --version prints: its name and the project version, and the plugin file it
// loads, opened as it would be for work (so a library that cannot be loaded says why),
// with the version its version resource gives.
#pragma once

#include <string>

namespace diffuser::plugin {

// "diffuser-preview 1.1.0\nlibrary: /path/libEllipticalDiffuser.so\nlibrary version: ...\n";
// the library line says "(cannot load: ...)" when opening it fails; the version line
// gives the file's version resource, or "not known" and why (read even when the file
// cannot be loaded, so an installer can tell which copy it replaces). `alongside` is the
// path of the library built with the program, if it has one.
std::string versionText(const std::string& program, const std::string& libraryPath,
                        const std::string& alongside = {});

// The version of the library file `path` as the tools report it: its version resource
// ("1.1.0"), else, for `builtAlongside` (the library built with the program), the
// program's own project version, else "not known" and why.
std::string libraryVersion(const std::string& path, const std::string& program, bool builtAlongside);

// Why the plugin at `libraryPath` cannot be loaded for work, or "" when it can.
std::string loadFailure(const std::string& libraryPath);

}  // namespace diffuser::plugin
