// The density beside the sampler: what FacetLaw and FacetBtdf sample, evaluated in closed
// form. The attempt density is the facet law's (FacetSlopes, FacetLaw.h), the share of
// attempts the accept rule keeps is FacetAcceptance's (FacetAcceptance.h), and the density
// of the transmitted direction is FacetBtdf::pdf (FacetBtdf.h); this header brings the
// three together for the tools that evaluate the model.
#pragma once

#include "model/FacetAcceptance.h"
#include "model/FacetBtdf.h"
#include "model/FacetLaw.h"
