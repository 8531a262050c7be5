// Whether the reader's byte scans may use SSE2 (every x86-64 has it); a plain loop
// stands in elsewhere.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEPHYRION_SSE2 1
#else
#define ZEPHYRION_SSE2 0
#endif
