// The two entry points. UserScatterDefinition runs one scatter call on the host's record
// with a freshly seeded generator; UserParamNames answers the host's name query. Neither
// keeps anything between calls.
#include "interface/EllipticalDiffuser.h"

#include "interface/ScatterCall.h"
#include "interface/UserParameters.h"
#include "model/ScatterRandom.h"

DIFFUSER_ENTRY(std::int32_t) UserScatterDefinition(double* data) noexcept {
    diffuser::scatterRecord<diffuser::ScatterRandom>(data);
    return 0;
}

DIFFUSER_ENTRY(std::int32_t) UserParamNames(char* name) noexcept {
    diffuser::writeParamName(static_cast<signed char>(name[0]), name);
    return 0;
}
