/* Encodes a grey 625/50 picture and decodes it again through the C API:
 * plain C99, the public headers and the library alone. Also checks that the
 * C API reports misuse. */
#include <kelodv/kelodv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, int status) {
  fprintf(stderr, "kelodv C consumer: %s: %s\n", what, kelodv_status_text(status));
  return 1;
}

int main(void) {
  kelodv_encoder_options options;
  kelodv_encoder* encoder = NULL;
  kelodv_decoder* decoder = NULL;
  kelodv_picture in, out;
  kelodv_frame_info info;
  uint8_t *pixels, *planes, *frame;
  size_t pixelBytes = kelodv_picture_bytes(KELODV_FORMAT_YUY2, 720, 576);
  size_t planeBytes = kelodv_picture_bytes(KELODV_FORMAT_PLANAR420, 720, 576);
  size_t i;
  int status, worst = 0, result = 0;

  if (kelodv_version_number() != KELODV_VERSION) return fail("version", KELODV_INTERNAL_ERROR);
  kelodv_encoder_options_init(&options);
  options.system = KELODV_SYSTEM_625;
  status = kelodv_encoder_create(&options, &encoder);
  if (status != KELODV_OK) return fail("encoder", status);
  status = kelodv_decoder_create(NULL, &decoder);
  if (status != KELODV_OK) return fail("decoder", status);

  pixels = malloc(pixelBytes);
  planes = malloc(planeBytes);
  frame = malloc(kelodv_encoder_frame_bytes(encoder));
  if (!pixels || !planes || !frame) return fail("malloc", KELODV_NO_MEMORY);
  memset(pixels, 128, pixelBytes);
  if ((status = kelodv_picture_wrap(&in, KELODV_FORMAT_YUY2, KELODV_RANGE_VIDEO, 720, 576, pixels,
                                    pixelBytes)) != KELODV_OK ||
      (status = kelodv_picture_wrap(&out, KELODV_FORMAT_PLANAR420, KELODV_RANGE_VIDEO, 720, 576,
                                    planes, planeBytes)) != KELODV_OK) {
    return fail("picture", status);
  }
  status = kelodv_encode(encoder, &in, frame, kelodv_encoder_frame_bytes(encoder));
  if (status != KELODV_OK) return fail("encode", status);
  status = kelodv_probe(frame, KELODV_PROBE_BYTES, &info);
  if (status != KELODV_OK) return fail("probe", status);
  if (info.system != KELODV_SYSTEM_625 || info.chroma != KELODV_CHROMA_420 ||
      info.frame_bytes != 144000) {
    return fail("probe result", KELODV_INTERNAL_ERROR);
  }
  status = kelodv_decode(decoder, frame, info.frame_bytes, &out, NULL);
  if (status != KELODV_OK) return fail("decode", status);
  for (i = 0; i < planeBytes; ++i) {
    int d = abs(planes[i] - 128);
    if (d > worst) worst = d;
  }

  /* Misuse comes back as a status. */
  if (kelodv_decode(NULL, frame, info.frame_bytes, &out, NULL) != KELODV_NULL_POINTER ||
      kelodv_decode(decoder, frame, 1000, &out, NULL) != KELODV_BUFFER_TOO_SMALL ||
      kelodv_encode(encoder, &in, frame, 100) != KELODV_BUFFER_TOO_SMALL ||
      kelodv_probe(NULL, 0, &info) != KELODV_NULL_POINTER) {
    result = fail("misuse", KELODV_INTERNAL_ERROR);
  }

  kelodv_decoder_destroy(decoder);
  kelodv_encoder_destroy(encoder);
  free(pixels);
  free(planes);
  free(frame);
  printf("kelodv %s C consumer: grey 128 came back within %d levels\n", kelodv_version_string(),
         worst);
  return result != 0 ? result : worst <= 2 ? 0 : 5;
}
