// Timecode, binary group, recording date and time, and the VAUX source
// packs: reading them wherever a recorder put them, and writing them in the
// main areas.
#include <cstdio>
#include <cstring>

#include "frame_aux/aux_layout.h"
#include "kelodv/frame_aux.h"

namespace kelodv {

using namespace frame_aux;

namespace {

constexpr std::uint8_t kNoPackBytes[5] = {kNoPack, kNoPack, kNoPack, kNoPack, kNoPack};

bool decodeTimecode(const std::uint8_t* p, std::int32_t system, Timecode* tc) {
  int f, s, m, h;
  if (!bcdValue(p[1], 2, &f) || !bcdValue(p[2], 3, &s) || !bcdValue(p[3], 3, &m) ||
      !bcdValue(p[4], 2, &h))
    return false;
  Timecode t;
  t.frames = static_cast<std::uint8_t>(f);
  t.seconds = static_cast<std::uint8_t>(s);
  t.minutes = static_cast<std::uint8_t>(m);
  t.hours = static_cast<std::uint8_t>(h);
  // Only 525/60 counts drop-frame; 625/50 recorders may leave the bit set.
  t.dropFrame = system != 2 && (p[1] & 0x40);
  t.colourFrame = p[1] & 0x80;
  if (!timecodeValid(t, system)) return false;
  *tc = t;
  return true;
}

void encodeTimecode(const Timecode& tc, std::uint8_t* p) {
  p[0] = kPackTimecode;
  p[1] = static_cast<std::uint8_t>((tc.colourFrame ? 0x80 : 0) | (tc.dropFrame ? 0x40 : 0) |
                                   bcdByte(tc.frames));
  p[2] = static_cast<std::uint8_t>(0x80 | bcdByte(tc.seconds));
  p[3] = static_cast<std::uint8_t>(0x80 | bcdByte(tc.minutes));
  p[4] = static_cast<std::uint8_t>(0xC0 | bcdByte(tc.hours));
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool dateValid(const RecordingDateTime& w) {
  return w.year >= 1970 && w.year <= 2069 && w.month >= 1 && w.month <= 12 && w.day >= 1 &&
         w.day <= daysInMonth(w.year, w.month);
}
bool timeValid(const RecordingDateTime& w) {
  return w.hour >= 0 && w.hour < 24 && w.minute >= 0 && w.minute < 60 && w.second >= 0 &&
         w.second < 60;
}

bool decodeDate(const std::uint8_t* p, RecordingDateTime* w) {
  RecordingDateTime t;
  int year;
  if (!bcdValue(p[2], 2, &t.day) || !bcdValue(p[3], 1, &t.month) || !bcdValue(p[4], 4, &year))
    return false;
  if ((p[4] >> 4) > 9) return false;
  // Two digits: DV dates from before 1970 cannot exist.
  t.year = year >= 70 ? 1900 + year : 2000 + year;
  if (!dateValid(t)) return false;
  w->hasDate = true;
  w->year = t.year, w->month = t.month, w->day = t.day;
  return true;
}
bool decodeTime(const std::uint8_t* p, RecordingDateTime* w) {
  RecordingDateTime t;
  if (!bcdValue(p[2], 3, &t.second) || !bcdValue(p[3], 3, &t.minute) || !bcdValue(p[4], 2, &t.hour))
    return false;
  if (!timeValid(t)) return false;
  w->hasTime = true;
  w->hour = t.hour, w->minute = t.minute, w->second = t.second;
  return true;
}

void encodeDate(const RecordingDateTime& w, std::uint8_t id, std::uint8_t* p) {
  if (!w.hasDate) {
    std::memcpy(p, kNoPackBytes, 5);
    return;
  }
  p[0] = id;
  p[1] = 0xFF;  // no time zone
  p[2] = static_cast<std::uint8_t>(0xC0 | bcdByte(w.day));
  p[3] = bcdByte(w.month);  // day of week 0, as other writers leave it
  p[4] = bcdByte(w.year % 100);
}
void encodeTime(const RecordingDateTime& w, std::uint8_t id, std::uint8_t* p) {
  if (!w.hasTime) {
    std::memcpy(p, kNoPackBytes, 5);
    return;
  }
  p[0] = id;
  p[1] = 0xFF;  // no frame count
  p[2] = static_cast<std::uint8_t>(0x80 | bcdByte(w.second));
  p[3] = static_cast<std::uint8_t>(0x80 | bcdByte(w.minute));
  p[4] = static_cast<std::uint8_t>(0xC0 | bcdByte(w.hour));
}

// Calls f(pack) for every subcode pack, sequence by sequence.
template <typename F>
void eachSubcodePack(const std::uint8_t* frame, std::int32_t system, F f) {
  for (int s = 0; s < sequencesFor(system); ++s)
    for (int i = 0; i < 2 * kSyncBlocksPerSubcode; ++i) f(frame + subcodePackOffset(s, i));
}
template <typename F>
void eachVauxPack(const std::uint8_t* frame, std::int32_t system, F f) {
  for (int s = 0; s < sequencesFor(system); ++s)
    for (int p = 0; p < 3 * kVauxPacksPerBlock; ++p) f(frame + vauxPackOffset(s, p));
}
template <typename F>
void eachAauxPack(const std::uint8_t* frame, std::int32_t system, F f) {
  for (int s = 0; s < sequencesFor(system); ++s)
    for (int k = 0; k < kAudioBlocks; ++k) f(frame + audioBlockOffset(s, k) + 3);
}

void readRecorded(const std::uint8_t* frame, std::int32_t system, RecordingDateTime* w) {
  auto take = [w](std::uint8_t dateId, std::uint8_t timeId) {
    return [w, dateId, timeId](const std::uint8_t* p) {
      if (!w->hasDate && p[0] == dateId) decodeDate(p, w);
      if (!w->hasTime && p[0] == timeId) decodeTime(p, w);
    };
  };
  eachSubcodePack(frame, system, take(kPackVideoDate, kPackVideoTime));
  eachVauxPack(frame, system, take(kPackVideoDate, kPackVideoTime));
  eachAauxPack(frame, system, take(kPackAudioDate, kPackAudioTime));
}

void readVideo(const std::uint8_t* frame, std::int32_t system, VideoAux* v) {
  // The main-area copy of sequence 0 is the one other readers use; any
  // other copy serves when it is damaged.
  const std::uint8_t* control = frame + vauxPackOffset(0, vauxMainPack(0, 1));
  if (control[0] != kPackVideoControl) control = nullptr;
  const std::uint8_t* source = nullptr;
  eachVauxPack(frame, system, [&](const std::uint8_t* p) {
    if (!control && p[0] == kPackVideoControl) control = p;
    if (!source && p[0] == kPackVideoSource) source = p;
  });
  if (source) v->colour = source[2] & 0x80;
  if (!control) return;
  v->hasSourceControl = true;
  v->aspect = control[2] & 7;
  v->bothFields = control[3] & 0x80;
  v->firstFieldTop = !(control[3] & 0x40);
  v->interlaced = control[3] & 0x10;
}

void writeVideoControl(std::uint8_t* p, const VideoAux& v) {
  p[2] = static_cast<std::uint8_t>((p[2] & ~7) | (v.aspect & 7));
  p[3] = static_cast<std::uint8_t>((p[3] & ~0xD0) | (v.bothFields ? 0x80 : 0) |
                                   (v.firstFieldTop ? 0 : 0x40) | (v.interlaced ? 0x10 : 0));
}

}  // namespace

const char* auxStatusName(AuxStatus status) {
  switch (status) {
    case AuxStatus::kOk:
      return "ok";
    case AuxStatus::kBadFrame:
      return "not a whole 25 Mbit/s frame";
    case AuxStatus::kBadArgument:
      return "argument out of range";
    case AuxStatus::kNoAudio:
      return "no audio in the frame";
  }
  return "unknown status";
}

std::int32_t auxFrameSystem(const std::uint8_t* frame, std::size_t bytes) {
  if (!frame || bytes < frameBytesFor(1)) return 0;
  const std::int32_t system = (frame[3] & 0x80) ? 2 : 1;
  return bytes < frameBytesFor(system) ? 0 : system;
}

int timecodeBase(std::int32_t system) {
  return system == 2 ? 25 : 30;
}

bool timecodeValid(const Timecode& tc, std::int32_t system) {
  if (tc.hours > 23 || tc.minutes > 59 || tc.seconds > 59 || tc.frames >= timecodeBase(system))
    return false;
  if (tc.dropFrame && system == 2) return false;
  return !(tc.dropFrame && tc.seconds == 0 && tc.frames < 2 && tc.minutes % 10 != 0);
}

std::int64_t timecodeToFrames(const Timecode& tc, std::int32_t system) {
  if (!timecodeValid(tc, system)) return -1;
  const int base = timecodeBase(system);
  const std::int64_t minutes = 60 * tc.hours + tc.minutes;
  std::int64_t count = (minutes * 60 + tc.seconds) * base + tc.frames;
  if (tc.dropFrame) count -= 2 * (minutes - minutes / 10);
  return count;
}

Timecode timecodeFromFrames(std::int64_t count, std::int32_t system, bool dropFrame) {
  dropFrame = dropFrame && system != 2;
  const int base = timecodeBase(system);
  const std::int64_t day = std::int64_t{24} * 3600 * base - (dropFrame ? 2 * (1440 - 144) : 0);
  count %= day;
  if (count < 0) count += day;
  if (dropFrame) {
    // 17982 frames per ten minutes: the first minute 1800, the others 1798.
    const std::int64_t tens = count / 17982, rest = count % 17982;
    count += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / 1798) : 0);
  }
  Timecode tc;
  tc.dropFrame = dropFrame;
  tc.frames = static_cast<std::uint8_t>(count % base);
  tc.seconds = static_cast<std::uint8_t>(count / base % 60);
  tc.minutes = static_cast<std::uint8_t>(count / base / 60 % 60);
  tc.hours = static_cast<std::uint8_t>(count / base / 3600 % 24);
  return tc;
}

