#pragma once
// A byte buffer with position, limit and capacity and big-endian accessors, the building block of
// every RTMP message. Writing mode: Position is the write cursor and Limit = Capacity. Reading mode
// (after Flip): Position is the read cursor and Limit the end of the written data.
//
// Reads never go past Limit: a short read returns 0 and raises the underflow flag, so parsers of
// bytes from the network can read freely and check once. Writes grow the block when needed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trv {

class TByteBuffer {
 public:
  static constexpr int32_t kBlock = 512;

  TByteBuffer();
  explicit TByteBuffer(int32_t n);

  // Makes room for n bytes (n <= 0 counts as 1), rounded up to a multiple of 512. Keeps the block
  // when it is large enough. Either way the buffer is cleared. False when memory runs out.
  bool Allocate(int32_t n);
  void Flip();   // Limit = Position, Position = 0 (nothing changes when Position is 0)
  void Clear();  // Position 0, Limit = Capacity
  void Reset();  // Position 0, Limit 0

  int32_t Position() const { return position_; }
  int32_t Limit() const { return limit_; }
  int32_t Capacity() const { return static_cast<int32_t>(data_.size()); }
  int32_t Remaining() const { return limit_ - position_; }
  bool SetPosition(int32_t p);
  uint8_t* Current() { return data_.empty() ? nullptr : data_.data() + position_; }
  const uint8_t* Current() const { return data_.empty() ? nullptr : data_.data() + position_; }
  const uint8_t* Data() const { return data_.data(); }
  uint8_t* Data() { return data_.data(); }

  // Reading. Past Limit: 0, Position unchanged, Underflow() true from then on.
  uint8_t GetByte();
  uint16_t Get16();
  uint32_t Get24();
  uint32_t Get32();
  uint32_t Get32LE();
  double GetDouble();
  bool GetBytes(void* dst, int32_t n);
  bool Skip(int32_t n);
  bool Underflow() const { return underflow_; }
  void ClearUnderflow() { underflow_ = false; }

  // Writing at Position; the block grows when the write passes Capacity.
  void PutByte(uint8_t v);
  void Put16(uint16_t v);
  void Put24(uint32_t v);
  void Put32(uint32_t v);
  void Put32LE(uint32_t v);
  void PutDouble(double v);
  void PutBytes(const void* src, size_t n);
  void PutText(std::string_view s) { PutBytes(s.data(), s.size()); }
  // Copies other's remaining bytes (or n of them, at most the remaining ones); both advance.
  void PutBuffer(TByteBuffer& other);
  void PutBuffer(TByteBuffer& other, int32_t n);
  // Appends n bytes from src, growing first; used to collect chunk payloads.
  bool Append(const uint8_t* src, int32_t n);

  // Room for n bytes in all (rounded up to a multiple of 512), keeping what was written and the
  // cursor. Never shrinks. False when memory runs out or n is out of range.
  bool Grow(int32_t n);
  // Gives memory back: a block larger than n bytes (rounded up to 512) is replaced by one of
  // that size, and the buffer is cleared either way.
  void Shrink(int32_t n);

 private:
  bool Reserve(size_t needed);
  bool Need(int32_t n);
  uint8_t* Put(size_t n);

  std::vector<uint8_t> data_;
  int32_t position_ = 0;
  int32_t limit_ = 0;
  bool underflow_ = false;
};

}  // namespace trv
