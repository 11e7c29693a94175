// A library that is not the diffuser: it exports only what DUMMY_EXPORTS_SCATTER asks
// for, so the preview tool's check for missing entry points can be tried on it.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int DummyPluginVersion() { return 1; }

#if defined(DUMMY_EXPORTS_SCATTER)
extern "C" __attribute__((visibility("default"))) std::int32_t UserScatterDefinition(double*) { return 0; }
#endif
