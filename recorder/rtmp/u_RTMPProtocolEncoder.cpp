/*
 * Turns one outgoing message into the bytes of its RTMP chunks and remembers its header for the
 * next message on the same chunk stream. Encode asks ChooseHeaderType how much of the header can
 * be left out, writes the first chunk's header, then splits the payload into pieces of chunkSize_
 * bytes. Since the compact header types refer to the stored header, messages must be encoded in
 * the order in which they are sent.
 */
#include "u_RTMPProtocolEncoder.h"

namespace trv {

void TRTMPUtils::WriteBasicHeader(TByteBuffer& out, int headerType, uint32_t channelId) {
  uint8_t fmt = static_cast<uint8_t>((headerType & 3) << 6);
  if (channelId >= 2 && channelId <= 63) {
    out.PutByte(static_cast<uint8_t>(fmt | channelId));
  } else if (channelId >= 64 && channelId <= 319) {
    out.PutByte(fmt);
    out.PutByte(static_cast<uint8_t>(channelId - 64));
  } else {
    // The id is stored less 64 with the low byte first: channel 400 gives 336 (0x150), so the
    // bytes 0x50 and 0x01 follow.
    uint32_t id = channelId - 64;
    out.PutByte(static_cast<uint8_t>(fmt | 1));
    out.PutByte(static_cast<uint8_t>(id & 0xFF));
    out.PutByte(static_cast<uint8_t>(id >> 8));
  }
}

int TRTMPUtils::BasicHeaderSize(uint32_t channelId) {
  return channelId <= 63 ? 1 : channelId <= 319 ? 2 : 3;
}

int TRTMPProtocolEncoder::ChooseHeaderType(const ChannelHeader& h) const {
  auto it = lastHeader_.find(h.ChannelId);
  if (it == lastHeader_.end() || !it->second.Set) return 0;
  const ChannelHeader& l = it->second;
  // Unsigned subtraction survives the wrap of the clock: from 0xFFFFFFF0 to 0x10 the delta is
  // 0x20.
  uint32_t delta = h.Timestamp - l.Timestamp;
  // A time stamp going backwards cannot be a delta: start over with an absolute one.
  if (h.StreamId != l.StreamId || delta >= 0x80000000u) return 0;
  if (h.Length != l.Length || h.Type != l.Type) return 1;
  // Peers disagree on what a type-3 header means after a type-0 one, so only repeat a known delta.
  if (l.HeaderType != 0 && delta == l.Delta && delta < rtmp::kExtendedTimestamp) return 3;
  return 2;
}

size_t TRTMPProtocolEncoder::MaxEncodedSize(size_t n) const {
  // Rounds up: 300 bytes in chunks of 128 take 3 chunks, so the bound is 18 + 2 * 7 + 300 = 332.
  size_t chunks = n == 0 ? 1 : (n + chunkSize_ - 1) / chunkSize_;
  return 3 + 11 + 4 + (chunks - 1) * (3 + 4) + n;
}

void TRTMPProtocolEncoder::Encode(ChannelHeader h, const uint8_t* payload, size_t n, TByteBuffer& out) {
  out.Clear();
  h.Length = static_cast<uint32_t>(n);
  int type = ChooseHeaderType(h);
  uint32_t field = h.Timestamp;
  if (type != 0) field = h.Timestamp - lastHeader_[h.ChannelId].Timestamp;
  h.HeaderType = type;
  h.Delta = type == 0 ? 0 : field;
  if (type == 3) field = lastHeader_[h.ChannelId].Delta;
  bool extended = field >= rtmp::kExtendedTimestamp;

  TRTMPUtils::WriteBasicHeader(out, type, h.ChannelId);
  if (type <= 2) out.Put24(extended ? rtmp::kExtendedTimestamp : field);
  if (type <= 1) {
    out.Put24(h.Length);
    out.PutByte(static_cast<uint8_t>(h.Type));
  }
  if (type == 0) out.Put32LE(h.StreamId);
  if (extended) out.Put32(field);

  size_t done = 0;
  // The body runs once even when n is 0, adding no payload bytes after the header.
  do {
    size_t part = n - done < chunkSize_ ? n - done : chunkSize_;
    if (done > 0) {
      TRTMPUtils::WriteBasicHeader(out, 3, h.ChannelId);
      // The extended time stamp is repeated in every continuation chunk of its message.
      if (extended) out.Put32(field);
    }
    out.PutBytes(payload + done, part);
    done += part;
  } while (done < n);

  out.Flip();
  h.Set = true;
  lastHeader_[h.ChannelId] = h;
}

TPingBuffer::TPingBuffer(uint16_t eventType, uint32_t data) : TByteBuffer(6) {
  Put16(eventType);
  Put32(data);
  Flip();
}

}  // namespace trv
