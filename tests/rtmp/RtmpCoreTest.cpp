// Byte buffer, AMF0, chunk stream encoder and decoder, address parsing: the pure protocol core,
// checked byte for byte against the wire format.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "u_ByteBuffer.h"
#include "u_Deserializer.h"
#include "u_RTMP.h"
#include "u_RTMPProtocolDecoder.h"
#include "u_RTMPProtocolEncoder.h"
#include "u_Serializer.h"

using namespace trv;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes between position and limit without consuming them, so a test can still read the
// buffer afterwards. A buffer that was just written has to be flipped first.
Bytes Remaining(const TByteBuffer& b) { return Bytes(b.Current(), b.Current() + b.Remaining()); }

// An empty vector does not give an empty buffer: flipping a buffer nothing was written to keeps
// its limit, as the flip test below checks.
TByteBuffer FromBytes(const Bytes& v) {
  TByteBuffer b(static_cast<int32_t>(v.size()));
  b.PutBytes(v.data(), v.size());
  b.Flip();
  return b;
}

// Returns the wire bytes of one message. The encoder remembers the last header of each chunk
// stream and shortens the next one against it, so the bytes depend on what the same encoder sent
// before, and a decoder has to be fed all of its messages in that order. Encode leaves the buffer
// ready to read, hence no Flip here.
Bytes Encode(TRTMPProtocolEncoder& enc, uint32_t channel, uint8_t type, uint32_t streamId, uint32_t time,
             const Bytes& payload) {
  ChannelHeader h;
  h.ChannelId = channel;
  h.Type = type;
  h.StreamId = streamId;
  h.Timestamp = time;
  TByteBuffer out;
  enc.Encode(h, payload.data(), payload.size(), out);
  return Remaining(out);
}

// Steps of 7 run through all 256 byte values before repeating, and bytes 128 apart always differ,
// so a lost, doubled or swapped 128-byte chunk changes the comparison.
Bytes Pattern(size_t n, uint8_t seed = 0) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

struct Received {
  uint32_t channel, type, streamId, time;
  Bytes payload;
};

// Records what the decoder delivers and what it wants sent back. Payloads are copied inside the
// callbacks, so the records do not depend on the decoder's buffers. The callbacks capture this, so
// a harness must stay where it was built and not be copied or moved. Replies carry no time, so
// their time field is always 0.
struct DecoderHarness {
  std::vector<Received> messages;
  std::vector<Received> sent;
  TRTMPProtocolDecoder decoder{
      [this](const TRTMPMessage& m) {
        messages.push_back({m.ChannelId, m.Type, m.StreamId, m.Timestamp, Remaining(*m.Payload)});
      },
      [this](uint32_t channel, uint8_t type, uint32_t streamId, TByteBuffer& p) {
        sent.push_back({channel, type, streamId, 0, Remaining(p)});
      }};
  bool Feed(const Bytes& b) { return decoder.Decode(b.data(), b.size()); }
};

// ---------------------------------------------------------------- byte buffer

TEST(ByteBuffer, AllocateRoundsUpToWholeBlocks) {
  // Capacity grows in blocks of 512: 513 bytes need two blocks (1024) and 1025 need three (1536).
  // Zero and negative requests still get one block.
  const std::pair<int32_t, int32_t> cases[] = {{1, 512}, {513, 1024}, {0, 512}, {-5, 512}, {1025, 1536}};
  for (auto [ask, capacity] : cases) {
    TByteBuffer b(1);
    ASSERT_TRUE(b.Allocate(ask));
    EXPECT_EQ(b.Capacity(), capacity) << "allocate(" << ask << ")";
    EXPECT_EQ(b.Limit(), capacity);
    EXPECT_EQ(b.Position(), 0);
  }
}

TEST(ByteBuffer, FlipOfAnUnwrittenBufferKeepsLimit) {
  TByteBuffer b;
  b.Flip();
  EXPECT_EQ(b.Limit(), 512);
  EXPECT_EQ(b.Position(), 0);
}

TEST(ByteBuffer, BigEndianRoundTripAndReadsStopAtLimit) {
  TByteBuffer b;
  b.PutByte(0x12);
  b.Put16(0x3456);
  b.Put24(0x789ABC);
  b.Put32(0xDEF01234);
  // The little-endian form is the odd one out, because the message stream id in an RTMP chunk
  // header is sent low byte first.
  b.Put32LE(0x01020304);
  // -2.75 is -1.375 times 2, which gives the leading bytes C0 06 and zeros after them. It is exact
  // in binary, so the round trip can be compared without a tolerance.
  b.PutDouble(-2.75);
  b.Flip();
  EXPECT_EQ(Remaining(b), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x04, 0x03, 0x02, 0x01,
                                  0xC0, 0x06, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b.GetByte(), 0x12);
  EXPECT_EQ(b.Get16(), 0x3456);
  EXPECT_EQ(b.Get24(), 0x789ABCu);
  EXPECT_EQ(b.Get32(), 0xDEF01234u);
  EXPECT_EQ(b.Get32LE(), 0x01020304u);
  EXPECT_EQ(b.GetDouble(), -2.75);
  EXPECT_FALSE(b.Underflow());
  // A read past the limit yields 0 and sets the underflow flag, so a caller has to look at the
  // flag to tell this from a real zero.
  EXPECT_EQ(b.Get32(), 0u);
  EXPECT_TRUE(b.Underflow());
  EXPECT_EQ(b.Remaining(), 0);
}

