#pragma once
// What the engine library exports: the engine is built with hidden symbols, and only the
// classes and functions marked TAMBLET_ENGINE_API are visible to the face libraries, the tools
// and the benchmarks. Exception types thrown across the library's edge must be marked too, so
// that callers catch them by type.
#define TAMBLET_ENGINE_API __attribute__((visibility("default")))
