// The C API: thin wrappers that translate the C records to the C++ objects.
#include "kelodv/kelodv.h"

#include <cstddef>
#include <new>
#include <type_traits>

#include "common/allocation.h"
#include "kelodv/decoder.h"
#include "kelodv/encoder.h"
#include "kelodv/probe.h"

struct kelodv_decoder : kelodv::HookedAllocation {
  kelodv::Decoder decoder;
};
struct kelodv_encoder : kelodv::HookedAllocation {
  kelodv::Encoder encoder;
};

namespace {

using namespace kelodv;

static_assert(KELODV_OK == int{kStatusOk} && KELODV_REFUSED == int{kStatusRefused} &&
              KELODV_NO_MEMORY == int{kStatusNoMemory} &&
              KELODV_NOT_READY == int{kStatusNotReady} &&
              KELODV_BAD_APPLICATION_ID == int{kStatusBadApplicationId} &&
              KELODV_BAD_ARGUMENT == int{kStatusBadArgument} &&
              KELODV_NULL_POINTER == int{kStatusNullPointer} &&
              KELODV_BUFFER_TOO_SMALL == int{kStatusBufferTooSmall} &&
              KELODV_WRONG_SYSTEM == int{kStatusWrongSystem} &&
              KELODV_UNSUPPORTED_FORMAT == int{kStatusUnsupportedFormat} &&
              KELODV_DAMAGED_FRAME == int{kStatusDamagedFrame} &&
              KELODV_UNSUPPORTED_RATE == int{kStatusUnsupportedRate} &&
              KELODV_INTERNAL_ERROR == int{kStatusInternalError});
static_assert(KELODV_PROBE_BYTES == kProbeBytes);
static_assert(KELODV_QUALITY_FAST == static_cast<int>(EncodeQuality::kFast) &&
              KELODV_QUALITY_BEST == static_cast<int>(EncodeQuality::kBest));
static_assert(static_cast<int>(PictureFormat::kRgb24) == KELODV_FORMAT_RGB24 &&
              static_cast<int>(PictureFormat::kPlanar411) == KELODV_FORMAT_PLANAR411);

Picture toPicture(const kelodv_picture& c) {
  Picture p;
  p.format = static_cast<PictureFormat>(c.format);
  p.range = static_cast<Range>(c.range);
  p.width = c.width;
  p.height = c.height;
  for (int i = 0; i < kMaxPlanes; ++i) {
    p.planes[i] = {c.planes[i].data, c.planes[i].stride, c.planes[i].size};
  }
  return p;
}

void toCInfo(const FrameInfo& i, kelodv_frame_info* c) {
  c->system = i.system;
  c->rate = i.rate;
  c->chroma = i.chroma;
  c->application_id = i.applicationId;
  c->aspect = static_cast<std::int32_t>(i.aspect);
  c->width = i.width;
  c->height = i.height;
  c->frame_rate_numerator = i.frameRateNumerator;
  c->frame_rate_denominator = i.frameRateDenominator;
  c->frame_bytes = i.frameBytes;
  c->has_timecode = i.hasTimecode;
  c->timecode_hours = i.timecode.hours;
  c->timecode_minutes = i.timecode.minutes;
  c->timecode_seconds = i.timecode.seconds;
  c->timecode_frames = i.timecode.frames;
  c->timecode_drop_frame = i.timecode.dropFrame;
  c->audio_present = i.audio.present;
  c->audio_sample_rate = i.audio.sampleRate;
  c->audio_bits = i.audio.quantization == AudioQuantization::k12BitNonlinear ? 12 : 16;
  c->audio_channels = i.audio.channels;
  c->audio_samples_per_frame = i.audio.samplesPerFrame;
  c->audio_locked = i.audio.locked;
}

// A caller's options record holds a field only when its struct_size says
// the caller's version of the record reaches that far.
bool holds(std::size_t structSize, std::size_t offset, std::size_t bytes) {
  return structSize >= offset + bytes;
}
#define KELODV_HOLDS(o, field) \
  holds((o).struct_size, offsetof(std::remove_reference_t<decltype(o)>, field), sizeof((o).field))

}  // namespace