TEST(ByteBuffer, WritesGrowTheBlockAndAppendKeepsWrittenBytes) {
  TByteBuffer b;
  Bytes big = Pattern(5000);
  // The first 100 bytes fit in the initial block and the other 4900 do not, so Append has to
  // enlarge the buffer and carry the earlier bytes along.
  b.PutBytes(big.data(), 100);
  ASSERT_TRUE(b.Append(big.data() + 100, 4900));
  b.Flip();
  EXPECT_EQ(Remaining(b), big);
}

// ---------------------------------------------------------------- AMF0 writer

TEST(Amf0Writer, ValuesAreWrittenAsTheFormatDefinesThem) {
  struct Case {
    const char* name;
    std::function<void(TInvokeBuffer&)> write;
    Bytes expected;
  };
  // A property is a 16-bit name length, the name without a type marker, and then a value with its
  // marker. An object ends with an empty name followed by 09, which is why a property without a
  // name must write nothing.
  const Case cases[] = {
      {"true", [](TInvokeBuffer& b) { b.Boolean(true); }, {0x01, 0x01}},
      {"false", [](TInvokeBuffer& b) { b.Boolean(false); }, {0x01, 0x00}},
      {"number 1", [](TInvokeBuffer& b) { b.Number(1.0); }, {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"string", [](TInvokeBuffer& b) { b.String("ab"); }, {0x02, 0x00, 0x02, 'a', 'b'}},
      {"empty string", [](TInvokeBuffer& b) { b.String(""); }, {0x02, 0x00, 0x00}},
      {"object start", [](TInvokeBuffer& b) { b.ObjectStart(); }, {0x03}},
      {"null", [](TInvokeBuffer& b) { b.Null(); }, {0x05}},
      {"ecma array", [](TInvokeBuffer& b) { b.EcmaArrayStart(); }, {0x08, 0, 0, 0, 0}},
      {"object end", [](TInvokeBuffer& b) { b.ObjectEnd(); }, {0x00, 0x00, 0x09}},
      {"property, empty text", [](TInvokeBuffer& b) { b.Property("k", ""); }, {0x00, 0x01, 'k', 0x02, 0x00, 0x00}},
      {"property without name", [](TInvokeBuffer& b) { b.Property("", "v"); }, {}},
      {"boolean property", [](TInvokeBuffer& b) { b.Property("f", false); }, {0x00, 0x01, 'f', 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    TInvokeBuffer b;
    c.write(b);
    // Nothing was written, so the buffer must not be flipped: the limit would stay at the whole
    // block and Remaining would return that instead of no bytes.
    if (b.Position() == 0) {
      EXPECT_TRUE(c.expected.empty()) << c.name;
      continue;
    }
    b.Flip();
    EXPECT_EQ(Remaining(b), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------- AMF0 reader

TEST(Amf0Reader, NumbersAreStoredRoundedToNearestEven) {
  // Halves go to the even neighbour, so 3.5 becomes 4 but 2.5 becomes 2. Values that fit no
  // integer, such as 1e300 and NaN, are stored as 0.
  const std::pair<double, const char*> cases[] = {
      {3.5, "4"}, {2.5, "2"}, {-1.5, "-2"}, {7, "7"}, {1e300, "0"}, {NAN, "0"}};
  for (auto [v, text] : cases) {
    TInvokeBuffer b;
    b.Number(v);
    b.Flip();
    THash h;
    TDeserializer d;
    d.SetTarget(&h);
    // The reader stores a value under the key left pending in the hash, so the key has to be set
    // before ReadValue.
    h.SetPendingKey("n");
    EXPECT_EQ(d.ReadValue(b), TAmfKind::Number);
    EXPECT_EQ(h.Get("n"), text) << v;
  }
}

TEST(Amf0Reader, HashRules) {
  THash h;
  h.Add("Level", "status");
  EXPECT_EQ(h.Get("level"), "status");
  EXPECT_EQ(h.Get("LEVEL"), "status");
  // The longest value accepted is 8191 characters. A refused Add leaves no entry behind, so the
  // count below covers only Level and the second long.
  EXPECT_FALSE(h.Add("long", std::string(8192, 'x')));
  EXPECT_TRUE(h.Add("long", std::string(8191, 'x')));
  EXPECT_FALSE(h.Add(std::string(128, 'k'), "v"));
  EXPECT_FALSE(h.Add("", "v"));
  EXPECT_FALSE(h.Add("k", ""));
  EXPECT_EQ(h.Count(), 2u);
  std::string k, v;
  EXPECT_FALSE(h.EntryAt(2, k, v));
  ASSERT_TRUE(h.EntryAt(0, k, v));
  // Lookups ignore case, but the entry keeps the spelling it was added with.
  EXPECT_EQ(k, "Level");
}

TEST(Amf0Reader, ConnectReplyIsFlattenedInOrder) {
  TInvokeBuffer b;
  b.String("_result");
  b.Number(1);
  b.ObjectStart();
  b.Property("fmsVer", "FMS/3,0,1,123");
  b.Property("capabilities", 31.0);
  b.ObjectEnd();
  b.ObjectStart();
  b.Property("level", "status");
  b.Property("code", "NetConnection.Connect.Success");
  b.Property("objectEncoding", 0.0);
  b.ObjectEnd();
  b.Flip();

  THash h;
  TDeserializer d;
  d.SetTarget(&h);
  h.SetPendingKey("InvokeName");
  d.ReadValue(b);
  h.SetPendingKey("InvokeID");
  d.ReadValue(b);
  // The command object is read with no key pending, so only its own properties are stored.
  d.ReadValue(b);
  while (b.Remaining() > 0) {
    h.SetPendingKey("Param");
    d.ReadValue(b);
  }
  // The pending Param key is taken by the first property name of the second object. That is why
  // the entry Param = level comes before level = status, and why the properties after it have no
  // such entry.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"InvokeName", "_result"},  {"InvokeID", "1"},      {"fmsVer", "FMS/3,0,1,123"},
      {"capabilities", "31"},     {"Param", "level"},     {"level", "status"},
      {"code", "NetConnection.Connect.Success"},          {"objectEncoding", "0"}};
  EXPECT_EQ(h.Entries(), expected);
  EXPECT_FALSE(d.Failed());
}

TEST(Amf0Reader, HostileValuesStopInsideTheMessage) {
  Bytes deep(5000, 0x0A);  // strict arrays nested without end
  // Each group of five bytes is 0A 00 00 00 01, an array holding one value, and that value is the
  // next array: 1000 levels in 5000 bytes.
  for (size_t i = 0; i + 5 <= deep.size(); i += 5) deep[i + 1] = deep[i + 2] = deep[i + 3] = 0, deep[i + 4] = 1;
  // Each case claims more than it holds, uses a type the reader refuses, or nests too deeply. In
  // the run of 03 bytes each object start is followed by the name length 0303, a 771-byte name and
  // the next object start, so a level takes 774 bytes and the run nests about 129 levels.
  const std::pair<const char*, Bytes> cases[] = {
      {"string longer than the message", {0x02, 0xFF, 0xFF, 'a'}},
      {"long string longer than the message", {0x0C, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}},
      {"truncated number", {0x00, 0x40, 0x09}},
      {"reference", {0x07, 0x00, 0x01}},
      {"xml document", {0x0F, 0x00, 0x00, 0x00, 0x01, 'x'}},
      {"strict array claiming 4 billion values", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}},
      {"objects nested beyond any need", Bytes(100000, 0x03)},
      {"strict arrays nested beyond any need", deep},
      {"property name longer than the message", {0x03, 0x40, 0x00, 'k'}},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : cases) {
    TByteBuffer b = FromBytes(bytes);
    THash h;
    TDeserializer d;
    d.SetTarget(&h);
    while (b.Remaining() > 0 && !d.Failed()) d.ReadValue(b);
    // The empty case is left out because its buffer keeps its limit after Flip. For that one only
    // the position is checked.
    if (bytes.size() > 1) {
      EXPECT_TRUE(d.Failed()) << name;
    }
    EXPECT_LE(b.Position(), b.Limit()) << name;
  }
}

// ---------------------------------------------------------------- chunk encoder

TEST(ChunkEncoder, BasicHeaderFormsRoundTrip) {
  // Ids up to 63 fit in the first byte. Above that, its low six bits say how many bytes follow: 0
  // for one byte holding id - 64, 1 for two bytes holding id - 64 with the low byte first. So 319
  // gives 00 FF, and 320 gives 01 00 01.
  const std::pair<uint32_t, Bytes> cases[] = {
      {2, {0x02}}, {63, {0x3F}}, {64, {0x00, 0x00}}, {319, {0x00, 0xFF}}, {320, {0x01, 0x00, 0x01}},
      {65599, {0x01, 0xFF, 0xFF}}};
  for (const auto& [id, expected] : cases) {
    TByteBuffer b;
    TRTMPUtils::WriteBasicHeader(b, 0, id);
    b.Flip();
    EXPECT_EQ(Remaining(b), expected) << id;
    // The decoder must read the same id back: a whole message on that chunk stream arrives.
    TRTMPProtocolEncoder enc;
    DecoderHarness rx;
    // 200 bytes need two chunks, so the id has to be read correctly from the continuation header
    // too.
    ASSERT_TRUE(rx.Feed(Encode(enc, id, rtmp::kCommand, 0, 0, Pattern(200))));
    ASSERT_EQ(rx.messages.size(), 1u) << id;
    EXPECT_EQ(rx.messages[0].channel, id);
    EXPECT_EQ(rx.messages[0].payload, Pattern(200));
  }
}

TEST(ChunkEncoder, ThreeHundredBytesGoInto128ByteChunks) {
  TRTMPProtocolEncoder enc;
  Bytes payload = Pattern(300);
  Bytes out = Encode(enc, 4, rtmp::kAudio, 1, 0, payload);
  // The full header holds channel 4, time 0, length 00012C (300), type 8 and stream id 1 with its
  // low byte first.
  Bytes expected = {0x04, 0, 0, 0, 0x00, 0x01, 0x2C, 0x08, 0x01, 0, 0, 0};
  expected.insert(expected.end(), payload.begin(), payload.begin() + 128);
  // C4 is header type 3 in the top two bits (C0) with chunk stream 4 below. The payload is split
  // 128 + 128 + 44.
  expected.push_back(0xC4);
  expected.insert(expected.end(), payload.begin() + 128, payload.begin() + 256);
  expected.push_back(0xC4);
  expected.insert(expected.end(), payload.begin() + 256, payload.end());
  EXPECT_EQ(out, expected);
}

TEST(ChunkEncoder, HeaderTypeFollowsWhatChangedSinceTheLastMessage) {
  struct Step {
    const char* what;
    uint32_t channel, type, streamId, time, length;
    int headerType;
  };
  // The steps build on each other through one encoder, so their order matters. Type 0 is a full
  // header, type 1 leaves out the stream id, type 2 carries only the delta and type 3 nothing.
  // Times 100, 123 and 146 give the delta 23 twice, so the second 23 needs no field at all, while
  // 169 to 200 is a new delta of 31. Time going back has no delta to send and needs a full header.
  // Each chunk stream has its own history, so channel 6 starts again at type 0.
  const Step steps[] = {
      {"first message on the stream", 4, 8, 1, 100, 10, 0},
      {"same length, new delta", 4, 8, 1, 123, 10, 2},
      {"same delta again", 4, 8, 1, 146, 10, 3},
      {"same delta once more", 4, 8, 1, 169, 10, 3},
      {"other delta", 4, 8, 1, 200, 10, 2},
      {"other length", 4, 8, 1, 210, 11, 1},
      {"other type", 4, 9, 1, 220, 11, 1},
      {"other stream id", 4, 9, 2, 230, 11, 0},
      {"time going back", 4, 9, 2, 100, 11, 0},
      {"another chunk stream", 6, 9, 2, 100, 11, 0},
      {"delta of 15 s is kept", 6, 9, 2, 15100, 11, 2},
  };
  TRTMPProtocolEncoder enc;
  DecoderHarness rx;
  for (const auto& s : steps) {
    Bytes out = Encode(enc, s.channel, static_cast<uint8_t>(s.type), s.streamId, s.time, Pattern(s.length));
    EXPECT_EQ(out[0] >> 6, s.headerType) << s.what;
    // Whatever header was chosen, the receiver reconstructs the same message.
    ASSERT_TRUE(rx.Feed(out)) << s.what;
    ASSERT_FALSE(rx.messages.empty()) << s.what;
    EXPECT_EQ(rx.messages.back().time, s.time) << s.what;
    EXPECT_EQ(rx.messages.back().type, s.type) << s.what;
    EXPECT_EQ(rx.messages.back().streamId, s.streamId) << s.what;
  }
}

TEST(ChunkEncoder, ExtendedTimeStampIsRepeatedInEveryContinuationChunk) {
  TRTMPProtocolEncoder enc;
  const uint32_t time = 0x01000010;
  Bytes out = Encode(enc, 6, rtmp::kVideo, 1, time, Pattern(300));
  const Bytes ext = {0x01, 0x00, 0x00, 0x10};
  // The time does not fit in 24 bits, so its header field reads FFFFFF and the real value follows
  // in four extra bytes. The chunks take 12 + 4 + 128, then 1 + 4 + 128, then 1 + 4 + 44 bytes,
  // which puts the continuation headers at offsets 144 and 277.
  ASSERT_EQ(out.size(), 12u + 4 + 128 + (1 + 4 + 128) + (1 + 4 + 44));
  EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), ext);
  EXPECT_EQ(out[16 + 128], 0xC6);
  EXPECT_EQ(Bytes(out.begin() + 17 + 128, out.begin() + 21 + 128), ext);
  EXPECT_EQ(out[21 + 256], 0xC6);
  EXPECT_EQ(Bytes(out.begin() + 22 + 256, out.begin() + 26 + 256), ext);

  DecoderHarness rx;
  ASSERT_TRUE(rx.Feed(out));
  // Crossing 2^24 by deltas and going on needs no extended field but must keep counting.
  ASSERT_TRUE(rx.Feed(Encode(enc, 6, rtmp::kVideo, 1, time + 50, Pattern(300))));
  ASSERT_EQ(rx.messages.size(), 2u);
  EXPECT_EQ(rx.messages[0].time, time);
  EXPECT_EQ(rx.messages[0].payload, Pattern(300));
  // The second message follows by a delta of 50, which the decoder has to add to the full 32-bit
  // time of the first.
  EXPECT_EQ(rx.messages[1].time, time + 50);
}

// ---------------------------------------------------------------- chunk decoder

TEST(ChunkDecoder, MessagesSplitAnywhereReassemble) {
  // Several messages on several chunk streams, fed in pieces of every size from 1 byte up, so
  // that chunk headers and payloads are cut at every position.
  TRTMPProtocolEncoder enc;
  Bytes stream;
  std::vector<Bytes> payloads;
  for (int i = 0; i < 6; ++i) {
    payloads.push_back(Pattern(50 + i * 97, static_cast<uint8_t>(i)));
    // Neighbouring messages alternate between chunk streams 5 and 3, and their lengths run from 50
    // to 535 bytes, so some fit in one chunk and others need up to five.
    Bytes m = Encode(enc, i % 2 ? 3 : 5, rtmp::kCommand, 0, i * 10, payloads.back());
    stream.insert(stream.end(), m.begin(), m.end());
  }
  // 128 is the chunk payload, and 129 is that payload with its one-byte continuation header. Every
  // piece size gets a new decoder and the same bytes.
  for (size_t piece : {1, 2, 3, 7, 11, 128, 129, 1000}) {
    DecoderHarness rx;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(rx.Feed(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece))));
    ASSERT_EQ(rx.messages.size(), payloads.size()) << "pieces of " << piece;
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(rx.messages[i].payload, payloads[i]) << piece;
    EXPECT_EQ(rx.decoder.BufferedBytes(), 0u);
  }
}

