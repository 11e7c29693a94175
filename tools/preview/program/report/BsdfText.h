// The BSDF file's text: its comment lines and file name, and the lines printed once it is
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/program/report/Report.h"

namespace preview {

// What produced a BSDF file and how to read it, as its comment lines; `seed` is the
// run's.
std::vector<std::string> bsdfComments(const LibraryDescription& library, std::uint64_t seed, const BtdfTable& table);

// The file name of a diffuser's BSDF file in a folder of the whole catalogue.
std::string bsdfFileName(const Plate& plate);

// The line printed once a BSDF file is written: where, how many angles of incidence, the
// TIS at the first and the worst noise.
std::string bsdfSummary(const std::string& label, const std::string& path, const BtdfTable& table);

// The warning for a traced table noisier than 5 % where the BTDF is above a tenth of its
// peak, or nothing; `fixedRays` when the run traced a given number of rays (--bsdf-rays).
std::optional<std::string> bsdfNoiseWarning(const std::string& label, const BtdfTable& table, bool fixedRays);

// A table from the density whose stated errors pass what a table may be off by here: a
// reader blending two neighbouring blocks misplacing more than kUsableMisplaced of the
// power, a reader's value between rows missing the density by more than kUsableMisplaced
// of it, or a reader's integral of a block more than kUsableIntegral off its TIS. Such a
// table says so in its first lines and sends its user to the DLL (or, for an elongated
// pair, to a table of the one plane of incidence its user needs).
constexpr double kUsableMisplaced = 0.10;
constexpr double kUsableIntegral = 0.05;
// Why a table passes them (empty: it does not).
std::vector<std::string> bsdfUnfitReasons(const BtdfTable& table);
// The warning printed for such a table, or nothing.
std::optional<std::string> bsdfUnfitWarning(const std::string& label, const BtdfTable& table);

}  // namespace preview
