// The chunk stream decoder fed what a hostile server might send, cut into reads of varying size,
// with every completed message read as AMF0 the way the connection reads commands.
#include <cstddef>
#include <cstdint>

#include "u_Deserializer.h"
#include "u_RTMPProtocolDecoder.h"
#include "u_RTMPProtocolEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses how the bytes are cut into receives.
  size_t piece = 1 + data[0] * 37u;
  data++;
  size--;
  trv::THash hash;
  trv::TDeserializer reader;
  trv::TRTMPProtocolEncoder encoder;
  trv::TByteBuffer out;
  trv::TRTMPProtocolDecoder decoder(
      [&](const trv::TRTMPMessage& m) {
        hash.Clear();
        reader.ClearFailed();
        reader.SetTarget(&hash);
        while (m.Payload->Remaining() > 0 && !reader.Failed()) reader.ReadValue(*m.Payload);
      },
      [&](uint32_t channel, uint8_t type, uint32_t streamId, trv::TByteBuffer& payload) {
        trv::ChannelHeader h;
        h.ChannelId = channel;
        h.Type = type;
        h.StreamId = streamId;
        encoder.Encode(h, payload.Current(), static_cast<size_t>(payload.Remaining()), out);
      });
  for (size_t at = 0; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    if (!decoder.Decode(data + at, n)) break;
    // Nothing a server sends may make the client hold more than a few messages' worth, nor
    // keep more room than the decoder's stated bound; only a chunk header waits unparsed.
    if (decoder.BufferedBytes() > (8u << 20)) __builtin_trap();
    if (decoder.RetainedBytes() > trv::TRTMPProtocolDecoder::kMaxRetainedBytes) __builtin_trap();
    if (decoder.LeftoverBytes() > trv::TRTMPProtocolDecoder::kMaxChunkHeader) __builtin_trap();
  }
  return 0;
}