TEST(ChunkDecoder, ServerChunkSizeOf4096TakesEffect) {
  TRTMPProtocolEncoder enc;
  DecoderHarness rx;
  Bytes size = {0x00, 0x00, 0x10, 0x00};
  ASSERT_TRUE(rx.Feed(Encode(enc, 2, rtmp::kSetChunkSize, 0, 0, size)));
  EXPECT_EQ(rx.decoder.ChunkSize(), 4096u);
  // The encoder changes only after the announcement has been encoded, the same point at which the
  // decoder switches. If the two sizes differed, the decoder would take payload bytes for
  // continuation headers.
  enc.SetChunkSize(4096);
  Bytes out = Encode(enc, 3, rtmp::kCommand, 0, 0, Pattern(3000));
  EXPECT_EQ(out.size(), 12u + 3000) << "one chunk";
  ASSERT_TRUE(rx.Feed(out));
  ASSERT_EQ(rx.messages.size(), 1u);
  EXPECT_EQ(rx.messages[0].payload, Pattern(3000));
}

TEST(ChunkDecoder, PingRequestIsAnsweredOnChunkStream2) {
  TRTMPProtocolEncoder enc;
  DecoderHarness rx;
  TPingBuffer ping(rtmp::kPingRequest, 0x11223344);
  ASSERT_TRUE(rx.Feed(Encode(enc, 2, rtmp::kUserControl, 0, 0, Remaining(ping))));
  ASSERT_EQ(rx.sent.size(), 1u);
  EXPECT_EQ(rx.sent[0].channel, 2u);
  EXPECT_EQ(rx.sent[0].type, rtmp::kUserControl);
  EXPECT_EQ(rx.sent[0].streamId, 0u);
  // The reply is event 7 with the four bytes of the request returned unchanged.
  EXPECT_EQ(rx.sent[0].payload, (Bytes{0x00, 0x07, 0x11, 0x22, 0x33, 0x44}));
  // Other user control events need no answer.
  TPingBuffer begin(rtmp::kStreamBegin, 1);
  ASSERT_TRUE(rx.Feed(Encode(enc, 2, rtmp::kUserControl, 0, 0, Remaining(begin))));
  EXPECT_EQ(rx.sent.size(), 1u);
}