void formatTimecode(const Timecode& tc, char text[12]) {
  std::snprintf(text, 12, "%02u:%02u:%02u%c%02u", tc.hours % 100u, tc.minutes % 100u,
                tc.seconds % 100u, tc.dropFrame ? ';' : ':', tc.frames % 100u);
}

AuxStatus parseTimecode(const char* text, std::int32_t system, Timecode* tc) {
  if (!text || !tc) return AuxStatus::kBadArgument;
  int v[4] = {};
  char sep[3] = {};
  int i = 0;
  for (int field = 0; field < 4; ++field) {
    if (text[i] < '0' || text[i] > '9' || text[i + 1] < '0' || text[i + 1] > '9')
      return AuxStatus::kBadArgument;
    v[field] = 10 * (text[i] - '0') + (text[i + 1] - '0');
    i += 2;
    if (field < 3) sep[field] = text[i++];
  }
  if (text[i] != 0 || sep[0] != ':' || sep[1] != ':') return AuxStatus::kBadArgument;
  if (sep[2] != ':' && sep[2] != ';' && sep[2] != '.') return AuxStatus::kBadArgument;
  Timecode t;
  t.hours = static_cast<std::uint8_t>(v[0]);
  t.minutes = static_cast<std::uint8_t>(v[1]);
  t.seconds = static_cast<std::uint8_t>(v[2]);
  t.frames = static_cast<std::uint8_t>(v[3]);
  t.dropFrame = sep[2] != ':';
  if (!timecodeValid(t, system)) return AuxStatus::kBadArgument;
  *tc = t;
  return AuxStatus::kOk;
}

