/* KeloDV C API: probe, decode and encode 25 Mbit/s DV frames through opaque
 * decoder and encoder handles. Plain C99; the same objects as the C++ API
 * (kelodv/decoder.h, kelodv/encoder.h), with the same status values.
 *
 *   kelodv_decoder* dec = NULL;
 *   if (kelodv_decoder_create(NULL, &dec) != KELODV_OK) ...
 *   kelodv_picture pic;
 *   if (kelodv_picture_wrap(&pic, KELODV_FORMAT_YUY2, KELODV_RANGE_VIDEO, 720, 576, buf,
 *                           size) != KELODV_OK) ...
 *   int status = kelodv_decode(dec, frame, frame_size, &pic, NULL);
 *   kelodv_decoder_destroy(dec);
 *
 * A handle must not be used by two threads at once; separate handles may run
 * in parallel. */
#ifndef KELODV_KELODV_H
#define KELODV_KELODV_H

#include <stddef.h>
#include <stdint.h>

#include "kelodv/export.h"
#include "kelodv/version.h"

#if defined(__GNUC__) || defined(__clang__)
#define KELODV_NODISCARD __attribute__((warn_unused_result))
#else
#define KELODV_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status values (kelodv::Status). */
enum {
  KELODV_OK = 0,
  KELODV_REFUSED = -1,
  KELODV_NO_MEMORY = -2,
  KELODV_NOT_READY = -3,
  KELODV_BAD_APPLICATION_ID = -4,
  KELODV_BAD_ARGUMENT = -5,
  KELODV_BAD_ENCODE_QUALITY = -5,
  KELODV_NULL_POINTER = -6,
  KELODV_BUFFER_TOO_SMALL = -7,
  KELODV_WRONG_SYSTEM = -8,
  KELODV_UNSUPPORTED_FORMAT = -9,
  KELODV_DAMAGED_FRAME = -10,
  KELODV_UNSUPPORTED_RATE = -11,
  KELODV_INTERNAL_ERROR = -12
};

enum { KELODV_SYSTEM_ANY = 0, KELODV_SYSTEM_525 = 1, KELODV_SYSTEM_625 = 2 };
enum { KELODV_RATE_50 = 1, KELODV_RATE_25 = 2 };
enum {
  KELODV_CHROMA_DEFAULT = 0,
  KELODV_CHROMA_411 = 8,
  KELODV_CHROMA_420 = 4,
  KELODV_CHROMA_422 = 2
};
enum { KELODV_ASPECT_4X3 = 0, KELODV_ASPECT_16X9 = 1 };
enum { KELODV_RANGE_VIDEO = 0, KELODV_RANGE_FULL = 1 };
enum { KELODV_QUALITY_CLASSIC = 0, KELODV_QUALITY_FAST = 1, KELODV_QUALITY_BEST = 2 };
/* Picture formats (kelodv::PictureFormat): planar Y, Cb, Cr, or one packed plane. */
enum {
  KELODV_FORMAT_PLANAR411 = 1,
  KELODV_FORMAT_PLANAR420 = 2,
  KELODV_FORMAT_PLANAR422 = 3,
  KELODV_FORMAT_UYVY = 4,
  KELODV_FORMAT_YUY2 = 5,
  KELODV_FORMAT_ARGB = 6,
  KELODV_FORMAT_BGRA = 7,
  KELODV_FORMAT_RGBA = 8,
  KELODV_FORMAT_RGB24 = 9
};

typedef struct kelodv_plane {
  uint8_t* data;
  ptrdiff_t stride; /* bytes from one row to the next, at least a row */
  size_t size;      /* bytes that may be accessed from data */
} kelodv_plane;

typedef struct kelodv_picture {
  int32_t format; /* KELODV_FORMAT_* */
  int32_t range;  /* KELODV_RANGE_* */
  int32_t width;
  int32_t height;
  kelodv_plane planes[3];
} kelodv_picture;

typedef struct kelodv_frame_info {
  int32_t system;
  int32_t rate;
  int32_t chroma;
  int32_t application_id;
  int32_t aspect;
  int32_t width;
  int32_t height;
  int32_t frame_rate_numerator;
  int32_t frame_rate_denominator;
  size_t frame_bytes;
  /* Read only when kelodv_probe is given the whole 25 Mbit/s frame. */
  int32_t has_timecode;
  int32_t timecode_hours, timecode_minutes, timecode_seconds, timecode_frames;
  int32_t timecode_drop_frame;
  int32_t audio_present;
  int32_t audio_sample_rate;
  int32_t audio_bits; /* 16 linear or 12 nonlinear */
  int32_t audio_channels;
  int32_t audio_samples_per_frame;
  int32_t audio_locked;
} kelodv_frame_info;

