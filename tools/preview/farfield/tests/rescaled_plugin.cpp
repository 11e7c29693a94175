// The diffuser with its facet slopes scaled by RESCALE (0.0210 / 0.0209: a tilt of 0.0210
// per degree instead of 0.0209), every other step the library's own: a build that is not
// the model, which the verdict must tell apart.
#include "interface/EllipticalDiffuser.h"
#include "interface/ScatterCall.h"
#include "model/ScatterRandom.h"

DIFFUSER_ENTRY(std::int32_t) UserScatterDefinition(double* data) noexcept {
    diffuser::scatterRecordWith<diffuser::ScatterRandom>(
        data, [](const diffuser::FacetLaw& law, diffuser::ScatterRandom& r) {
            const diffuser::AnglePair angles = law.angles();
            return diffuser::FacetLaw({angles.a * RESCALE, angles.b * RESCALE}).sample(r);
        });
    return 0;
}

DIFFUSER_ENTRY(std::int32_t) UserParamNames(char* name) noexcept {
    diffuser::writeParamName(static_cast<signed char>(name[0]), name);
    return 0;
}
