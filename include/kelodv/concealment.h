// Decoding damaged recordings: a frame decode that finds and reports the
// macroblocks it cannot trust, repairing those whose damage it can place,
// and a concealment step that replaces the others by the co-located pixels
// of the previous picture.
//
// Typical use, with decodes on worker threads and one ordered consumer:
//   FrameDamage damage{};
//   damage.lostBlocks = lost;  // or nullptr
//   int s = kelodv::decodeFrameWithDamage(workerCodec, frame, picture, format, flags, &damage);
//   ...in frame order:
//   s = kelodv::concealFromPrevious(consumerCodec, damage, previous, picture, format, flags);
//
// Both results are the same at every kernel level and with every segment
// coder. decodeFrame itself is unchanged: it decodes damaged data as it is.
#pragma once

#include <cstdint>

#include "kelodv/codec.h"
#include "kelodv/export.h"
#include "kelodv/pixel_format.h"

namespace kelodv {

// kStatusBadArgument (kelodv/status.h): a null pointer, a codec object that
// did not come from createCodecObject, or a damage record that does not fit
// the codec's system.

inline constexpr int kDamageBlocksPerFrame = 12 * 150;       // DIF blocks of a 625/50 frame
inline constexpr int kDamageMacroblocksPerFrame = 12 * 135;  // macroblocks of a 625/50 frame

// Reasons in FrameDamage::macroblockDamage. A lost or erroneous macroblock
// is concealed: its data is dropped and its pixels come from the previous
// picture. The others are repaired in place.
inline constexpr std::uint8_t kDamageLost = 1;      // its DIF block is marked lost
inline constexpr std::uint8_t kDamageStaError = 2;  // the recorder marked it erroneous
inline constexpr std::uint8_t kDamageConcealed = kDamageLost | kDamageStaError;
// A block's codes cannot be valid (a code past coefficient 63, or no end of
// block): the block keeps what its home area gave before the fault, or only
// its DC when the fault is in that area, since the codes after a damaged bit
// are noise and those before it are sound.
inline constexpr std::uint8_t kDamageInconsistent = 4;
// A block read bits beyond its home area that may not be its own (the
// segment's free bits while something in the segment is damaged, or its
// macroblock's next to an inconsistent block): it keeps its home area's part.
inline constexpr std::uint8_t kDamageSharedBits = 8;
// Not a reason but what to do: concealFromPrevious replaces the macroblock
// (as it does every lost or erroneous one). The decode sets it on those; a
// caller may set it on repaired ones too, to replace them as well (counting
// them in concealedMacroblocks).
inline constexpr std::uint8_t kDamageReplace = 16;

// STA, the high four bits of byte 3 of a video DIF block. 7 (error, not
// concealed) and 15 (error) mark data that cannot be trusted. 2, 4, 6, 10,
// 12 and 14 say the recorder already concealed the macroblock with valid
// picture data; those, 0 (no error) and the reserved codes decode as they are.
constexpr bool staMarksError(unsigned sta) {
  return sta == 7 || sta == 15;
}

struct FrameDamage {  // input and output of a concealing decode
  // In: per DIF block of the frame (sequence * 150 + block), nonzero = lost;
  // may be nullptr. Read only for the frame's own sequences.
  const std::uint8_t* lostBlocks;
  // Out.
  std::int32_t concealedMacroblocks;  // lost or erroneous: replaced by concealFromPrevious
  std::int32_t staBlocks[16];         // video blocks by STA code (lost blocks not counted)
  // Per macroblock (sequence * 135 + segment * 5 + macroblock), reason bits; 0 = intact.
  std::uint8_t macroblockDamage[kDamageMacroblocksPerFrame];
  // Out: the frame's system and chroma format, which place the macroblocks.
  std::int32_t system;
  std::int32_t chroma;
  // Out: damaged but repaired in place (inconsistent or shared bits only).
  std::int32_t repairedMacroblocks;
};

// Decodes like decodeFrame and fills *damage: repairs what it can place, and
// writes the macroblocks to conceal mid grey (pass the picture to
// concealFromPrevious to replace them). Everything but lostBlocks is reset
// first, also on failure.
// Statuses:
//   kStatusOk
//   kStatusBadArgument      codec, frame, destination or damage is null, or
//                           the codec is not one of the library's objects
//   kStatusNotReady         process-wide tables not built, or codec not ready
//   kStatusFiftyMbit        50 Mbit/s frame, a pixel size or scale the decoder
//                           does not know, or row bytes beyond the line step;
//                           nothing is written
//   kStatusBadApplicationId application ID other than 0 and 1; nothing is written
[[nodiscard]] KELODV_API int decodeFrameWithDamage(DVCodecInterface* codec,
                                                   const std::uint8_t* frame,
                                                   std::uint8_t* destination,
                                                   PixelFormatFlags format, std::uint32_t flags,
                                                   FrameDamage* damage);

// Replaces every macroblock of `damage` marked kDamageReplace, kDamageLost
// or kDamageStaError in `destination` by the same pixels of previousPicture (mid grey when it is
// nullptr), for the format, flags, row bytes and field gap the picture was decoded with: the codec
// must have the decoding codec's system, row bytes and field gap. The two pictures may be the same
// buffer. Nothing else is written. Statuses:
//   kStatusOk
//   kStatusBadArgument  codec or destination is null, the codec is not one of
//                       the library's objects, or damage.system / chroma do
//                       not match the codec (a record of a failed decode)
//   kStatusNotReady     process-wide tables not built, or codec not ready
//   kStatusFiftyMbit    a format the decoder refuses (as decodeFrame)
[[nodiscard]] KELODV_API int concealFromPrevious(DVCodecInterface* codec, const FrameDamage& damage,
                                                 const std::uint8_t* previousPicture,
                                                 std::uint8_t* destination, PixelFormatFlags format,
                                                 std::uint32_t flags);

}  // namespace kelodv