std::int64_t recordingSeconds(const RecordingDateTime& w) {
  std::int64_t days = 0;
  if (w.hasDate && dateValid(w)) {
    for (int y = 1970; y < w.year; ++y)
      days += (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
    for (int m = 1; m < w.month; ++m) days += daysInMonth(w.year, m);
    days += w.day - 1;
  }
  const std::int64_t seconds = w.hasTime ? 3600 * w.hour + 60 * w.minute + w.second : 0;
  return days * 86400 + seconds;
}

RecordingDateTime recordingFromSeconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  RecordingDateTime w;
  w.hasDate = w.hasTime = true;
  std::int64_t days = seconds / 86400;
  if (days > 36524) days = 36524;  // the two-digit years end in 2069
  const int rest = static_cast<int>(seconds % 86400);
  w.hour = rest / 3600, w.minute = rest / 60 % 60, w.second = rest % 60;
  w.year = 1970;
  for (;;) {
    const int inYear = (w.year % 4 == 0 && w.year % 100 != 0) || w.year % 400 == 0 ? 366 : 365;
    if (days < inYear) break;
    days -= inYear;
    ++w.year;
  }
  w.month = 1;
  while (days >= daysInMonth(w.year, w.month)) days -= daysInMonth(w.year, w.month++);
  w.day = static_cast<int>(days) + 1;
  return w;
}

