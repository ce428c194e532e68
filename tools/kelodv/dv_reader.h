// Reads DIF frames from a raw DV stream block by block. Every 80-byte DIF
// block is placed in its frame by its ID (section, DIF sequence, block
// number, channel), so lost, inserted or duplicated bytes damage only the
// blocks they touch: the reader resynchronises on block IDs, not on a fixed
// frame size. Blocks that never arrive are marked lost, a damaged header
// block is rebuilt from the frame's other header blocks, and the frame's
// system is found from all of its blocks and its neighbours rather than
// from one header byte. Every irregularity is reported as a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"

namespace kelodv::tool {

struct DvFrame {
  std::vector<std::uint8_t> bytes;
  long index = 0;           // position of the frame in the recording
  std::int64_t offset = 0;  // byte offset of the frame's first block in the stream
  std::int32_t system = 0;  // DVSystem
  bool fiftyMbit = false;
  // Per DIF block of the frame (sequence * 150 + block position, sequences
  // counted across both channels), nonzero where the block never arrived.
  std::vector<std::uint8_t> lost;
  int lostBlocks = 0;  // lost video, audio, subcode and VAUX blocks
  // Blocks whose damaged ID was corrected, and header and VAUX blocks
  // rebuilt from the frame's other sequences.
  int repairedBlocks = 0;
  int damagedBlocks = 0;  // arrived with bytes lost or inserted: dropped, so also lost
};

struct DvNote {
  enum Kind {
    kSkippedBytes,
    kLostBlocks,
    kRepairedBlocks,
    kDuplicateBlocks,
    kTruncatedFrame,
    kReadError
  };
  Kind kind;
  long frame;  // frame concerned; kNoFrame before the first or after the last
  std::int64_t bytes;
  std::string message;
};

class DvReader {
 public:
  explicit DvReader(InputFile& input);

  // Before the first next(): why the input is refused when its first bytes
  // are a container's (AVI, QuickTime/MP4, Matroska, MXF), or "". Their DV
  // frames sit between the container's own structures, which would be read
  // as damage in every frame.
  std::string containerRefusal();
  // The next frame, or false at the end of the stream.
  bool next(DvFrame& frame);
  // Notes made since the previous call.
  std::vector<DvNote> takeNotes();

  bool sawFrameStart() const { return started_; }
  std::int64_t skippedBytes() const { return skippedBytes_; }
  long framesSeen() const { return framesSeen_; }

  // Index space of one frame's blocks: two channels of up to 12 sequences.
  static constexpr int kFrameSlots = 2 * 12 * 150;

 private:
  struct Assembly {
    std::vector<std::uint8_t> bytes;  // by slot, channel 0 first; see assemblyAt()
    std::vector<std::uint8_t> have;
    std::int64_t frame = -1;
    std::int64_t start = -1;  // estimated stream offset of block 0
    std::int64_t firstOffset = 0;
    int placed = 0;
    int damaged = 0;
    int repairedIds = 0;
  };

  std::size_t ensure(std::size_t n);
  const std::uint8_t* data() const { return buffer_.data() + position_; }
  void consume(std::size_t n);
  void note(DvNote::Kind kind, long frame, std::int64_t bytes, std::string message);

  // Slot of the block ID at p, or -1 when it is not a valid ID of this stream.
  int slotAt(const std::uint8_t* p) const;
  // The counter of slot `slot` that first follows `after`.
  static std::int64_t counterAfter(std::int64_t after, int slot);
  // Corrects the damaged ID of the block after the current one when the
  // blocks around it leave no doubt; its slot, or -1.
  int repairId(int slot);
  // Whether the stream may continue from `slot` at `next` after damage.
  bool plausibleJump(int slot, int next) const;
  bool findStart();
  // Moves to the next block that continues the current one; false at the end.
  bool advance();
  // Where `count` blocks from `slot` go in the assembly.
  std::uint8_t* assemblyAt(int slot, int count);
  // After advance() moved on within a frame: the in-order blocks that follow.
  void placeRun();
  void place(std::int64_t counter, const std::uint8_t* block, std::int64_t offset, bool damaged,
             bool repaired = false);
  void finishFrame(std::int64_t nextStart);
  void buildFrame(const Assembly& a, std::int64_t nextStart, DvFrame& out);

  InputFile& input_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::int64_t streamOffset_ = 0;  // offset of buffer_[position_]
  bool atEnd_ = false;
  bool started_ = false;
  bool finished_ = false;
  int reservedBits_ = -1;     // the stream's fixed ID bits, learnt from its first blocks
  std::int64_t counter_ = 0;  // of the current block, at position_
  std::int32_t lastSystem_ = 0;
  bool lastFifty_ = false;
  std::vector<std::uint8_t> lastHeader_;  // the previous frame's header block
  long framesSeen_ = 0;
  std::int64_t skippedBytes_ = 0;
  int repairedAhead_ = 0;  // blocks after the current one whose IDs were corrected
  Assembly assembly_;
  std::vector<DvFrame> ready_;
  DvFrame recycled_;  // the caller's previous frame, whose buffers the next one takes
  std::vector<DvNote> notes_;
};

// Opens `path` for `reader`, which was made over `input`: false, with the
// problem reported, when it cannot be opened or is a container, not raw DV.
bool openDvInput(const std::string& path, InputFile& input, DvReader& reader);

}  // namespace kelodv::tool
