#include "dv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "dv_format.h"
#include "kelodv/codec.h"
#include "report.h"

namespace kelodv::tool {
namespace {

constexpr int kBlock = 80;
constexpr int kSequenceBlocks = 150;
constexpr int kChannelSlots = 12 * kSequenceBlocks;
constexpr std::int64_t kSlots = DvReader::kFrameSlots;
constexpr std::size_t kReadChunk = 1 << 16;
// Blocks this few slots behind the current one are repeats (see plausibleJump).
constexpr int kRepeatWindow = 16;
// Blocks of the sequences a 525/60 frame does not have that make it 625/50.
constexpr int kSystemEvidence = 16;
// Bit errors in an ID that still leave no doubt which block it is, when the
// blocks on both sides are in place.
constexpr int kRepairableIdBits = 3;
// Consecutive blocks with such IDs that are corrected together.
constexpr int kRepairableRun = 4;

std::string plural(std::int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Block position in its sequence from section type and block number, or -1.
constexpr int blockPosition(int section, int number) {
  switch (section) {
    case 0:
      return number == 0 ? 0 : -1;
    case 1:
      return number < 2 ? 1 + number : -1;
    case 2:
      return number < 3 ? 3 + number : -1;
    case 3:
      return number < 9 ? 6 + 16 * number : -1;
    case 4:
      return number < 135 ? 7 + 16 * (number / 15) + number % 15 : -1;
  }
  return -1;
}

// blockPosition by the ID's first byte's section bits (all eight values)
// and its block number byte: the reader looks up every block it reads.
constexpr auto kBlockPositions = [] {
  std::array<std::int16_t, 8 * 256> table{};
  for (int section = 0; section < 8; ++section) {
    for (int number = 0; number < 256; ++number) {
      table[static_cast<std::size_t>(section * 256 + number)] =
          static_cast<std::int16_t>(blockPosition(section, number));
    }
  }
  return table;
}();

// Section type and block number of a position; the inverse of the above.
std::pair<int, int> sectionOf(int position) {
  if (position == 0) return {0, 0};
  if (position < 3) return {1, position - 1};
  if (position < 6) return {2, position - 3};
  if ((position - 6) % 16 == 0) return {3, (position - 6) / 16};
  int k = (position - 7) / 16;
  return {4, 15 * k + (position - 7) % 16};
}

// Blocks that follow each other in a stream: the next slot, the second
// channel after the first, or the next frame after the last sequence of
// either system.
bool isSuccessor(int slot, int next) {
  const bool frameEnd = slot == 10 * kSequenceBlocks - 1 || slot == kChannelSlots - 1 ||
                        slot == kChannelSlots + 10 * kSequenceBlocks - 1 || slot == kSlots - 1;
  if (next == slot + 1 && slot + 1 < kSlots) return true;
  if (frameEnd && next == 0) return true;
  return slot == 10 * kSequenceBlocks - 1 && next == kChannelSlots;
}

// Stream offset of a slot from the start of its frame (channel 1 placed
// after the sequences of `system`).
std::int64_t byteInFrame(int slot, std::int32_t system) {
  const int channel = slot / kChannelSlots, within = slot % kChannelSlots;
  const int sequences = system == kSystem525 ? 10 : 12;
  return (static_cast<std::int64_t>(channel) * sequences * kSequenceBlocks + within) * kBlock;
}

// A lost block's stand-in: its ID, and a payload that reads as nothing: a
// flat mid-grey macroblock (every DCT block a zero DC and an end of block
// in its own area), silent audio, no packs.
// The ID of a slot, with the stream's reserved bits (all ones when unknown).
void writeBlockId(std::uint8_t* id, int slot, int reservedBits) {
  const int channel = slot / kChannelSlots, dseq = slot % kChannelSlots / kSequenceBlocks;
  auto [section, number] = sectionOf(slot % kSequenceBlocks);
  if (reservedBits < 0) reservedBits = 0xF;
  id[0] = static_cast<std::uint8_t>(section << 5 | (reservedBits >> 3) << 4 | 0x0F);
  id[1] = static_cast<std::uint8_t>(dseq << 4 | channel << 3 | (reservedBits & 7));
  id[2] = static_cast<std::uint8_t>(number);
}

void fillLostBlock(std::uint8_t* block, int position, int dseq, int channel, int reservedBits) {
  const int section = sectionOf(position).first;
  writeBlockId(block, channel * kChannelSlots + dseq * kSequenceBlocks + position, reservedBits);
  if (section == 4) {
    std::memset(block + 3, 0xFF, kBlock - 3);
    block[3] = 0;
    for (int area : {4, 18, 32, 46, 60, 70}) {
      block[area] = 0x00;
      block[area + 1] = 0x06;
    }
  } else if (section == 3) {
    std::memset(block + 3, 0xFF, 5);
    std::memset(block + 8, 0, kBlock - 8);
  } else {
    std::memset(block + 3, 0xFF, kBlock - 3);
  }
}

}  // namespace

DvReader::DvReader(InputFile& input) : input_(input) {}

std::string DvReader::containerRefusal() {
  if (streamOffset_ != 0 || ensure(12) < 12) return "";
  const std::uint8_t* p = data();
  auto is = [p](std::size_t at, const char* tag) {
    return std::memcmp(p + at, tag, std::strlen(tag)) == 0;
  };
  const char* kind = nullptr;
  if (is(0, "RIFF")) {
    kind = is(8, "AVI ") ? "an AVI (RIFF) file" : "a RIFF file";
  } else if (is(4, "ftyp") || is(4, "moov") || is(4, "mdat") || is(4, "wide") || is(4, "free") ||
             is(4, "skip") || is(4, "pnot")) {
    kind = "a QuickTime/MP4 file";
  } else if (is(0, "\x1a\x45\xdf\xa3")) {
    kind = "a Matroska/WebM file";
  } else if (is(0, "\x06\x0e\x2b\x34")) {
    kind = "an MXF file";
  }
  if (!kind) return "";
  // The suggested output must not be the input itself.
  const std::string in = input_.name() == "standard input" ? "-" : input_.name();
  std::string out = "OUT.dv";
  if (in != "-") {
    const std::size_t slash = in.find_last_of('/'), dot = in.find_last_of('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? in.substr(0, dot)
                                 : in;
    out = stem + (stem + ".dv" == in ? ".raw.dv" : ".dv");
  }
  return std::string(kind) + ", not raw DV; copy its DV stream out first: ffmpeg -i " + in +
         " -c copy -f dv " + out;
}

std::size_t DvReader::ensure(std::size_t n) {
  std::size_t available = end_ - position_;
  if (available >= n || atEnd_) return available;
  if (position_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + position_, available);
    end_ = available;
    position_ = 0;
  }
  if (buffer_.size() < n + kReadChunk) buffer_.resize(n + kReadChunk);
  while (end_ < n && !atEnd_) {
    std::size_t got = input_.read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += got;
    if (got == 0) atEnd_ = true;
  }
  if (atEnd_ && input_.failed()) {
    note(DvNote::kReadError, kNoFrame, 0, "read error: " + systemError(input_.error()));
  }
  return end_ - position_;
}

void DvReader::consume(std::size_t n) {
  position_ += n;
  streamOffset_ += static_cast<std::int64_t>(n);
}

void DvReader::note(DvNote::Kind kind, long frame, std::int64_t bytes, std::string message) {
  notes_.push_back(DvNote{kind, frame, bytes, std::move(message)});
}

std::vector<DvNote> DvReader::takeNotes() {
  return std::exchange(notes_, {});
}

int DvReader::slotAt(const std::uint8_t* p) const {
  const int dseq = p[1] >> 4, channel = (p[1] >> 3) & 1;
  if (dseq >= 12) return -1;
  // The reserved bits are the same in every block of a stream; checking
  // them keeps zeroed and random data from passing as IDs.
  const int reserved = ((p[0] >> 4) & 1) << 3 | (p[1] & 7);
  if (reservedBits_ >= 0 && reserved != reservedBits_) return -1;
  const int position = kBlockPositions[static_cast<std::size_t>((p[0] >> 5) << 8 | p[2])];
  if (position < 0) return -1;
  return channel * kChannelSlots + dseq * kSequenceBlocks + position;
}

std::int64_t DvReader::counterAfter(std::int64_t after, int slot) {
  const std::int64_t frame = after / kSlots;
  return slot > after % kSlots ? frame * kSlots + slot : (frame + 1) * kSlots + slot;
}

namespace {

// Bits of a block ID that differ from the ID of `slot` (byte 0's low nibble
// is free for the writer and not counted).
int idDistance(const std::uint8_t* block, int slot, int reservedBits, std::uint8_t* id) {
  writeBlockId(id, slot, reservedBits);
  return std::popcount(static_cast<unsigned>((id[0] ^ block[0]) & 0xF0)) +
         std::popcount(static_cast<unsigned>(id[1] ^ block[1])) +
         std::popcount(static_cast<unsigned>(id[2] ^ block[2]));
}

}  // namespace

int DvReader::repairId(int slot) {
  // The next few blocks' IDs are damaged but the blocks after them continue
  // the stream: blocks whose IDs differ from the expected ones in a few bits
  // are those blocks, and only their IDs are corrected. position_ holds the
  // current block and ensure(3 * kBlock + 3) has been called.
  std::uint8_t* next = buffer_.data() + position_ + kBlock;
  for (int run = 1; run <= kRepairableRun; ++run) {
    const std::size_t need = static_cast<std::size_t>(run + 2) * kBlock + 3;
    if (ensure(need) < need) return -1;
    next = buffer_.data() + position_ + kBlock;  // ensure() may move the data
    const int resumed = slotAt(next + run * kBlock), after = slotAt(next + (run + 1) * kBlock);
    if (resumed < 0 || after < 0 || !isSuccessor(resumed, after)) continue;
    // One damaged block may be followed by a channel or frame start; a run
    // of them only within a channel.
    std::array<int, 3> candidates = {slot + 1, 0, kChannelSlots};
    const int choices = run == 1 ? 3 : 1;
    for (int c = 0; c < choices; ++c) {
      const int first = candidates[c];
      if (first >= kSlots || !isSuccessor(slot, first)) continue;
      if (run == 1 ? !isSuccessor(first, resumed) : resumed != first + run) continue;
      if (run > 1 && (first + run - 1) / kChannelSlots != first / kChannelSlots) continue;
      std::uint8_t ids[kRepairableRun][3];
      bool close = true;
      for (int k = 0; k < run && close; ++k) {
        close =
            idDistance(next + k * kBlock, first + k, reservedBits_, ids[k]) <= kRepairableIdBits;
      }
      if (!close) continue;
      for (int k = 0; k < run; ++k) {
        std::uint8_t* block = next + k * kBlock;
        block[0] = static_cast<std::uint8_t>((ids[k][0] & 0xF0) | (block[0] & 0x0F));
        block[1] = ids[k][1];
        block[2] = ids[k][2];
      }
      repairedAhead_ = run;
      return first;
    }
  }
  return -1;
}

bool DvReader::plausibleJump(int slot, int next) const {
  // A block that lies a little behind the current one is a repeat, not the
  // start of the next frame.
  if (next <= slot && slot - next < kRepeatWindow) return false;
  // Outside 50 Mbit/s streams a second-channel block is a damaged ID unless
  // it follows the end of the first channel.
  if (!lastFifty_ && next >= kChannelSlots && slot < kChannelSlots) {
    return next % kChannelSlots < kSequenceBlocks && slot >= 9 * kSequenceBlocks;
  }
  return true;
}

bool DvReader::findStart() {
  // The first three blocks in a row with IDs that follow each other.
  std::int64_t skipped = 0;
  for (;;) {
    std::size_t available = ensure(2 * kBlock + 3);
    if (available < 2 * kBlock + 3) {
      skipped += static_cast<std::int64_t>(available);
      consume(available);
      skippedBytes_ += skipped;
      return false;
    }
    const std::uint8_t* p = data();
    const int a = slotAt(p), b = slotAt(p + kBlock), c = slotAt(p + 2 * kBlock);
    auto reserved = [](const std::uint8_t* q) { return ((q[0] >> 4) & 1) << 3 | (q[1] & 7); };
    if (a >= 0 && b >= 0 && c >= 0 && isSuccessor(a, b) && isSuccessor(b, c) &&
        reserved(p) == reserved(p + kBlock) && reserved(p) == reserved(p + 2 * kBlock)) {
      reservedBits_ = reserved(p);
      counter_ = a;
      started_ = true;
      break;
    }
    consume(1);
    ++skipped;
  }
  if (skipped > 0) {
    skippedBytes_ += skipped;
    note(DvNote::kSkippedBytes, 0, skipped,
         "skipped " + plural(skipped, "byte") + " before the first DIF block");
  }
  return true;
}

bool DvReader::advance() {
  const std::int64_t here = streamOffset_;
  const bool repaired = repairedAhead_ > 0;
  if (repaired) --repairedAhead_;
  std::size_t available = ensure(3 * kBlock + 3);
  const long frame = static_cast<long>(counter_ / kSlots);
  if (available < kBlock) {
    // The stream ends inside this block.
    place(counter_, nullptr, here, true);
    skippedBytes_ += static_cast<std::int64_t>(available);
    consume(available);
    return false;
  }
  if (available < kBlock + 3) {
    place(counter_, data(), here, false, repaired);
    consume(kBlock);
    if (available > kBlock) {
      auto rest = static_cast<std::int64_t>(available - kBlock);
      skippedBytes_ += rest;
      note(DvNote::kSkippedBytes, kNoFrame, rest,
           "skipped " + plural(rest, "byte") + " that are not DV after the last block");
      consume(available - kBlock);
    }
    return false;
  }
  const int slot = static_cast<int>(counter_ % kSlots);
  int following = slotAt(data() + kBlock);
  if (!(following >= 0 && isSuccessor(slot, following)) && available >= 3 * kBlock + 3) {
    if (int corrected = repairId(slot); corrected >= 0) following = corrected;
  }
  if (following >= 0 && isSuccessor(slot, following)) {
    place(counter_, data(), here, false, repaired);
    consume(kBlock);
    counter_ = counterAfter(counter_, following);
    placeRun();
    return true;
  }

  // Resynchronise: the first place after this block's start where block IDs
  // in a row continue the stream.
  std::array<std::uint8_t, kBlock> current;
  std::memcpy(current.data(), data(), kBlock);
  consume(1);
  std::int64_t next = -1;
  bool duplicate = false;
  for (;;) {
    std::size_t have = ensure(3 * kBlock + 3);
    if (have < kBlock) break;
    const std::uint8_t* p = data();
    const int s = slotAt(p);
    if (s >= 0 && plausibleJump(slot, s)) {
      // Three IDs in a row (fewer at the very end), so that a few damaged
      // ID bits do not move the stream elsewhere.
      const int after = have >= kBlock + 3 ? slotAt(p + kBlock) : -1;
      const int third = have >= 2 * kBlock + 3 ? slotAt(p + 2 * kBlock) : -1;
      if (have < kBlock + 3 ||
          (after >= 0 && isSuccessor(s, after) &&
           (have < 2 * kBlock + 3 || (third >= 0 && isSuccessor(after, third))))) {
        next = counterAfter(counter_, s);
        break;
      }
    }
    if (streamOffset_ == here + kBlock && std::memcmp(p, current.data(), kBlock) == 0) {
      duplicate = true;
    }
    consume(1);
  }
  if (next < 0) {
    // Nothing follows but data that is not DV.
    place(counter_, current.data(), here, false, repaired);
    std::int64_t rest =
        streamOffset_ - (here + kBlock) + static_cast<std::int64_t>(end_ - position_);
    consume(end_ - position_);
    if (rest > 0) {
      skippedBytes_ += rest;
      note(DvNote::kSkippedBytes, kNoFrame, rest,
           "skipped " + plural(rest, "byte") + " that are not DV after the last block");
    }
    return false;
  }
  const std::int64_t distance = streamOffset_ - here;
  const bool aligned = distance % kBlock == 0;
  place(counter_, current.data(), here, !aligned, repaired);
  const std::int64_t skipped = aligned ? distance - kBlock : distance;
  if (skipped > 0) {
    skippedBytes_ += skipped;
    if (duplicate && skipped == kBlock) {
      note(DvNote::kDuplicateBlocks, frame, skipped,
           "a repeated DIF block at byte " + std::to_string(here + kBlock) + " dropped");
    } else {
      note(DvNote::kSkippedBytes, frame, skipped,
           "skipped " + plural(skipped, "byte") + " at byte " + std::to_string(here) +
               (aligned ? " (blocks with damaged IDs)"
                        : " (bytes lost or inserted; the block there is lost)") +
               ", resynchronised on the block IDs");
    }
  }
  counter_ = next;
  return true;
}

void DvReader::place(std::int64_t counter, const std::uint8_t* block, std::int64_t offset,
                     bool damaged, bool repaired) {
  const std::int64_t frame = counter / kSlots;
  const int slot = static_cast<int>(counter % kSlots);
  const std::int64_t start = offset - byteInFrame(slot, lastSystem_ ? lastSystem_ : kSystem625);
  if (assembly_.frame != frame) {
    if (assembly_.frame >= 0) finishFrame(start);
    assembly_.frame = frame;
    assembly_.start = start;
    assembly_.firstOffset = offset;
    assembly_.placed = 0;
    assembly_.damaged = 0;
    assembly_.repairedIds = 0;
    assembly_.have.assign(kSlots, 0);
  }
  if (damaged || !block) {
    ++assembly_.damaged;
    return;
  }
  if (assembly_.have[slot]) return;
  if (repaired) ++assembly_.repairedIds;
  std::memcpy(assemblyAt(slot, 1), block, kBlock);
  assembly_.have[slot] = 1;
  ++assembly_.placed;
}

std::uint8_t* DvReader::assemblyAt(int slot, int count) {
  // The buffer is a frame's, as long as its blocks: it grows (zeroed) only
  // for slots beyond them, so a frame does not clear the whole slot space,
  // and a new one to the first channel's slots unless more are needed.
  const std::size_t end = static_cast<std::size_t>(slot + count) * kBlock;
  if (assembly_.bytes.size() < end) {
    const std::size_t channel = std::size_t{kChannelSlots} * kBlock;
    assembly_.bytes.resize(end <= channel ? channel : 2 * channel);
  }
  return assembly_.bytes.data() + static_cast<std::size_t>(slot) * kBlock;
}

void DvReader::placeRun() {
  // Blocks in order, the common case: the current block and those after it
  // in the buffer, while each next ID is the next slot of the frame being
  // assembled, are placed as advance() would place them one by one.
  const std::int64_t frame = counter_ / kSlots;
  if (repairedAhead_ > 0 || assembly_.frame != frame) return;
  const std::size_t available = end_ - position_;
  const std::uint8_t* p = data();
  const int first = static_cast<int>(counter_ % kSlots);
  int count = 0;  // blocks placed; the one after them becomes the current block
  while (static_cast<std::size_t>(count + 1) * kBlock + 3 <= available &&
         slotAt(p + static_cast<std::size_t>(count + 1) * kBlock) == first + count + 1) {
    ++count;
  }
  if (count == 0) return;
  std::uint8_t* have = assembly_.have.data() + first;
  if (std::find(have, have + count, 1) == have + count) {
    std::memcpy(assemblyAt(first, count), p, static_cast<std::size_t>(count) * kBlock);
    std::fill(have, have + count, 1);
    assembly_.placed += count;
  } else {
    for (int k = 0; k < count; ++k) {
      place(counter_ + k, p + static_cast<std::size_t>(k) * kBlock,
            streamOffset_ + static_cast<std::int64_t>(k) * kBlock, false);
    }
  }
  consume(static_cast<std::size_t>(count) * kBlock);
  counter_ += count;
}

void DvReader::finishFrame(std::int64_t nextStart) {
  if (assembly_.frame < 0) return;
  if (assembly_.placed == 0 && nextStart < 0) {
    // A piece of a block after the last frame is no frame.
    note(DvNote::kTruncatedFrame, kNoFrame, 0,
         "truncated: the stream ends inside the first block of a frame");
    assembly_.frame = -1;
    return;
  }
  // Into the buffers of a frame handed back by next(): no allocation and no
  // page faults per frame. The assembly's blocks become the frame's.
  DvFrame out = std::move(recycled_);
  out.bytes.swap(assembly_.bytes);
  buildFrame(assembly_, nextStart, out);
  ready_.push_back(std::move(out));
  framesSeen_ = static_cast<long>(assembly_.frame + 1);
  assembly_.frame = -1;
}

void DvReader::buildFrame(const Assembly& a, std::int64_t nextStart, DvFrame& out) {
  // out.bytes holds the assembled blocks by slot; they are moved to their
  // places in the frame below, which for the first channel and for both of
  // a 625/50 frame are where they stand.
  auto haveAt = [&](int slot) { return a.have[slot] != 0; };
  auto blockAt = [&](int slot) {
    return out.bytes.data() + static_cast<std::size_t>(slot) * kBlock;
  };
  // Counted over runs of the 0/1 flags, which the compiler widens.
  auto haveIn = [&](int from, int to) {
    return static_cast<int>(std::count(a.have.begin() + from, a.have.begin() + to, 1));
  };
  const int secondChannel = haveIn(kChannelSlots, kSlots);
  const int lateSequences = haveIn(10 * kSequenceBlocks, kChannelSlots) +
                            haveIn(kChannelSlots + 10 * kSequenceBlocks, kSlots);
  const bool fifty = secondChannel >= kSystemEvidence;

  // The system: blocks of sequences 10 and 11 settle it; otherwise the
  // header blocks vote, with the frame's length and the previous frame's
  // system to break ties, so one damaged header byte changes nothing.
  std::int32_t system = kSystem625;
  if (lateSequences < kSystemEvidence) {
    int vote = 0;
    for (int d = 0; d < 12; ++d) {
      int slot = d * kSequenceBlocks;
      if (haveAt(slot)) vote += (blockAt(slot)[3] & 0x80) ? 1 : -1;
    }
    if (nextStart >= 0) {
      const std::int64_t length = nextStart - a.start, k = fifty ? 2 : 1;
      if (std::abs(length - 144000 * k) < 2 * kBlock) vote += 6;
      if (std::abs(length - 120000 * k) < 2 * kBlock) vote -= 6;
    }
    if (lastSystem_) vote += lastSystem_ == kSystem625 ? 1 : -1;
    system = vote > 0 ? kSystem625 : kSystem525;
  }
  const int sequencesPerChannel = system == kSystem625 ? 12 : 10;
  const int sequences = sequencesPerChannel * (fifty ? 2 : 1);
  const int blocks = sequences * kSequenceBlocks;
  auto slotOf = [&](int sequence, int position) {
    return (sequence / sequencesPerChannel) * kChannelSlots +
           (sequence % sequencesPerChannel) * kSequenceBlocks + position;
  };

  // The header block most of the frame's sequences carry (bytes 3..7 tell
  // the system, application IDs and what is transmitted).
  std::map<std::array<std::uint8_t, 5>, int> headerVotes;
  int bestHeader = -1, bestVotes = 0;
  for (int q = 0; q < sequences; ++q) {
    int slot = slotOf(q, 0);
    if (!haveAt(slot)) continue;
    std::array<std::uint8_t, 5> key;
    std::memcpy(key.data(), blockAt(slot) + 3, 5);
    int v = ++headerVotes[key];
    if (v > bestVotes) bestVotes = v, bestHeader = slot;
  }
  // Kept aside: moving the blocks may overwrite its slot.
  std::array<std::uint8_t, kBlock> majority;
  if (bestHeader >= 0) std::memcpy(majority.data(), blockAt(bestHeader), kBlock);

  out.lost.assign(blocks, 0);
  out.lostBlocks = 0;
  out.damagedBlocks = a.damaged;
  out.repairedBlocks = a.repairedIds;
  int lostVideo = 0;
  for (int q = 0; q < sequences; ++q) {
    const int dseq = q % sequencesPerChannel, channel = q / sequencesPerChannel;
    // The common case: every block arrived, and already stands in its place.
    const int first = slotOf(q, 0);
    if (first == q * kSequenceBlocks && haveIn(first, first + kSequenceBlocks) == kSequenceBlocks) {
      continue;
    }
    for (int b = 0; b < kSequenceBlocks; ++b) {
      std::uint8_t* dst =
          out.bytes.data() + (static_cast<std::size_t>(q) * kSequenceBlocks + b) * kBlock;
      const int slot = slotOf(q, b);
      if (haveAt(slot)) {
        // Only ever moved to a lower place, which no later block reads.
        if (slot != q * kSequenceBlocks + b) std::memcpy(dst, blockAt(slot), kBlock);
        continue;
      }
      fillLostBlock(dst, b, dseq, channel, reservedBits_);
      out.lost[q * kSequenceBlocks + b] = 1;
      ++out.lostBlocks;
      if (sectionOf(b).first == 4) ++lostVideo;
    }
  }
  out.bytes.resize(static_cast<std::size_t>(blocks) * kBlock);
  auto repair = [&](int q, int b, const std::uint8_t* from) {
    std::uint8_t* dst =
        out.bytes.data() + (static_cast<std::size_t>(q) * kSequenceBlocks + b) * kBlock;
    std::memcpy(dst + 3, from + 3, kBlock - 3);
    if (out.lost[q * kSequenceBlocks + b]) {
      out.lost[q * kSequenceBlocks + b] = 0;
      --out.lostBlocks;
    }
    ++out.repairedBlocks;
  };
  // Lost header blocks, and a first header block the others outvote, take
  // the majority's payload; with no header at all, the previous frame's.
  const std::uint8_t* header = bestHeader >= 0       ? majority.data()
                               : lastHeader_.empty() ? nullptr
                                                     : lastHeader_.data();
  if (header) {
    for (int q = 0; q < sequences; ++q) {
      const std::uint8_t* mine = out.bytes.data() + static_cast<std::size_t>(q) * 12000;
      bool outvoted = false;
      if (q == 0 && !out.lost[0] && bestVotes >= 2 && std::memcmp(mine + 3, header + 3, 5) != 0) {
        std::array<std::uint8_t, 5> key;
        std::memcpy(key.data(), mine + 3, 5);
        outvoted = headerVotes[key] < bestVotes;
      }
      if (out.lost[q * kSequenceBlocks] || outvoted) repair(q, 0, header);
    }
    lastHeader_.assign(header, header + kBlock);
  }
  // The VAUX blocks of the first sequence hold the signal type and aspect
  // the decoder reads; a lost one is taken from another even sequence,
  // where the same packs stand.
  for (int b = 3; b < 6; ++b) {
    if (!out.lost[b]) continue;
    for (int q = 2; q < sequences; q += 2) {
      if (!out.lost[q * kSequenceBlocks + b]) {
        repair(0, b,
               out.bytes.data() + (static_cast<std::size_t>(q) * kSequenceBlocks + b) * kBlock);
        break;
      }
    }
  }

  out.index = static_cast<long>(a.frame);
  out.offset = a.firstOffset;
  out.system = system;
  out.fiftyMbit = fifty;
  lastSystem_ = system;
  lastFifty_ = fifty;

  if (out.repairedBlocks > 0) {
    note(DvNote::kRepairedBlocks, out.index, 0,
         plural(out.repairedBlocks, "DIF block") +
             " repaired (damaged IDs corrected, header and VAUX blocks rebuilt from the frame's "
             "other sequences)");
  }
  if (out.lostBlocks > 0) {
    std::string message = plural(out.lostBlocks, "DIF block") + " of " + std::to_string(blocks) +
                          " lost (" + std::to_string(lostVideo) + " video)";
    const bool truncated = nextStart < 0 && out.lost[blocks - 1];
    if (truncated) message = "truncated: the stream ends inside the frame; " + message;
    note(truncated ? DvNote::kTruncatedFrame : DvNote::kLostBlocks, out.index, 0, message);
  }
}

bool DvReader::next(DvFrame& frame) {
  while (ready_.empty() && !finished_) {
    if (!started_ && !findStart()) {
      finished_ = true;
      break;
    }
    if (!advance()) {
      finishFrame(-1);
      finished_ = true;
    }
  }
  if (ready_.empty()) return false;
  std::swap(frame, ready_.front());
  recycled_ = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return true;
}

bool openDvInput(const std::string& path, InputFile& input, DvReader& reader) {
  std::string error;
  if (!input.open(path, &error)) {
    reportProblem(path, kNoFrame, error);
    return false;
  }
  if (std::string why = reader.containerRefusal(); !why.empty()) {
    reportProblem(input.name(), kNoFrame, why);
    return false;
  }
  return true;
}

}  // namespace kelodv::tool