AuxStatus parseRecordingDateTime(const char* text, RecordingDateTime* when) {
  if (!text || !when) return AuxStatus::kBadArgument;
  // "YYYY-MM-DD", optionally followed by ' ' or 'T' and "HH:MM:SS".
  auto digits = [text](int at, int count, int* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      if (text[at + i] < '0' || text[at + i] > '9') return false;
      *value = 10 * *value + (text[at + i] - '0');
    }
    return true;
  };
  RecordingDateTime w;
  const std::size_t length = std::strlen(text);
  if ((length != 10 && length != 19) || !digits(0, 4, &w.year) || text[4] != '-' ||
      !digits(5, 2, &w.month) || text[7] != '-' || !digits(8, 2, &w.day))
    return AuxStatus::kBadArgument;
  w.hasDate = true;
  if (length == 19) {
    if ((text[10] != ' ' && text[10] != 'T') || !digits(11, 2, &w.hour) || text[13] != ':' ||
        !digits(14, 2, &w.minute) || text[16] != ':' || !digits(17, 2, &w.second))
      return AuxStatus::kBadArgument;
    w.hasTime = true;
  }
  if (!dateValid(w) || (w.hasTime && !timeValid(w))) return AuxStatus::kBadArgument;
  *when = w;
  return AuxStatus::kOk;
}

void formatRecordingDateTime(const RecordingDateTime& w, char text[20]) {
  auto u = [](int v, unsigned mod) { return static_cast<unsigned>(v) % mod; };
  if (w.hasDate && w.hasTime) {
    std::snprintf(text, 20, "%04u-%02u-%02u %02u:%02u:%02u", u(w.year, 10000), u(w.month, 100),
                  u(w.day, 100), u(w.hour, 100), u(w.minute, 100), u(w.second, 100));
  } else if (w.hasDate) {
    std::snprintf(text, 20, "%04u-%02u-%02u", u(w.year, 10000), u(w.month, 100), u(w.day, 100));
  } else if (w.hasTime) {
    std::snprintf(text, 20, "%02u:%02u:%02u", u(w.hour, 100), u(w.minute, 100), u(w.second, 100));
  } else {
    text[0] = 0;
  }
}

// Letterboxed pictures fill a 4:3 frame; code 7 is reserved but read as
// 16:9 by other players.
bool aspectIsWide(std::uint8_t code) {
  return code == 2 || code == 7;
}

AuxStatus readFrameAux(const std::uint8_t* frame, std::size_t bytes, FrameAux* aux) {
  if (!aux) return AuxStatus::kBadArgument;
  *aux = FrameAux{};
  const std::int32_t system = auxFrameSystem(frame, bytes);
  if (system == 0) return AuxStatus::kBadFrame;
  aux->system = system;

  eachSubcodePack(frame, system, [&](const std::uint8_t* p) {
    if (!aux->hasTimecode && p[0] == kPackTimecode)
      aux->hasTimecode = decodeTimecode(p, system, &aux->timecode);
    if (!aux->hasBinaryGroup && p[0] == kPackBinaryGroup) {
      aux->hasBinaryGroup = true;
      for (int i = 0; i < 4; ++i) {
        aux->binaryGroup.nibbles[2 * i] = p[1 + i] & 0xF;
        aux->binaryGroup.nibbles[2 * i + 1] = p[1 + i] >> 4;
      }
    }
  });
  readRecorded(frame, system, &aux->recorded);
  readVideo(frame, system, &aux->video);

  const std::uint8_t* first = findAudioSource(frame, system, 0);
  const std::uint8_t* second = findAudioSource(frame, system, 1);
  const std::uint8_t* as = first ? first : second;
  if (as) {
    AudioFormat& a = aux->audio;
    static constexpr int kRates[3] = {48000, 44100, 32000};
    a.present = true;
    a.sampleRate = kRates[(as[4] >> 3) & 7];
    a.quantization =
        (as[4] & 7) ? AudioQuantization::k12BitNonlinear : AudioQuantization::k16BitLinear;
    a.channels = (as[4] & 7) ? 4 : 2;
    a.locked = !(as[1] & 0x80);
    a.samplesPerFrame = audioMinSamples(system, a.sampleRate) + (as[1] & 0x3F);
    a.emphasis = !(as[4] & 0x80);
    a.secondPairEmpty = a.channels == 4 && (!second || (second[2] & 0xF) == 0xF);
  }
  return AuxStatus::kOk;
}

