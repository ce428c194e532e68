// The non-video content of a 25 Mbit/s DV frame: audio samples and their
// AAUX packs, the VAUX source packs (aspect, field flags), and the subcode
// (timecode, binary group). Recording date and time are carried in all
// three areas.
//
// These functions work on a whole frame as it is stored (120 000 bytes for
// 525/60, 144 000 for 625/50) and sit beside the codec engine: encode the
// picture first, then write the auxiliary data into the finished frame.
//
//   kelodv::FrameAux aux;
//   if (kelodv::readFrameAux(frame, bytes, &aux) == kelodv::AuxStatus::kOk && aux.audio.present)
//     kelodv::readAudio(frame, bytes, aux.audio, samples, capacity, &result);
//
// Nothing here allocates or throws; every function is safe on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelodv/export.h"

namespace kelodv {

enum class [[nodiscard]] AuxStatus : int{
    kOk = 0,
    kBadFrame = -1,     // too short for its header's system, or no header block
    kBadArgument = -2,  // a field out of range, a null pointer, a buffer too small
    kNoAudio = -3,      // the frame carries no usable audio source pack
};
KELODV_API const char* auxStatusName(AuxStatus status);

// System of a frame: the header's 625/50 flag. 1 = 525/60, 2 = 625/50 (the
// engine's DVSystem values), 0 when `bytes` cannot hold the frame.
KELODV_API std::int32_t auxFrameSystem(const std::uint8_t* frame, std::size_t bytes);

// --- timecode ---------------------------------------------------------------

struct Timecode {
  std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool dropFrame = false;    // 525/60 only: labels 00 and 01 skipped each minute but every tenth
  bool colourFrame = false;  // the colour-frame flag of the pack
};

// Frames per second as the timecode counts them (30 for 525/60, 25 for 625/50).
KELODV_API int timecodeBase(std::int32_t system);
// True when every field lies within the system's range (and, for drop-frame,
// the label is not one of the skipped ones).
KELODV_API bool timecodeValid(const Timecode& tc, std::int32_t system);
// Frame count since 00:00:00:00, honouring drop-frame. -1 when invalid.
KELODV_API std::int64_t timecodeToFrames(const Timecode& tc, std::int32_t system);
// The label of frame `count` (wraps at 24 hours).
KELODV_API Timecode timecodeFromFrames(std::int64_t count, std::int32_t system, bool dropFrame);
// "HH:MM:SS:FF" (or "HH:MM:SS;FF" for drop-frame) into `text` (12 bytes).
KELODV_API void formatTimecode(const Timecode& tc, char text[12]);
// Parses the form above; ';' (or '.') before the frames selects drop-frame.
KELODV_API AuxStatus parseTimecode(const char* text, std::int32_t system, Timecode* tc);

// --- recording date and time -------------------------------------------------

struct RecordingDateTime {
  bool hasDate = false;
  int year = 0;  // four digits; the pack stores two (70-99 read as 19xx, 00-69 as 20xx)
  int month = 0, day = 0;
  bool hasTime = false;
  int hour = 0, minute = 0, second = 0;
};
// Seconds since 1970-01-01 00:00:00 of a record with date and time.
KELODV_API std::int64_t recordingSeconds(const RecordingDateTime& when);
// The date and time `seconds` after 1970-01-01 00:00:00 (both fields set).
KELODV_API RecordingDateTime recordingFromSeconds(std::int64_t seconds);
// "YYYY-MM-DD HH:MM:SS" (a T may stand for the space), or "YYYY-MM-DD" alone.
KELODV_API AuxStatus parseRecordingDateTime(const char* text, RecordingDateTime* when);
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD" or "HH:MM:SS" into `text` (20 bytes).
KELODV_API void formatRecordingDateTime(const RecordingDateTime& when, char text[20]);

// --- audio ------------------------------------------------------------------

enum class AudioQuantization : std::uint8_t { k16BitLinear = 0, k12BitNonlinear = 1 };

struct AudioFormat {
  bool present = false;
  int sampleRate = 0;  // 48000, 44100 or 32000
  AudioQuantization quantization = AudioQuantization::k16BitLinear;
  // 2 for 16-bit (left in the first half of the frame, right in the second);
  // 4 for 12-bit (CH1/CH2 in the first half, CH3/CH4 in the second).
  int channels = 0;
  bool locked = false;           // audio clock locked to the video clock
  int samplesPerFrame = 0;       // per channel, in this frame
  bool emphasis = false;         // pre-emphasis on (50/15 us)
  bool secondPairEmpty = false;  // 12-bit: the second half says it holds no information
};

// Per-channel samples a frame may hold: the limits of the source pack's
// count field, within the slots of one half of the frame. 0 for an
// unsupported rate or a 12-bit rate other than 32 kHz.
KELODV_API int audioMinSamples(std::int32_t system, int sampleRate);
KELODV_API int audioMaxSamples(std::int32_t system, int sampleRate);
// Samples for frame `index` of a recording that starts at frame 0. Locked
// audio follows the fixed cycles (525/60 48 kHz: 1600 then four of 1602;
// 525/60 32 kHz: 1066, 1068 x 7, 1066, 1068 x 6); unlocked audio keeps the
// running total at floor(index * rate / frame rate).
KELODV_API int audioSamplesForFrame(std::int32_t system, int sampleRate, bool locked,
                                    std::int64_t index);

struct AudioReadResult {
  int samples = 0;  // per channel
  int channels = 0;
  int errorSamples = 0;  // error codes found (concealed when asked)
  bool concealed = false;
};

// Reads `format.samplesPerFrame` samples per channel (at most the capacity
// of the frame) into `out`, interleaved by channel, as 16-bit values; 12-bit
// codes are expanded. Error codes are concealed by linear interpolation
// between the nearest good samples of the same channel when `conceal` is
// set, and read as 0 otherwise. `capacity` counts int16 values.
KELODV_API AuxStatus readAudio(const std::uint8_t* frame, std::size_t bytes,
                               const AudioFormat& format, std::int16_t* out, std::size_t capacity,
                               AudioReadResult* result, bool conceal = true);

// Writes the audio source and source control packs of every DIF sequence
// and the samples (interleaved, `format.channels` per sample, count
// `format.samplesPerFrame`). -32768 is stored as -32767, since the value
// the 16-bit form would hold is the error code. `samples` may be null for
// silence.
KELODV_API AuxStatus writeAudio(std::uint8_t* frame, std::size_t bytes, const AudioFormat& format,
                                const std::int16_t* samples);

// 12-bit nonlinear coding of a 16-bit sample and back. expand12(0x800), the
// error code, is 0.
KELODV_API std::uint16_t compress12(std::int16_t sample);
KELODV_API std::int16_t expand12(std::uint16_t code);

// --- video auxiliary --------------------------------------------------------

// Display format of the VAUX source control pack. Values are the pack's
// 3-bit code.
enum class AuxAspect : std::uint8_t {
  k4x3 = 0,
  k14x9Letterbox = 1,
  k16x9 = 2,
  k16x9Letterbox = 3,
  // 4..6: other letterbox forms; 7 is read as 16:9 as well.
};

struct VideoAux {
  bool hasSourceControl = false;
  std::uint8_t aspect = 0;     // AuxAspect code 0..7
  bool bothFields = true;      // both fields output in order (FF)
  bool firstFieldTop = false;  // (FS = 0): the top field comes first in time
  bool interlaced = true;      // (IL)
  bool colour = true;          // from the source pack, when present
};
// True when the picture is to be shown 16:9 wide: the full-frame 16:9 code
// (2), and the reserved 7, which players treat alike. Letterboxed pictures
// fill a 4:3 display.
KELODV_API bool aspectIsWide(std::uint8_t code);

// --- the whole frame --------------------------------------------------------

struct BinaryGroup {
  std::uint8_t nibbles[8] = {};  // user bits 1..8, each 0..15
};

struct FrameAux {
  std::int32_t system = 0;
  AudioFormat audio;  // from the first half's source pack (second half when absent)
  VideoAux video;
  bool hasTimecode = false;
  Timecode timecode;
  bool hasBinaryGroup = false;
  BinaryGroup binaryGroup;
  // Subcode copy first, then VAUX, then AAUX (the one tools read).
  RecordingDateTime recorded;
};

// Finds every pack by its ID, wherever it lies, so frames written by any
// recorder read the same. Damaged packs (BCD digits out of range, reserved
// sample rates) are skipped in favour of the next copy.
KELODV_API AuxStatus readFrameAux(const std::uint8_t* frame, std::size_t bytes, FrameAux* aux);

struct FrameAuxWrite {
  bool writeTimecode = false;
  Timecode timecode;
  bool writeBinaryGroup = false;
  BinaryGroup binaryGroup;
  bool writeRecorded = false;  // into the subcode, VAUX and AAUX
  RecordingDateTime recorded;
  bool writeVideo = false;  // rewrites the source control packs' display and field flags
  VideoAux video;
};

// Writes the subcode packs (timecode in every slot of the first half and in
// every third slot of the second, the binary group in slot 4 of the first
// half, recording date and time after the timecode in the second half), the
// VAUX recording date and time after the source packs, and the AAUX ones
// after the source control pack. Parts not asked for keep their bytes.
KELODV_API AuxStatus writeFrameAux(std::uint8_t* frame, std::size_t bytes,
                                   const FrameAuxWrite& what);

}  // namespace kelodv