TEST(ChunkDecoder, HostileStreamsEndDecodingWithoutGrowingMemory) {
  // Writes a type-0 header by hand, so that the announced length need not match the bytes that
  // follow.
  auto header0 = [](uint32_t channel, uint32_t length, uint8_t type) {
    TByteBuffer b;
    TRTMPUtils::WriteBasicHeader(b, 0, channel);
    b.Put24(0);
    b.Put24(length);
    b.PutByte(type);
    b.Put32LE(0);
    b.Flip();
    return Remaining(b);
  };
  Bytes manyStreams;
  for (uint32_t id = 400; id < 400 + 100; ++id) {
    Bytes h = header0(id, 1, rtmp::kCommand);
    manyStreams.insert(manyStreams.end(), h.begin(), h.end());
    // Each one-byte message is complete, so it is the number of chunk streams that ends decoding
    // here and not unfinished payload.
    manyStreams.push_back(0x05);
  }
  Bytes zeroChunk = header0(2, 4, rtmp::kSetChunkSize);
  zeroChunk.insert(zeroChunk.end(), {0, 0, 0, 0});
  // FFFFFF is the largest length a header can announce. C3 and 83 are header types 3 and 2 on
  // chunk stream 3: both rely on an earlier header there, and a new decoder has none.
  const std::pair<const char*, Bytes> cases[] = {
      {"message of 16 MiB announced", header0(3, 0xFFFFFF, rtmp::kCommand)},
      {"a hundred chunk streams", manyStreams},
      {"chunk size 0", zeroChunk},
      {"continuation on a stream never opened", {0xC3, 1, 2, 3}},
      {"delta header on a stream never opened", {0x83, 0, 0, 1}},
  };
  for (const auto& [name, bytes] : cases) {
    DecoderHarness rx;
    EXPECT_FALSE(rx.Feed(bytes)) << name;
    // A failure is final, so later input is refused as well and what had been collected is
    // released.
    EXPECT_FALSE(rx.Feed(Pattern(100))) << name << ": nothing more is read";
    EXPECT_EQ(rx.decoder.BufferedBytes(), 0u) << name;
  }
}