typedef struct kelodv_decoder kelodv_decoder;
typedef struct kelodv_encoder kelodv_encoder;

/* A short description of a status; never NULL. */
KELODV_API const char* kelodv_status_text(int status);

/* Bytes kelodv_probe reads. */
#define KELODV_PROBE_BYTES 640

/* Describes the frame that starts at bytes (see kelodv::probe).
 * KELODV_OK, KELODV_NULL_POINTER, KELODV_BUFFER_TOO_SMALL, KELODV_DAMAGED_FRAME,
 * KELODV_BAD_APPLICATION_ID (info filled, chroma 0). */
KELODV_API KELODV_NODISCARD int kelodv_probe(const uint8_t* bytes, size_t size,
                                             kelodv_frame_info* info);

/* Bytes of a tightly packed picture; 0 for an unknown format or bad size. */
KELODV_API size_t kelodv_picture_bytes(int32_t format, int32_t width, int32_t height);
/* Describes buffer as a tightly packed picture. KELODV_OK, KELODV_NULL_POINTER,
 * KELODV_UNSUPPORTED_FORMAT, KELODV_BAD_ARGUMENT, KELODV_BUFFER_TOO_SMALL. */
KELODV_API KELODV_NODISCARD int kelodv_picture_wrap(kelodv_picture* picture, int32_t format,
                                                    int32_t range, int32_t width, int32_t height,
                                                    uint8_t* buffer, size_t size);

/* Decoder settings. Call kelodv_decoder_options_init first: it sets
 * struct_size, which lets later versions add fields. */
typedef struct kelodv_decoder_options {
  size_t struct_size;
  int32_t system;  /* KELODV_SYSTEM_ANY, or the only system accepted */
  int32_t conceal; /* nonzero: damaged macroblocks from the previous picture */
} kelodv_decoder_options;
KELODV_API void kelodv_decoder_options_init(kelodv_decoder_options* options);

/* options may be NULL for the defaults. *decoder is NULL on failure.
 * KELODV_OK, KELODV_NULL_POINTER, KELODV_BAD_ARGUMENT, KELODV_NO_MEMORY. */
KELODV_API KELODV_NODISCARD int kelodv_decoder_create(const kelodv_decoder_options* options,
                                                      kelodv_decoder** decoder);
/* NULL is ignored. */
KELODV_API void kelodv_decoder_destroy(kelodv_decoder* decoder);
/* Decodes a frame of size bytes into picture; info may be NULL. The picture
 * is untouched unless KELODV_OK is returned. Statuses: those of
 * kelodv::Decoder::decode (null handle: KELODV_NULL_POINTER). */
KELODV_API KELODV_NODISCARD int kelodv_decode(kelodv_decoder* decoder, const uint8_t* frame,
                                              size_t size, const kelodv_picture* picture,
                                              kelodv_frame_info* info);

/* Macroblocks the last successful decode concealed; 0 for NULL. */
KELODV_API int32_t kelodv_decoder_concealed_macroblocks(const kelodv_decoder* decoder);

typedef struct kelodv_encoder_options {
  size_t struct_size;
  int32_t system;  /* KELODV_SYSTEM_525 or KELODV_SYSTEM_625 (default) */
  int32_t chroma;  /* KELODV_CHROMA_DEFAULT, _411 or _420 (625/50 only) */
  int32_t aspect;  /* KELODV_ASPECT_4X3 or KELODV_ASPECT_16X9 */
  int32_t quality; /* KELODV_QUALITY_*; the default is KELODV_QUALITY_FAST */
} kelodv_encoder_options;
KELODV_API void kelodv_encoder_options_init(kelodv_encoder_options* options);

/* KELODV_OK, KELODV_NULL_POINTER, KELODV_BAD_ARGUMENT,
 * KELODV_BAD_ENCODE_QUALITY, KELODV_NO_MEMORY. */
KELODV_API KELODV_NODISCARD int kelodv_encoder_create(const kelodv_encoder_options* options,
                                                      kelodv_encoder** encoder);
KELODV_API void kelodv_encoder_destroy(kelodv_encoder* encoder);
/* Bytes of one encoded frame; 0 for NULL. */
KELODV_API size_t kelodv_encoder_frame_bytes(const kelodv_encoder* encoder);
/* Encodes picture (720 x 480 or 720 x 576) into frame. Statuses: those of
 * kelodv::Encoder::encode (null handle: KELODV_NULL_POINTER). */
KELODV_API KELODV_NODISCARD int kelodv_encode(kelodv_encoder* encoder,
                                              const kelodv_picture* picture, uint8_t* frame,
                                              size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KELODV_KELODV_H */
