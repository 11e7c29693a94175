// The pictures' text: the heat map's and the profile plot's titles, the contact sheet's,
// and the widths as the pictures give them.
#pragma once

#include <cstdint>
#include <string>

#include "tools/preview/pictures/Picture.h"
#include "tools/preview/program/report/Report.h"

namespace preview {

// The heat map's and the profile plot's text: title lines (diffuser and widths; substrate,
// beam, rays), the fallback's warning for an unlisted pair, and the run's facts.
PictureText pictureText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                        const Measurement& m);

// The contact sheet's text: what it shows and on which beam (and whether every tile shares
// one scale), and the run's facts.
PictureText catalogueSheetText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                               const Beam& beam, double index, bool sameScale = false);

// A traced width as the pictures give it: "52.1 ± 1.9°" (the digits its error supports),
// "too few rays", "not found", or the pictures' words for no ray traced there.
std::string tracedPictureWidth(const Width& width);

}  // namespace preview
