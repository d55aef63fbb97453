#include "u_RTMPProtocolDecoder.h"

#include <algorithm>

namespace trv {

namespace {

// Flip that also handles a buffer nothing was written into.
void FlipWritten(TByteBuffer& b) {
  if (b.Position() == 0) b.Reset();
  else b.Flip();
}

// Bytes of all messages being collected may not exceed this together.
constexpr uint64_t kMaxPendingBytes = 4u << 20;

}  // namespace

TRTMPProtocolDecoder::TRTMPProtocolDecoder(MessageHandler onMessage, Sender send)
    : onMessage_(std::move(onMessage)), send_(std::move(send)) {
  Leftover.Reset();
}

size_t TRTMPProtocolDecoder::BufferedBytes() const {
  size_t n = static_cast<size_t>(Leftover.Remaining());
  for (const auto& [id, ch] : channels_) n += static_cast<size_t>(ch.Assembly.Position());
  return n;
}

bool TRTMPProtocolDecoder::Decode(const uint8_t* data, size_t n) {
  if (broken_) return false;
  work_.Allocate(Leftover.Remaining() + static_cast<int32_t>(n));
  work_.PutBuffer(Leftover);
  work_.PutBytes(data, n);
  FlipWritten(work_);
  if (!ParseChunks(work_)) {
    broken_ = true;
    channels_.clear();
    Leftover.Allocate(1);
    Leftover.Reset();
    return false;
  }
  Leftover.Allocate(work_.Remaining());
  Leftover.PutBuffer(work_);
  FlipWritten(Leftover);
  return true;
}

bool TRTMPProtocolDecoder::ParseChunks(TByteBuffer& in) {
  static constexpr int kHeaderSize[4] = {11, 7, 3, 0};
  while (in.Remaining() > 0) {
    const int32_t start = in.Position();
    auto incomplete = [&] {
      in.SetPosition(start);
      return true;
    };
    in.ClearUnderflow();
    uint8_t b0 = in.GetByte();
    int fmt = b0 >> 6;
    uint32_t id = b0 & 0x3F;
    if (id == 0) {
      id = 64u + in.GetByte();
    } else if (id == 1) {
      uint32_t lo = in.GetByte();
      uint32_t hi = in.GetByte();
      id = 64u + lo + hi * 256u;
    }
    if (in.Underflow() || in.Remaining() < kHeaderSize[fmt]) return incomplete();

    auto it = channels_.find(id);
    if (it == channels_.end()) {
      // Only a full header can open a chunk stream, and only so many of them.
      if (fmt != 0 || channels_.size() >= kMaxChannels) return false;
      it = channels_.emplace(id, TIncomingChannel{}).first;
      it->second.Header.ChannelId = id;
      it->second.Assembly.Reset();
    }
    TIncomingChannel& ch = it->second;
    ChannelHeader h = ch.Header;
    uint32_t field = ch.TimestampField;
    if (fmt <= 2) field = in.Get24();
    if (fmt <= 1) {
      h.Length = in.Get24();
      h.Type = in.GetByte();
    }
    if (fmt == 0) h.StreamId = in.Get32LE();
    uint32_t time = field;
    if (field >= rtmp::kExtendedTimestamp) {
      time = in.Get32();
      if (in.Underflow()) return incomplete();
    }
    if (h.Length > kMaxMessageLength) return false;

    // A new header in the middle of a message starts it over; the partial one is dropped.
    uint32_t have = fmt == 3 ? static_cast<uint32_t>(ch.Assembly.Position()) : 0;
    uint32_t take = std::min(h.Length - have, chunkSize_);
    if (static_cast<uint32_t>(in.Remaining()) < take) return incomplete();

    if (have == 0) {
      if (fmt == 0) {
        h.Timestamp = time;
        h.Delta = 0;
      } else {
        if (fmt != 3) h.Delta = time;
        h.Timestamp += h.Delta;
      }
      h.HeaderType = fmt;
      uint64_t pending = h.Length;
      for (const auto& [otherId, other] : channels_)
        if (otherId != id && other.Assembly.Position() > 0) pending += other.Header.Length;
      if (pending > kMaxPendingBytes) return false;
      // Room grows with the bytes that really arrive, not with what the header announces.
      if (!ch.Assembly.Allocate(static_cast<int32_t>(std::min<uint32_t>(h.Length, 4096)))) return false;
    }
    h.Set = true;
    ch.Header = h;
    ch.TimestampField = field;
    lastChannel_ = id;
    if (h.Length == 0) {
      ch.Assembly.Reset();
      continue;
    }
    ch.Assembly.PutBytes(in.Current(), take);
    in.Skip(static_cast<int32_t>(take));
    if (static_cast<uint32_t>(ch.Assembly.Position()) == h.Length) {
      ch.Assembly.Flip();
      bool ok = Dispatch(ch);
      ch.Assembly.Reset();
      if (!ok) return false;
    }
  }
  return true;
}

bool TRTMPProtocolDecoder::Dispatch(TIncomingChannel& ch) {
  TByteBuffer& p = ch.Assembly;
  switch (ch.Header.Type) {
    case rtmp::kSetChunkSize: {
      if (p.Remaining() < 4) return true;
      uint32_t size = p.Get32() & 0x7FFFFFFF;
      if (size < 1 || size > kMaxChunkSize) return false;
      chunkSize_ = size;
      return true;
    }
    case rtmp::kUserControl: {
      uint16_t event = p.Get16();
      uint32_t data = p.Get32();
      if (!p.Underflow() && event == rtmp::kPingRequest && send_) {
        TPingBuffer reply(rtmp::kPingResponse, data);
        send_(rtmp::kControlChannel, rtmp::kUserControl, 0, reply);
      }
      return true;
    }
    default: {
      TRTMPMessage m;
      m.ChannelId = ch.Header.ChannelId;
      m.Timestamp = ch.Header.Timestamp;
      m.Type = ch.Header.Type;
      m.StreamId = ch.Header.StreamId;
      m.Payload = &p;
      if (onMessage_) onMessage_(m);
      return true;
    }
  }
}

}  // namespace trv
