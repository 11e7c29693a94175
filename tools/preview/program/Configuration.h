// What one run of diffuser-preview is asked to do, as the command line leaves it: the
// plugin to load and one of four modes (one diffuser, the catalogue, BSDF files, the pair
// finder), each with only the settings it uses.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/bsdf/PairGrid.h"
#include "tools/preview/bsdf/TableExport.h"
#include "tools/preview/pictures/Picture.h"
#include "tools/preview/tracing/PlateOptics.h"
#include "tools/preview/program/report/CatalogueTable.h"

namespace preview {

// How a far field is traced: rays 0 .. rays-1, each seeded from `seed` and its number.
struct Tracing {
    std::uint64_t rays = 1000000;
    std::uint64_t seed = 1;
    unsigned threads = 1;
};

// One diffuser: the report, and on request the heat map and the profiles.
struct SingleDiffuser {
    Plate plate;  // its diffuser as the catalogue answered for it, once
    Tracing tracing;
    std::string png;                           // the heat map's file; empty for none
    std::string csv;                           // the profiles' file; empty for none
    std::string plot;                          // the profile plot's file; empty for none
    ColourScale scale = ColourScale::kLinear;  // the heat map's
    bool force = false;                        // replace write-protected files (they keep their mode)
    bool trueShape = false;                    // the heat map's degree as long along θx as along θy, whatever the pattern
};

// Every listed pair, each on one beam and substrate: one table.
struct CatalogueTable {
    std::vector<Diffuser> diffusers;  // every listed pair, in catalogue order
    Beam beam;
    double index = 1.5;  // substrate refractive index
    Tracing tracing;
    TableFormat format = TableFormat::kText;
    std::string png;  // the contact sheet's file; empty for none
    ColourScale scale = ColourScale::kLinear;
    bool force = false;
    bool sameScale = false;  // every tile of the contact sheet on one angular scale
};

// The plate's tabulated BTDF as a BSDF file, or one file per listed pair into a folder.
struct BsdfExport {
    // The diffuser asked for, or with allPairs every listed pair (an unlisted pair traces
    // as the fallback); the grid gives the beams.
    std::vector<Diffuser> diffusers;
    double index = 1.5;  // substrate refractive index
    bool allPairs = false;
    std::string path;   // the file, or with allPairs the folder
    PairGridRule grid;  // the grid given, and which angles are each pair's own
    TableRequest table;  // its source (the density or traced rays), rays, noise and budget
    bool force = false;  // replace write-protected files (they keep their mode)
    unsigned threads = 1;  // workers
};

// The listed pairs whose model widths on the beam and substrate are nearest the wanted
// ones.
struct PairFinder {
    std::vector<Diffuser> diffusers;  // every listed pair, in catalogue order
    Beam beam;
    double index = 1.5;     // substrate refractive index
    double wantedX = 10.0;  // wanted FWHM along x and y, degrees
    double wantedY = 10.0;
    unsigned threads = 1;
};

struct Configuration {
    std::string library;               // the plugin's path
    bool libraryFileNameOnly = false;  // outputs name the plugin by its file name, not its folder
    std::variant<SingleDiffuser, CatalogueTable, BsdfExport, PairFinder> mode;
};

}  // namespace preview
