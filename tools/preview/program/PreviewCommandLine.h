// diffuser-preview's command line, read once into the configuration of the mode it asks
// for.
#pragma once

#include <variant>

#include "tools/preview/program/Configuration.h"

namespace preview {

// The configuration the command line asks for; or, after --help or a usage error that
// CLI11 has printed, the program's exit status (0, or 2 for a wrong command line). Throws
// std::runtime_error for a BSDF grid that cannot be tabulated.
std::variant<Configuration, int> parseCommandLine(int argc, char** argv);

}  // namespace preview