// A server may announce chunks as large as a whole message and then send it a few bytes at a
// time. The bytes already received must stay in the message being collected, not be carried
// over as unparsed input and copied again on every receive.
TEST(ChunkDecoder, ATrickledLargeChunkIsCollectedInPlace) {
  constexpr uint32_t kChunk = 1u << 20;
  TRTMPProtocolEncoder enc;
  // 00 10 00 00 is 1048576, the value of kChunk. The announcement is encoded before the encoder
  // itself switches to that size.
  const Bytes setChunkSize = Encode(enc, 2, rtmp::kSetChunkSize, 0, 0, {0x00, 0x10, 0x00, 0x00});
  enc.SetChunkSize(kChunk);
  const Bytes payload = Pattern(TRTMPProtocolDecoder::kMaxMessageLength, 3);
  const Bytes wire = Encode(enc, 3, rtmp::kCommand, 0, 0, payload);
  ASSERT_EQ(wire.size(), 12u + payload.size()) << "one chunk";
  // Pieces of 5 also cut the 12-byte header, which arrives in three parts.
  for (size_t piece : {4096u, 5u}) {
    DecoderHarness rx;
    ASSERT_TRUE(rx.Feed(setChunkSize));
    ASSERT_EQ(rx.decoder.ChunkSize(), kChunk);
    size_t at = 0;
    for (; at < wire.size() / 2; at += piece) ASSERT_TRUE(rx.Feed(Bytes(wire.begin() + at, wire.begin() + at + piece)));
    ASSERT_LE(rx.decoder.LeftoverBytes(), TRTMPProtocolDecoder::kMaxChunkHeader)
        << "pieces of " << piece << ": only a header may wait unparsed";
    // Of the bytes fed so far only the 12 header bytes are not payload. A larger count would mean
    // that payload is held twice.
    EXPECT_EQ(rx.decoder.BufferedBytes(), at - 12) << piece << ": the payload so far, once";
    for (; at < wire.size(); at += piece)
      ASSERT_TRUE(rx.Feed(Bytes(wire.begin() + at, wire.begin() + std::min(wire.size(), at + piece))));
    ASSERT_EQ(rx.messages.size(), 1u) << piece;
    EXPECT_TRUE(rx.messages[0].payload == payload) << piece;
    EXPECT_EQ(rx.decoder.BufferedBytes(), 0u) << piece;
  }
}

