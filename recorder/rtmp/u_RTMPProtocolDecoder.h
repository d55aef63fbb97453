#pragma once
// Reassembling incoming RTMP chunks into messages and dispatching them by type. The peer is
// untrusted: message sizes, chunk sizes and the number of chunk streams are bounded, and a
// violation ends decoding for good (Decode returns false) since the stream cannot be re-synced.
//
// Decoding is linear in the bytes received, however they are cut: every payload byte is copied
// once, straight into its chunk stream's assembly buffer, and only an unfinished chunk header
// (at most kMaxChunkHeader bytes) waits in Leftover for the next receive.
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
  // Bytes of all messages being collected may not exceed this together.
  static constexpr uint64_t kMaxPendingBytes = 4u << 20;
  // Basic header (3) + type-0 message header (11) + extended time stamp (4).
  static constexpr size_t kMaxChunkHeader = 18;
  // An assembly buffer keeps at most this much room between messages; a larger message's room
  // is given back once it has been dispatched.
  static constexpr int32_t kIdleAssemblyBytes = 4096;
  // Memory the decoder holds for messages and headers, whatever a server sends: the pending
  // messages, plus each chunk stream's idle room and one block of rounding, plus Leftover.
  static constexpr uint64_t kMaxRetainedBytes =
      kMaxPendingBytes + kMaxChannels * (kIdleAssemblyBytes + TByteBuffer::kBlock) + TByteBuffer::kBlock;

  // Called with every complete message other than set chunk size and user control.
  using MessageHandler = std::function<void(const TRTMPMessage&)>;
  // Sends one message (chunk stream, type, stream id, payload); used for ping responses.
  using Sender = std::function<void(uint32_t channel, uint8_t type, uint32_t streamId, TByteBuffer& payload)>;

  TRTMPProtocolDecoder(MessageHandler onMessage, Sender send);

  // Parses every complete chunk and collects the payload bytes of the unfinished one; keeps an
  // unfinished chunk header in Leftover. False on a protocol violation.
  bool Decode(const uint8_t* data, size_t n);
  uint32_t ChunkSize() const { return chunkSize_; }
  // Bytes of an unfinished chunk header waiting for the next receive.
  size_t LeftoverBytes() const { return static_cast<size_t>(Leftover.Position()); }
  // Bytes received but not yet dispatched: Leftover and the partial messages.
  size_t BufferedBytes() const;
  // Memory held for them: the capacities of Leftover and of every assembly buffer.
  size_t RetainedBytes() const;

 private:
  bool ParseChunks(const uint8_t* data, size_t n);
  // Parses the chunk header at p (avail bytes): its length, 0 when it has not fully arrived,
  // -1 on a violation. A complete header is applied to its chunk stream.
  int ParseHeader(const uint8_t* p, size_t avail);
  bool AppendPayload(TIncomingChannel& ch, const uint8_t* p, size_t n);
  bool FinishChunk(TIncomingChannel& ch);
  bool Dispatch(TIncomingChannel& ch);

  MessageHandler onMessage_;
  Sender send_;
  uint32_t chunkSize_ = rtmp::kDefaultChunkSize;
  std::map<uint32_t, TIncomingChannel> channels_;
  TByteBuffer Leftover{0};  // writing mode: Position is the number of header bytes held
  uint32_t lastChannel_ = 0;     // chunk stream of the last header parsed
  uint32_t chunkLeft_ = 0;       // payload bytes of that chunk still to come
  bool broken_ = false;
};

}  // namespace trv
