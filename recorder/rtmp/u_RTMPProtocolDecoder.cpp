#include "u_RTMPProtocolDecoder.h"

#include <algorithm>

namespace trv {

namespace {

// Big-endian reads from a header held in one contiguous piece; the caller checked the length.
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | Be24(p + 1); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

}  // namespace

TRTMPProtocolDecoder::TRTMPProtocolDecoder(MessageHandler onMessage, Sender send)
    : onMessage_(std::move(onMessage)), send_(std::move(send)) {
  Leftover.Clear();
}

size_t TRTMPProtocolDecoder::BufferedBytes() const {
  size_t n = static_cast<size_t>(Leftover.Position());
  for (const auto& [id, ch] : channels_) n += static_cast<size_t>(ch.Assembly.Position());
  return n;
}

size_t TRTMPProtocolDecoder::RetainedBytes() const {
  size_t n = static_cast<size_t>(Leftover.Capacity());
  for (const auto& [id, ch] : channels_) n += static_cast<size_t>(ch.Assembly.Capacity());
  return n;
}

bool TRTMPProtocolDecoder::Decode(const uint8_t* data, size_t n) {
  if (broken_) return false;
  if (!ParseChunks(data, n)) {
    broken_ = true;
    channels_.clear();
    chunkLeft_ = 0;
    Leftover.Shrink(1);
    return false;
  }
  return true;
}

bool TRTMPProtocolDecoder::ParseChunks(const uint8_t* data, size_t n) {
  size_t at = 0;
  while (at < n) {
    if (chunkLeft_ > 0) {
      // The payload of the chunk under way goes straight into its message.
      auto it = channels_.find(lastChannel_);
      if (it == channels_.end()) return false;
      const size_t take = std::min<size_t>(chunkLeft_, n - at);
      if (!AppendPayload(it->second, data + at, take)) return false;
      at += take;
      chunkLeft_ -= static_cast<uint32_t>(take);
      if (chunkLeft_ == 0 && !FinishChunk(it->second)) return false;
      continue;
    }
    // A chunk header, perhaps begun in an earlier receive: at most kMaxChunkHeader bytes are
    // gathered in Leftover, so a header cut anywhere costs a few bytes of copying.
    const size_t held = static_cast<size_t>(Leftover.Position());
    const size_t copy = std::min(kMaxChunkHeader - held, n - at);
    Leftover.PutBytes(data + at, copy);
    const int used = ParseHeader(Leftover.Data(), held + copy);
    if (used < 0) return false;
    if (used == 0) {
      // Room was left for the longest header, so everything there was is now held.
      at += copy;
      continue;
    }
    at += static_cast<size_t>(used) - held;
    Leftover.Clear();
  }
  return true;
}

int TRTMPProtocolDecoder::ParseHeader(const uint8_t* p, size_t avail) {
  static constexpr size_t kHeaderSize[4] = {11, 7, 3, 0};
  if (avail < 1) return 0;
  size_t at = 1;
  const int fmt = p[0] >> 6;
  uint32_t id = p[0] & 0x3Fu;
  if (id == 0) {
    if (avail < 2) return 0;
    id = 64u + p[1];
    at = 2;
  } else if (id == 1) {
    if (avail < 3) return 0;
    id = 64u + p[1] + p[2] * 256u;
    at = 3;
  }
  if (avail < at + kHeaderSize[fmt]) return 0;

  auto it = channels_.find(id);
  if (it == channels_.end() && (fmt != 0 || channels_.size() >= kMaxChannels)) {
    // Only a full header can open a chunk stream, and only so many of them.
    return -1;
  }
  ChannelHeader h = it == channels_.end() ? ChannelHeader{} : it->second.Header;
  uint32_t field = it == channels_.end() ? 0 : it->second.TimestampField;
  const uint8_t* m = p + at;
  if (fmt <= 2) field = Be24(m);
  if (fmt <= 1) {
    h.Length = Be24(m + 3);
    h.Type = m[6];
  }
  if (fmt == 0) h.StreamId = Le32(m + 7);
  at += kHeaderSize[fmt];
  uint32_t time = field;
  if (field >= rtmp::kExtendedTimestamp) {
    if (avail < at + 4) return 0;
    time = Be32(p + at);
    at += 4;
  }
  if (h.Length > kMaxMessageLength) return -1;

  // The header is whole: from here on it changes the chunk stream.
  if (it == channels_.end()) {
    it = channels_.emplace(id, TIncomingChannel{}).first;
    h.ChannelId = id;
    it->second.Assembly.Clear();
  }
  TIncomingChannel& ch = it->second;
  // A new header in the middle of a message starts it over; the partial one is dropped.
  const uint32_t have = fmt == 3 ? static_cast<uint32_t>(ch.Assembly.Position()) : 0;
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
    if (pending > kMaxPendingBytes) return -1;
    // Room grows with the bytes that really arrive, not with what the header announces; what an
    // earlier large message left behind is given back first.
    ch.Assembly.Shrink(kIdleAssemblyBytes);
    if (!ch.Assembly.Allocate(static_cast<int32_t>(std::min<uint32_t>(h.Length, kIdleAssemblyBytes)))) return -1;
  }
  h.Set = true;
  ch.Header = h;
  ch.TimestampField = field;
  lastChannel_ = id;
  chunkLeft_ = std::min(h.Length - have, chunkSize_);
  if (h.Length == 0) ch.Assembly.Clear();
  return static_cast<int>(at);
}

bool TRTMPProtocolDecoder::AppendPayload(TIncomingChannel& ch, const uint8_t* p, size_t n) {
  TByteBuffer& a = ch.Assembly;
  const size_t end = static_cast<size_t>(a.Position()) + n;
  if (end > static_cast<size_t>(a.Capacity())) {
    // Doubling keeps the copies linear; the message's length caps the room.
    const size_t room = std::min<size_t>(ch.Header.Length, std::max(end, 2 * static_cast<size_t>(a.Capacity())));
    if (!a.Grow(static_cast<int32_t>(room))) return false;
  }
  a.PutBytes(p, n);
  return true;
}

bool TRTMPProtocolDecoder::FinishChunk(TIncomingChannel& ch) {
  if (static_cast<uint32_t>(ch.Assembly.Position()) != ch.Header.Length) return true;
  ch.Assembly.Flip();
  const bool ok = Dispatch(ch);
  ch.Assembly.Shrink(kIdleAssemblyBytes);
  return ok;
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
