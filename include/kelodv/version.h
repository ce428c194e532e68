/* Library version: the macros give the version the caller was compiled
 * against, kelodv_version_number() and kelodv_version_string() the one that
 * is running. Usable from C and C++. */
#ifndef KELODV_VERSION_H
#define KELODV_VERSION_H

#include "kelodv/export.h"

#define KELODV_VERSION_MAJOR 0
#define KELODV_VERSION_MINOR 2
#define KELODV_VERSION_PATCH 0
#define KELODV_VERSION_STRING "0.2.0"
/* major * 10000 + minor * 100 + patch */
#define KELODV_VERSION \
  (KELODV_VERSION_MAJOR * 10000 + KELODV_VERSION_MINOR * 100 + KELODV_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* KELODV_VERSION of the library that is loaded. */
KELODV_API int kelodv_version_number(void);
/* KELODV_VERSION_STRING of the library that is loaded; a static string. */
KELODV_API const char* kelodv_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* KELODV_VERSION_H */
