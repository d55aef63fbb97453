#pragma once
// Cutting outgoing RTMP messages into chunks: basic headers, the choice of message header type
// against the previous message on the same chunk stream, extended time stamps.
#include <cstdint>
#include <map>

#include "u_ByteBuffer.h"

namespace trv {

namespace rtmp {
inline constexpr uint32_t kDefaultChunkSize = 128;
inline constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;
// Message type ids.
inline constexpr uint8_t kSetChunkSize = 1, kAbort = 2, kAcknowledgement = 3, kUserControl = 4,
                         kWindowAckSize = 5, kSetPeerBandwidth = 6, kAudio = 8, kVideo = 9,
                         kDataAmf3 = 15, kCommandAmf3 = 17, kData = 18, kCommand = 20,
                         kAggregate = 22;
// User control events.
inline constexpr uint16_t kStreamBegin = 0, kPingRequest = 6, kPingResponse = 7;
// Chunk streams this client sends on.
inline constexpr uint32_t kControlChannel = 2, kCommandChannel = 3, kAudioChannel = 4,
                          kDataChannel = 5, kVideoChannel = 6;
}  // namespace rtmp

struct ChannelHeader {
  uint32_t ChannelId = 0;
  uint32_t Timestamp = 0;  // absolute time stamp of the message, milliseconds (wraps at 2^32)
  uint32_t Length = 0;
  uint32_t Type = 0;
  uint32_t StreamId = 0;
  bool Set = false;
  // What the chunk header carried: its type and, for types 1-3, the time stamp delta.
  int HeaderType = 0;
  uint32_t Delta = 0;
};

class TRTMPUtils {
 public:
  // Chunk stream ids 2-65599; type 0-3.
  static void WriteBasicHeader(TByteBuffer& out, int headerType, uint32_t channelId);
  static int BasicHeaderSize(uint32_t channelId);
};

class TRTMPProtocolEncoder {
 public:
  // The header type (0-3) the next message h on its chunk stream gets.
  int ChooseHeaderType(const ChannelHeader& h) const;
  // Writes header and chunks of one message into out (cleared first) and flips it.
  void Encode(ChannelHeader h, const uint8_t* payload, size_t n, TByteBuffer& out);
  // Chunk size of outgoing messages; only change it right after announcing it to the peer.
  void SetChunkSize(uint32_t size) { chunkSize_ = size < 1 ? 1 : size; }
  uint32_t ChunkSize() const { return chunkSize_; }
  // Bytes Encode writes for an n-byte message at most.
  size_t MaxEncodedSize(size_t n) const;
  void Forget() { lastHeader_.clear(); }

 private:
  std::map<uint32_t, ChannelHeader> lastHeader_;
  uint32_t chunkSize_ = rtmp::kDefaultChunkSize;
};

// A user control message: 16-bit event type and 32-bit event data, flipped and ready to send.
class TPingBuffer : public TByteBuffer {
 public:
  TPingBuffer(uint16_t eventType, uint32_t data);
};

}  // namespace trv
