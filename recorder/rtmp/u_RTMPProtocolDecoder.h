#pragma once
// Reassembling incoming RTMP chunks into messages and dispatching them by type. The peer is
// untrusted: message sizes, chunk sizes and the number of chunk streams are bounded, and a
// violation ends decoding for good (Decode returns false) since the stream cannot be re-synced.
#include <cstdint>
#include <functional>
#include <map>

#include "u_ByteBuffer.h"
#include "u_RTMPProtocolEncoder.h"

namespace trv {

struct TRTMPMessage {
  uint32_t ChannelId = 0;
  uint32_t Timestamp = 0;
  uint32_t Type = 0;
  uint32_t StreamId = 0;
  TByteBuffer* Payload = nullptr;  // flipped; Position at the first byte
};

// The incoming state of one chunk stream: its last header and the message being collected.
struct TIncomingChannel {
  ChannelHeader Header;
  uint32_t TimestampField = 0;  // the 24-bit field as sent, which tells whether type-3 chunks carry an extended one
  TByteBuffer Assembly{0};
};

class TRTMPProtocolDecoder {
 public:
  // A publisher receives only commands, status and control messages; nothing needs more.
  static constexpr uint32_t kMaxMessageLength = 1 << 20;
  static constexpr size_t kMaxChannels = 64;
  static constexpr uint32_t kMaxChunkSize = 0xFFFFFF;

  // Called with every complete message other than set chunk size and user control.
  using MessageHandler = std::function<void(const TRTMPMessage&)>;
  // Sends one message (chunk stream, type, stream id, payload); used for ping responses.
  using Sender = std::function<void(uint32_t channel, uint8_t type, uint32_t streamId, TByteBuffer& payload)>;

  TRTMPProtocolDecoder(MessageHandler onMessage, Sender send);

  // Parses every complete chunk; keeps the rest in Leftover. False on a protocol violation.
  bool Decode(const uint8_t* data, size_t n);
  uint32_t ChunkSize() const { return chunkSize_; }
  size_t LeftoverBytes() const { return static_cast<size_t>(Leftover.Remaining()); }
  size_t BufferedBytes() const;

 private:
  bool ParseChunks(TByteBuffer& in);
  bool Dispatch(TIncomingChannel& ch);

  MessageHandler onMessage_;
  Sender send_;
  uint32_t chunkSize_ = rtmp::kDefaultChunkSize;
  std::map<uint32_t, TIncomingChannel> channels_;
  TByteBuffer Leftover{0};
  TByteBuffer work_{0};
  uint32_t lastChannel_ = 0;
  bool broken_ = false;
};

}  // namespace trv