extern "C" {

const char* kelodv_status_text(int status) {
  return statusText(status);
}

int kelodv_probe(const uint8_t* bytes, size_t size, kelodv_frame_info* info) {
  if (!info) return KELODV_NULL_POINTER;
  FrameInfo out;
  const Status s = probe(bytes, size, &out);
  if (s == kStatusOk || s == kStatusBadApplicationId) toCInfo(out, info);
  return s;
}

size_t kelodv_picture_bytes(int32_t format, int32_t width, int32_t height) {
  return pictureBytes(static_cast<PictureFormat>(format), width, height);
}

int kelodv_picture_wrap(kelodv_picture* picture, int32_t format, int32_t range, int32_t width,
                        int32_t height, uint8_t* buffer, size_t size) {
  if (!picture) return KELODV_NULL_POINTER;
  Picture p;
  const Status s = wrapPicture(&p, static_cast<PictureFormat>(format), static_cast<Range>(range),
                               width, height, buffer, size);
  if (s != kStatusOk) return s;
  picture->format = format;
  picture->range = range;
  picture->width = width;
  picture->height = height;
  for (int i = 0; i < kMaxPlanes; ++i) {
    picture->planes[i] = {p.planes[i].data, p.planes[i].stride, p.planes[i].size};
  }
  return KELODV_OK;
}

void kelodv_decoder_options_init(kelodv_decoder_options* options) {
  if (!options) return;
  *options = kelodv_decoder_options{};
  options->struct_size = sizeof(kelodv_decoder_options);
}

int kelodv_decoder_create(const kelodv_decoder_options* options, kelodv_decoder** decoder) {
  if (!decoder) return KELODV_NULL_POINTER;
  *decoder = nullptr;
  DecoderOptions o;
  if (options && KELODV_HOLDS(*options, system)) o.system = options->system;
  if (options && KELODV_HOLDS(*options, conceal)) o.conceal = options->conceal != 0;
  kelodv_decoder* handle = new (std::nothrow) kelodv_decoder;
  if (!handle) return KELODV_NO_MEMORY;
  const Status s = Decoder::create(o, &handle->decoder);
  if (s != kStatusOk) {
    delete handle;
    return s;
  }
  *decoder = handle;
  return KELODV_OK;
}

void kelodv_decoder_destroy(kelodv_decoder* decoder) {
  delete decoder;
}

int kelodv_decode(kelodv_decoder* decoder, const uint8_t* frame, size_t size,
                  const kelodv_picture* picture, kelodv_frame_info* info) {
  if (!decoder || !picture) return KELODV_NULL_POINTER;
  FrameInfo out;
  const Status s = decoder->decoder.decode(frame, size, toPicture(*picture), info ? &out : nullptr);
  if (info && out.system != 0) toCInfo(out, info);
  return s;
}

int32_t kelodv_decoder_concealed_macroblocks(const kelodv_decoder* decoder) {
  return decoder ? decoder->decoder.concealedMacroblocks() : 0;
}

void kelodv_encoder_options_init(kelodv_encoder_options* options) {
  if (!options) return;
  const EncoderOptions defaults;
  *options = kelodv_encoder_options{};
  options->struct_size = sizeof(kelodv_encoder_options);
  options->system = defaults.system;
  options->chroma = defaults.chroma;
  options->aspect = static_cast<std::int32_t>(defaults.aspect);
  options->quality = static_cast<std::int32_t>(defaults.quality);
}

int kelodv_encoder_create(const kelodv_encoder_options* options, kelodv_encoder** encoder) {
  if (!encoder) return KELODV_NULL_POINTER;
  *encoder = nullptr;
  EncoderOptions o;
  if (options) {
    if (KELODV_HOLDS(*options, system)) o.system = options->system;
    if (KELODV_HOLDS(*options, chroma)) o.chroma = options->chroma;
    if (KELODV_HOLDS(*options, aspect)) {
      o.aspect = static_cast<Aspect>(options->aspect);
    }
    if (KELODV_HOLDS(*options, quality)) o.quality = static_cast<EncodeQuality>(options->quality);
  }
  kelodv_encoder* handle = new (std::nothrow) kelodv_encoder;
  if (!handle) return KELODV_NO_MEMORY;
  const Status s = Encoder::create(o, &handle->encoder);
  if (s != kStatusOk) {
    delete handle;
    return s;
  }
  *encoder = handle;
  return KELODV_OK;
}

void kelodv_encoder_destroy(kelodv_encoder* encoder) {
  delete encoder;
}

size_t kelodv_encoder_frame_bytes(const kelodv_encoder* encoder) {
  return encoder ? encoder->encoder.frameBytes() : 0;
}

int kelodv_encode(kelodv_encoder* encoder, const kelodv_picture* picture, uint8_t* frame,
                  size_t size) {
  if (!encoder || !picture) return KELODV_NULL_POINTER;
  return encoder->encoder.encode(toPicture(*picture), frame, size);
}

}  // extern "C"
