// The things diffuser-preview does, each from its own configuration and the loaded
// plugin: one diffuser's report (with its picture and profiles on request), the
// catalogue's table, the BSDF files, and the listed pairs nearest wanted widths (from the
// model's figures alone). Each returns whether the library passed the checks it made (the
// χ² verdict of each diffuser traced; true where none was made), and throws on a failure
// it cannot report as a result (OutputError for a file it cannot write, LibraryFailsCheck
// when the library disagrees with the density a BSDF table would be written from).
#pragma once

#include "tools/preview/program/Configuration.h"
#include "tools/preview/program/ProgressBar.h"
#include "tools/preview/program/report/Report.h"
#include "tools/plugin/PluginLibrary.h"

namespace preview {

// The loaded plugin as the reports and files name it: its path (or, with `fileNameOnly`,
// its file name alone, for outputs passed on to others), its version and its parameters.
LibraryDescription describeLibrary(const diffuser::plugin::PluginLibrary& plugin, bool fileNameOnly);

bool run(const diffuser::plugin::PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const SingleDiffuser& single);
bool run(const diffuser::plugin::PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const CatalogueTable& table);
bool run(const diffuser::plugin::PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const BsdfExport& bsdf);
bool run(const diffuser::plugin::PluginLibrary& plugin, const LibraryDescription& library, ProgressBar& bar,
         const PairFinder& finder);

}  // namespace preview
