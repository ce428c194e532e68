// <immintrin.h> for the AVX-512 files. GCC 12's 512-bit intrinsics start
// from a self-initialised "undefined" vector, which -Wuninitialized reports
// at every use; the warnings stay off for the rest of the file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
