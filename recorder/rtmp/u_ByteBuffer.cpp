/*
 * Stores and fetches numbers and raw bytes at one moving cursor in a growable block. Reads first
 * pass Need, which checks Limit and raises a flag that stays up; writes pass Put, which grows the
 * block through Reserve and throws std::bad_alloc when it cannot. A message is written, flipped
 * and read, and Clear or Allocate then readies the same block for the next one. Growing may move
 * the block, so a pointer from Current or Data must be taken anew after a write.
 */
#include "u_ByteBuffer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace trv {
namespace {

// Counts whole blocks, rounding up: 513 gives 1024 / 512 = 2 blocks, so 1024, while 512 stays 512
// and 0 stays 0.
size_t RoundUpToBlock(size_t n) {
  return (n + TByteBuffer::kBlock - 1) / TByteBuffer::kBlock * TByteBuffer::kBlock;
}

}  // namespace

TByteBuffer::TByteBuffer() { Allocate(kBlock); }
TByteBuffer::TByteBuffer(int32_t n) { Allocate(n < kBlock ? kBlock : n); }

bool TByteBuffer::Allocate(int32_t n) {
  if (n <= 0) n = 1;
  underflow_ = false;
  if (Capacity() >= n) {
    Clear();
    return true;
  }
  try {
    std::vector<uint8_t> block(RoundUpToBlock(static_cast<size_t>(n)), 0);
    data_.swap(block);
  } catch (const std::bad_alloc&) {
    // The old block goes too, leaving Capacity and Limit at 0: reads then underflow and Current
    // returns null.
    data_.clear();
    data_.shrink_to_fit();
    position_ = limit_ = 0;
    return false;
  }
  Clear();
  return true;
}

// With Position 0 the limit stays, so a second Flip before the first read does not lose the
// readable range.
void TByteBuffer::Flip() {
  if (position_ != 0) {
    limit_ = position_;
    position_ = 0;
  }
}

void TByteBuffer::Clear() {
  position_ = 0;
  limit_ = Capacity();
}

void TByteBuffer::Reset() {
  position_ = 0;
  limit_ = 0;
}

bool TByteBuffer::SetPosition(int32_t p) {
  if (p < 0 || p > limit_) return false;
  position_ = p;
  return true;
}

// A refused read leaves Position alone: with 2 bytes left Get32 gives 0 and Get16 still reads
// both, but the flag stays up.
bool TByteBuffer::Need(int32_t n) {
  if (n < 0 || Remaining() < n) {
    underflow_ = true;
    return false;
  }
  return true;
}

uint8_t TByteBuffer::GetByte() {
  if (!Need(1)) return 0;
  return data_[position_++];
}

uint16_t TByteBuffer::Get16() {
  if (!Need(2)) return 0;
  const uint8_t* p = &data_[position_];
  position_ += 2;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t TByteBuffer::Get24() {
  if (!Need(3)) return 0;
  const uint8_t* p = &data_[position_];
  position_ += 3;
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

uint32_t TByteBuffer::Get32() {
  if (!Need(4)) return 0;
  const uint8_t* p = &data_[position_];
  position_ += 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t TByteBuffer::Get32LE() {
  if (!Need(4)) return 0;
  const uint8_t* p = &data_[position_];
  position_ += 4;
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

double TByteBuffer::GetDouble() {
  if (!Need(8)) return 0;
  uint64_t hi = Get32();
  uint64_t lo = Get32();
  return std::bit_cast<double>(hi << 32 | lo);
}

bool TByteBuffer::GetBytes(void* dst, int32_t n) {
  if (!Need(n)) return false;
  // At the end of a full block there is no element to index, hence the test for n = 0.
  if (n > 0) std::memcpy(dst, &data_[position_], static_cast<size_t>(n));
  position_ += n;
  return true;
}

bool TByteBuffer::Skip(int32_t n) {
  if (!Need(n)) return false;
  position_ += n;
  return true;
}

bool TByteBuffer::Reserve(size_t needed) {
  if (needed <= data_.size()) return true;
  if (needed > static_cast<size_t>(std::numeric_limits<int32_t>::max() - kBlock)) return false;
  // Growing by at least half spares a run of small writes from copying the block each time: a full
  // 1024-byte block asked for 1025 becomes 1536.
  size_t grown = RoundUpToBlock(std::max(needed, data_.size() + data_.size() / 2));
  // Must be taken before the resize changes Capacity: in writing mode Limit follows the new end,
  // in reading mode it keeps marking the end of the data.
  bool writing = limit_ == Capacity();
  try {
    data_.resize(grown, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (writing) limit_ = Capacity();
  return true;
}

uint8_t* TByteBuffer::Put(size_t n) {
  size_t end = static_cast<size_t>(position_) + n;
  if (!Reserve(end)) throw std::bad_alloc();
  if (end > static_cast<size_t>(limit_)) limit_ = static_cast<int32_t>(end);
  uint8_t* p = data_.data() + position_;
  position_ = static_cast<int32_t>(end);
  return p;
}

void TByteBuffer::PutByte(uint8_t v) { *Put(1) = v; }

void TByteBuffer::Put16(uint16_t v) {
  uint8_t* p = Put(2);
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void TByteBuffer::Put24(uint32_t v) {
  uint8_t* p = Put(3);
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}

void TByteBuffer::Put32(uint32_t v) {
  uint8_t* p = Put(4);
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void TByteBuffer::Put32LE(uint32_t v) {
  uint8_t* p = Put(4);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void TByteBuffer::PutDouble(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  Put32(static_cast<uint32_t>(bits >> 32));
  Put32(static_cast<uint32_t>(bits));
}

void TByteBuffer::PutBytes(const void* src, size_t n) {
  // src must lie outside this buffer, as Put may move the block before the copy.
  if (n == 0) return;
  std::memcpy(Put(n), src, n);
}

void TByteBuffer::PutBuffer(TByteBuffer& other) { PutBuffer(other, other.Remaining()); }

void TByteBuffer::PutBuffer(TByteBuffer& other, int32_t n) {
  if (n <= 0) return;
  if (n > other.Remaining()) n = other.Remaining();
  PutBytes(other.Current(), static_cast<size_t>(n));
  other.position_ += n;
}

bool TByteBuffer::Append(const uint8_t* src, int32_t n) {
  if (n <= 0) return true;
  // Reserving here turns a lack of memory into false; the Put inside PutBytes then finds its room
  // and does not throw.
  if (!Reserve(static_cast<size_t>(position_) + static_cast<size_t>(n) + kBlock)) return false;
  PutBytes(src, static_cast<size_t>(n));
  return true;
}

bool TByteBuffer::Grow(int32_t n) {
  if (n <= Capacity()) return true;
  if (n > std::numeric_limits<int32_t>::max() - kBlock) return false;
  const bool writing = limit_ == Capacity();
  try {
    data_.resize(RoundUpToBlock(static_cast<size_t>(n)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (writing) limit_ = Capacity();
  return true;
}

void TByteBuffer::Shrink(int32_t n) {
  const size_t keep = RoundUpToBlock(static_cast<size_t>(n < 1 ? 1 : n));
  if (data_.size() > keep) {
    // A fresh vector is swapped in because resizing down would keep the memory.
    std::vector<uint8_t> block(keep, 0);
    data_.swap(block);
  }
  underflow_ = false;
  Clear();
}

}  // namespace trv
