/* Marks the declarations that the shared library exports. Everything else in
 * the library is hidden. Usable from C and C++. */
#ifndef KELODV_EXPORT_H
#define KELODV_EXPORT_H

#if defined(_WIN32)
#define KELODV_API
#elif defined(__GNUC__) || defined(__clang__)
#define KELODV_API __attribute__((visibility("default")))
#else
#define KELODV_API
#endif

#endif /* KELODV_EXPORT_H */