// After a large message the chunk stream gives its room back, so what the decoder holds stays
// within the bound it states however many chunk streams once carried large messages.
TEST(ChunkDecoder, AssemblyRoomShrinksBackAfterLargeMessages) {
  const Bytes big = Pattern(TRTMPProtocolDecoder::kMaxMessageLength, 9);
  struct Case {
    const char* name;
    uint32_t chunkSize;
    bool cutShort;  // each large message is abandoned half-way for a small one on its stream
  } cases[] = {
      {"default chunks", 128, false},
      {"one chunk per message", 1u << 20, false},
      {"large messages cut short by a new header", 4096, true},
  };
  for (const Case& c : cases) {
    TRTMPProtocolEncoder enc;
    DecoderHarness rx;
    // The size is sent high byte first: 4096 becomes 00 00 10 00.
    const Bytes size = {static_cast<uint8_t>(c.chunkSize >> 24), static_cast<uint8_t>(c.chunkSize >> 16),
                        static_cast<uint8_t>(c.chunkSize >> 8), static_cast<uint8_t>(c.chunkSize)};
    ASSERT_TRUE(rx.Feed(Encode(enc, 2, rtmp::kSetChunkSize, 0, 0, size))) << c.name;
    enc.SetChunkSize(c.chunkSize);
    for (uint32_t channel = 3; channel < 3 + 12; ++channel) {
      Bytes wire = Encode(enc, channel, rtmp::kCommand, 0, 0, big);
      if (c.cutShort) {
        // 128 whole chunks: the type-0 one, then each after its one-byte continuation header.
        wire.resize(12 + c.chunkSize + 127 * (c.chunkSize + 1));
        // The encoder counts the large message as sent, though the receiver gets only its first
        // 128 chunks. Its memory is cleared so that the small message is not encoded as a
        // follow-up to it.
        enc.Forget();
        const Bytes small = Encode(enc, channel, rtmp::kCommand, 0, 0, Pattern(40));
        wire.insert(wire.end(), small.begin(), small.end());
      }
      ASSERT_TRUE(rx.Feed(wire)) << c.name << ", chunk stream " << channel;
    }
    // Twelve in each case: with cutShort the large messages never complete and only the small ones
    // are delivered.
    EXPECT_EQ(rx.messages.size(), 12u) << c.name;
    EXPECT_EQ(rx.decoder.BufferedBytes(), 0u) << c.name;
    EXPECT_LE(rx.decoder.RetainedBytes(), TRTMPProtocolDecoder::kMaxRetainedBytes) << c.name;
    // Thirteen chunk streams were used: 3 to 14 for the messages and 2 for the chunk size. Each
    // may keep its idle room plus one block for rounding up.
    EXPECT_LE(rx.decoder.RetainedBytes(), 13u * (TRTMPProtocolDecoder::kIdleAssemblyBytes + TByteBuffer::kBlock))
        << c.name << ": only idle room is kept";
  }
}

