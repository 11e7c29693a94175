// explorer-figures: the explorer's figures at full precision computed with this platform's
// maths (explorer::figureLine), one line per listed pair and incidence, for comparing with
// the page's (the same lines from its WebAssembly module).
//     explorer-figures AZIMUTH INDEX INCIDENCE...
#include <cstdio>
#include <cstdlib>

#include "interface/UserParameters.h"
#include "tools/explorer/ExplorerModel.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: explorer-figures AZIMUTH INDEX INCIDENCE...\n");
        return 2;
    }
    explorer::Geometry g;
    g.plate.beam.azimuth = std::atof(argv[1]);
    g.plate.index = std::atof(argv[2]);
    for (int a = 3; a < argc; ++a)
        diffuser::forEachListedPair([&](const diffuser::AnglesDeg& p) {
            g.plate.diffuser = preview::Diffuser(p), g.plate.beam.incidence = std::atof(argv[a]);
            std::printf("%s\n", explorer::figureLine(g).c_str());
        });
    return 0;
}