AuxStatus writeFrameAux(std::uint8_t* frame, std::size_t bytes, const FrameAuxWrite& what) {
  const std::int32_t system = auxFrameSystem(frame, bytes);
  if (system == 0) return AuxStatus::kBadFrame;
  if (what.writeTimecode && !timecodeValid(what.timecode, system)) return AuxStatus::kBadArgument;
  if (what.writeRecorded && ((what.recorded.hasDate && !dateValid(what.recorded)) ||
                             (what.recorded.hasTime && !timeValid(what.recorded))))
    return AuxStatus::kBadArgument;
  if (what.writeBinaryGroup)
    for (std::uint8_t n : what.binaryGroup.nibbles)
      if (n > 15) return AuxStatus::kBadArgument;
  if (what.writeVideo && what.video.aspect > 7) return AuxStatus::kBadArgument;

  const int sequences = sequencesFor(system);
  for (int s = 0; s < sequences; ++s) {
    const bool firstHalf = s < sequences / 2;
    for (int i = 0; i < 2 * kSyncBlocksPerSubcode; ++i) {
      std::uint8_t* p = frame + subcodePackOffset(s, i);
      const int slot = i % kSyncBlocksPerSubcode;
      if (firstHalf) {
        if (slot == 4 && what.writeBinaryGroup) {
          p[0] = kPackBinaryGroup;
          for (int k = 0; k < 4; ++k)
            p[1 + k] = static_cast<std::uint8_t>(what.binaryGroup.nibbles[2 * k + 1] << 4 |
                                                 what.binaryGroup.nibbles[2 * k]);
        } else if (what.writeTimecode && !(slot == 4 && p[0] == kPackBinaryGroup)) {
          encodeTimecode(what.timecode, p);
        }
      } else if (slot % 3 == 0) {
        if (what.writeTimecode) encodeTimecode(what.timecode, p);
      } else if (what.writeRecorded) {
        if (slot % 3 == 1)
          encodeDate(what.recorded, kPackVideoDate, p);
        else
          encodeTime(what.recorded, kPackVideoTime, p);
      }
    }
    if (what.writeRecorded) {
      encodeDate(what.recorded, kPackVideoDate, frame + vauxPackOffset(s, vauxMainPack(s, 2)));
      encodeTime(what.recorded, kPackVideoTime, frame + vauxPackOffset(s, vauxMainPack(s, 3)));
      encodeDate(what.recorded, kPackAudioDate,
                 frame + audioBlockOffset(s, aauxBlockFor(s, 2)) + 3);
      encodeTime(what.recorded, kPackAudioTime,
                 frame + audioBlockOffset(s, aauxBlockFor(s, 3)) + 3);
    }
  }
  if (what.writeVideo) {
    bool found = false;
    for (int s = 0; s < sequences; ++s) {
      for (int p = 0; p < 3 * kVauxPacksPerBlock; ++p) {
        std::uint8_t* pack = frame + vauxPackOffset(s, p);
        if (pack[0] != kPackVideoControl) continue;
        writeVideoControl(pack, what.video);
        found = true;
      }
    }
    if (!found) {
      // A frame without source packs gets them in every main area.
      for (int s = 0; s < sequences; ++s) {
        std::uint8_t* source = frame + vauxPackOffset(s, vauxMainPack(s, 0));
        const std::uint8_t vs[5] = {kPackVideoSource, 0xFF,
                                    static_cast<std::uint8_t>(what.video.colour ? 0xFF : 0x7F),
                                    static_cast<std::uint8_t>(system == 2 ? 0xE0 : 0xC0), 0xFF};
        const std::uint8_t vsc[5] = {kPackVideoControl, 0x3F, 0xC8, 0xFC, 0xFF};
        std::memcpy(source, vs, 5);
        std::memcpy(source + 5, vsc, 5);
        writeVideoControl(source + 5, what.video);
      }
    }
  }
  return AuxStatus::kOk;
}

}  // namespace kelodv