TEST(ChunkDecoder, ChunkStreamsAboveElevenAreHandled) {
  TRTMPProtocolEncoder enc;
  DecoderHarness rx;
  // The ids cover the one-, two- and three-byte header forms, and 260 bytes need three chunks, so
  // the continuation headers use each form as well.
  for (uint32_t id : {12u, 63u, 64u, 300u, 320u, 65599u})
    ASSERT_TRUE(rx.Feed(Encode(enc, id, rtmp::kCommand, 0, 5, Pattern(260))));
  EXPECT_EQ(rx.messages.size(), 6u);
}

TEST(ChunkDecoder, RandomMessagesSurviveRandomCuts) {
  // The fixed seed repeats the same messages and cuts in every run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  TRTMPProtocolEncoder enc;
  DecoderHarness rx;
  std::vector<Received> expected;
  Bytes stream;
  // Chunk stream 3 starts 256 ms below 2^24, so its time outgrows the 24-bit header field during
  // the run.
  uint32_t time[3] = {0xFFFF00, 5, 0};
  for (int i = 0; i < 300; ++i) {
    uint32_t channel = 3 + rng() % 3;
    uint8_t type = rng() % 2 ? rtmp::kCommand : rtmp::kData;
    // About a third of the messages keep the time of the one before, which covers a delta of zero.
    time[channel - 3] += rng() % 3 == 0 ? 0 : rng() % 100;
    Bytes p = Pattern(1 + rng() % 700, static_cast<uint8_t>(i));
    Bytes m = Encode(enc, channel, type, 1, time[channel - 3], p);
    stream.insert(stream.end(), m.begin(), m.end());
    expected.push_back({channel, type, 1, time[channel - 3], p});
  }
  for (size_t at = 0; at < stream.size();) {
    size_t n = 1 + rng() % 400;
    n = std::min(n, stream.size() - at);
    ASSERT_TRUE(rx.Feed(Bytes(stream.begin() + at, stream.begin() + at + n)));
    at += n;
  }
  ASSERT_EQ(rx.messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rx.messages[i].time, expected[i].time) << i;
    EXPECT_EQ(rx.messages[i].payload, expected[i].payload) << i;
  }
}

// ---------------------------------------------------------------- addresses

TEST(RtmpAddressParse, Cases) {
  struct Case {
    const char* address;
    bool ok;
    const char* tcUrl = "";
    const char* host = "";
    const char* app = "";
    const char* stream = "";
    // A port of -1 marks an address that ParseRtmpAddress accepts but whose host part
    // SplitHostPort has to refuse. Refused addresses leave the remaining fields at their defaults,
    // which are not compared.
    int port = 0;
  };
  // The stream is what follows the last slash and the app is everything between host and stream,
  // so live/room1 stays together. The scheme matches in any case but is kept as written. A missing
  // port becomes 1935 only in SplitHostPort, and Host stays without one.
  const Case cases[] = {
      {"rtmp://192.0.2.7:1936/live/room1/cam", true, "rtmp://192.0.2.7:1936/live/room1", "192.0.2.7:1936",
       "live/room1", "cam", 1936},
      {"rtmp://example.org/live/demo", true, "rtmp://example.org/live", "example.org", "live", "demo", 1935},
      {"RTMP://127.0.0.1:19350/live/demo", true, "RTMP://127.0.0.1:19350/live", "127.0.0.1:19350", "live", "demo",
       19350},
      {"rtmp://host/app", false},
      {"rtmp://host/app/", false},
      {"rtmp://host//stream", false},
      {"http://host/app/stream", false},
      {"rtmp:/", false},
      {"", false},
      {"rtmp://host:99999/app/s", true, "rtmp://host:99999/app", "host:99999", "app", "s", -1},
      {"rtmp://host:12ab/app/s", true, "rtmp://host:12ab/app", "host:12ab", "app", "s", -1},
      {"rtmp://host/app/stream name", false},
  };
  for (const auto& c : cases) {
    RtmpAddress a;
    ASSERT_EQ(ParseRtmpAddress(c.address, a), c.ok) << c.address;
    if (!c.ok) continue;
    EXPECT_EQ(a.TcUrl, c.tcUrl);
    EXPECT_EQ(a.Host, c.host);
    EXPECT_EQ(a.App, c.app);
    EXPECT_EQ(a.Stream, c.stream);
    std::string host;
    int port = 0;
    EXPECT_EQ(SplitHostPort(a.Host, host, port), c.port > 0) << c.address;
    if (c.port > 0) {
      EXPECT_EQ(port, c.port) << c.address;
    }
  }
}

// ---------------------------------------------------------------- media packaging

TEST(MediaPackaging, AvcSequenceHeaderTakesProfileAndLevelFromTheSps) {
  const Bytes sps = {0x67, 0x4D, 0x40, 0x1F, 0xAB, 0xCD}, pps = {0x68, 0xEE, 0x3C, 0x80};
  TByteBuffer out;
  ASSERT_TRUE(BuildAvcSequenceHeader(sps, pps, out));
  // 17 is a key frame in AVC, followed by packet type 0 (sequence header) and three zero bytes of
  // composition time. Then come version 1, the three bytes after the first SPS byte (4D 40 1F), FF
  // for four-byte NAL lengths, E1 for one SPS, and its length 6.
  Bytes expected = {0x17, 0, 0, 0, 0, 1, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0, 6};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {1, 0, 4});
  expected.insert(expected.end(), pps.begin(), pps.end());
  EXPECT_EQ(Remaining(out), expected);
  EXPECT_FALSE(BuildAvcSequenceHeader({0x67, 0x42}, pps, out)) << "an SPS too short to name its profile";
}

TEST(MediaPackaging, AnnexBSplitsOnThreeAndFourByteStartCodes) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 0, 0, 1, 0x65, 6};
  std::vector<std::pair<size_t, size_t>> nals;
  SplitAnnexB(stream.data(), stream.size(), nals);
  // Offset and length of each NAL without its start code. The zero at offset 12 belongs to the
  // four-byte start code, so the second NAL is 2 bytes long and not 3.
  const std::vector<std::pair<size_t, size_t>> expected = {{4, 3}, {10, 2}, {16, 3}, {22, 2}};
  EXPECT_EQ(nals, expected);
}

TEST(MediaPackaging, AudioConfigFromAdtsHeader) {
  // In the first row 50 holds profile 1 (LC, object type 2) and sampling index 4, and 40 holds one
  // channel. Packed as five, four and four bits, 00010 0100 0001 and three zero bits give 12 08.
  // Index 15 names no rate in the table, so the result is empty, as it is without the sync bits at
  // the start.
  const std::pair<Bytes, Bytes> cases[] = {
      {{0xFF, 0xF1, 0x50, 0x40, 0, 0, 0}, {0x12, 0x08}},  // LC, 44100 Hz, mono
      {{0xFF, 0xF1, 0x68, 0x40, 0, 0, 0}, {0x15, 0x08}},  // LC, 11025 Hz, mono
      {{0xFF, 0xF1, 0x50, 0x80, 0, 0, 0}, {0x12, 0x10}},  // LC, 44100 Hz, stereo
      {{0xFF, 0xF1, 0x7C, 0x40, 0, 0, 0}, {}},            // sampling index 15
      {{0x12, 0x08, 0, 0, 0, 0, 0}, {}},                  // no ADTS header
  };
  for (const auto& [adts, config] : cases) EXPECT_EQ(AudioConfigFromAdts(adts.data(), adts.size()), config);
}

}  // namespace
