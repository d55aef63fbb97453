/*
 * Drives a publishing session over one RtmpContext: an address is parsed, a connection opened, a
 * stream created and published, and then metadata, AAC frames and H.264 pictures are wrapped in
 * their FLV-style bodies and sent. Connecting and publishing send a request and block on a
 * TStatusWaiter, which is fed the connection's text lines through a watcher until a reply decides
 * the outcome. Media calls need the stream id that RtmpPublish stores, so the order is connect,
 * publish, send, disconnect. Audio and video build their messages in the same ctx.Body without a
 * lock, so sends on one context must not overlap.
 */
#include "u_RTMP.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace trv {
namespace {

// The views need not be null-terminated; checking the size first keeps strncasecmp inside both.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The status lines of one server reply, collected until its final "CallResult=" line, and a
// waiter the sending thread blocks on until a reply decided.
class TStatusWaiter {
 public:
  // Called with the lines of one complete reply; returns true when it decides the wait.
  using Decider = std::function<bool(TStatusWaiter&)>;
  // The decider runs inside OnLine with m_ held, so it may read and set the fields but must not
  // call OnLine or Wait, which would lock the same mutex again.
  explicit TStatusWaiter(Decider decide) : decide_(std::move(decide)) {}

  void OnLine(const std::string& line) {
    std::lock_guard lock(m_);
    if (done_) return;
    auto eq = line.find('=');
    // Without "=", find gives npos, so the whole line becomes the key and the value stays empty.
    // Only the first "=" splits, so a value may contain more of them.
    std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (EqualsNoCase(key, "CallResult")) {
      // Set before the decider runs, because the publish decider reads it.
      callSucceeded = EqualsNoCase(value, "RevaVID.Call.Success");
      if (decide_(*this)) {
        done_ = true;
        cv_.notify_all();
      }
      // An undecided reply must leave nothing behind, or its id or code could be taken for part of
      // the next one. lastCode survives so that the caller can still report the last status after
      // a timeout.
      name.clear();
      id.clear();
      param.clear();
      code.clear();
      return;
    }
    if (EqualsNoCase(key, "InvokeName")) name = value;
    else if (EqualsNoCase(key, "InvokeID")) id = value;
    else if (EqualsNoCase(key, "Param") && param.empty()) param = value;
    else if (EqualsNoCase(key, "code")) {
      code = value;
      lastCode = value;
    }
  }

  // Until a reply decided, the connection dropped, or ms passed.
  bool Wait(const TConnection& conn, int ms) {
    // The wait runs in slices of 20 ms because a drop or a cancel does not notify cv_; it is
    // noticed when the loop next tests its condition. The steady clock keeps the deadline
    // unaffected by changes to the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(m_);
    while (!done_ && conn.Connected() && !conn.Cancelled() && std::chrono::steady_clock::now() < end)
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    // False covers both a refusal by the decider and a wait that ended undecided.
    return done_ && success;
  }

  std::string name, id, param, code, lastCode;
  long long result = 0;  // what the deciding reply carried, for the caller
  bool callSucceeded = false;
  bool success = false;

 private:
  Decider decide_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// AudioConfig is deliberately left alone: it may describe raw AAC frames and has to outlast a
// reconnect. The zero countdown makes the first audio frame send its sequence header again.
void ResetMediaState(RtmpContext& ctx) {
  ctx.StreamId = 0;
  ctx.VideoConfigSent = false;
  ctx.Sps.clear();
  ctx.Pps.clear();
  ctx.AudioConfigCountdown = 0;
  ctx.LastStatus.clear();
}

}  // namespace

bool ParseRtmpAddress(std::string_view address, RtmpAddress& out) {
  out = RtmpAddress{};
  if (address.size() < 7 || !StartsWithNoCase(address, "rtmp://")) return false;
  // Pieces between slashes shorter than two characters are skipped, so "rtmp:" is the first
  // segment and the host the second.
  size_t pos = 0;
  std::vector<std::string_view> segments;
  while (segments.size() < 2) {
    size_t slash = address.find('/', pos);
    if (slash == std::string_view::npos) return false;
    std::string_view piece = address.substr(pos, slash - pos);
    if (piece.size() >= 2) segments.push_back(piece);
    pos = slash + 1;
  }
  std::string_view rest = address.substr(pos);
  size_t last = rest.rfind('/');
  if (last == std::string_view::npos) return false;
  std::string_view app = rest.substr(0, last), stream = rest.substr(last + 1);
  if (segments[1].empty() || app.empty() || stream.empty()) return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  // last counts from the start of rest, so pos + last is the position of the final slash in the
  // whole address.
  out.TcUrl.assign(address.substr(0, pos + last));
  out.Host.assign(segments[1]);
  out.App.assign(app);
  out.Stream.assign(stream);
  return true;
}

// "host:" with nothing after the colon also gets 1935. host and port are written before the checks
// finish, so ignore them when this returns false.
bool SplitHostPort(const std::string& hostPart, std::string& host, int& port) {
  size_t colon = hostPart.find(':');
  host = hostPart.substr(0, colon);
  port = 1935;
  if (colon != std::string::npos && colon + 1 < hostPart.size()) {
    std::string digits = hostPart.substr(colon + 1);
    // At most five digits and nothing else, so std::stoi can neither throw nor overflow.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(digits);
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

bool RtmpConnect(RtmpContext& ctx, const std::string& address) {
  RtmpDisconnect(ctx);
  ResetMediaState(ctx);
  if (!ParseRtmpAddress(address, ctx.Address) || ctx.Cancel) return false;
  auto conn = std::make_unique<TConnection>();
  conn->SetCancelFlag(&ctx.Cancel);
  // The first complete reply decides, whatever it is; success stays false unless its code is the
  // Success one.
  TStatusWaiter waiter([](TStatusWaiter& w) {
    if (EqualsNoCase(w.code, "NetConnection.Connect.Success")) w.success = true;
    if (EqualsNoCase(w.code, "NetConnection.Connect.Rejected") || EqualsNoCase(w.code, "NetConnection.Connect.Closed"))
      w.success = false;
    return true;
  });
  // Installed before Open so that lines delivered while it runs are not missed. The lambda refers
  // to a local waiter, so the watcher has to be removed before this function returns.
  conn->SetWatcher([&waiter](const std::string& line) { waiter.OnLine(line); });
  bool ok = conn->Open(ctx.Address, ctx.PageUrl) && waiter.Wait(*conn, kRtmpWaitMs);
  conn->SetWatcher(nullptr);
  ctx.LastStatus = waiter.lastCode;
  if (!ok) return false;
  ctx.Connection = std::move(conn);
  return true;
}

// Makes two round trips, createStream and then publish, each with its own wait of up to
// kRtmpWaitMs. A failure leaves the connection open; closing it is up to the caller.
bool RtmpPublish(RtmpContext& ctx, const std::string& type) {
  if (!RtmpIsConnected(ctx)) return false;
  ctx.PublishType = type == "record" || type == "append" ? type : "live";
  TConnection& conn = *ctx.Connection;

  // The stream to publish on is the one the server creates, named in its reply.
  uint32_t txn = TConnection::NextTransaction();
  std::string txnText = std::to_string(txn);
  TStatusWaiter created([&](TStatusWaiter& w) {
    // Replies to other calls are passed over and the wait goes on.
    if (w.id != txnText) return false;
    // A "_result" with Param "1" yields stream 1. An "_error" for this transaction yields 0, which
    // ends the wait at once as a failure instead of running into the timeout.
    long long id = w.name == "_result" && !w.param.empty() ? std::atoll(w.param.c_str()) : 0;
    w.success = id > 0 && id < 0x7FFFFFFF;
    w.result = id;
    return true;
  });
  conn.SetWatcher([&](const std::string& line) { created.OnLine(line); });
  TInvokeBuffer create;
  create.String("createStream");
  create.Number(txn);
  create.Null();
  create.Flip();
  bool ok = conn.Send(rtmp::kCommandChannel, rtmp::kCommand, 0, 0, create) && created.Wait(conn, kRtmpWaitMs);
  conn.SetWatcher(nullptr);
  if (!ok) return false;
  ctx.StreamId = static_cast<uint32_t>(created.result);

  // Success is the server's NetStream.Publish.Start, not merely any reply.
  TStatusWaiter published([](TStatusWaiter& w) {
    if (w.name == "onStatus" && EqualsNoCase(w.code, "NetStream.Publish.Start")) {
      w.success = true;
      return true;
    }
    // An onStatus that succeeded but carries another code falls through, and the wait continues
    // for the Start status.
    if (w.name == "_error" || (w.name == "onStatus" && !w.callSucceeded)) {
      w.success = false;
      return true;
    }
    return false;
  });
  conn.SetWatcher([&](const std::string& line) { published.OnLine(line); });
  TInvokeBuffer publish;
  publish.String("publish");
  publish.Number(TConnection::NextTransaction());
  publish.Null();
  publish.String(ctx.Address.Stream);
  publish.String(ctx.PublishType);
  publish.Flip();
  ok = conn.Send(rtmp::kCommandChannel, rtmp::kCommand, ctx.StreamId, 0, publish) && published.Wait(conn, kRtmpWaitMs);
  conn.SetWatcher(nullptr);
  ctx.LastStatus = published.lastCode;
  return ok;
}

bool RtmpIsConnected(const RtmpContext& ctx) { return ctx.Connection && ctx.Connection->Connected(); }

// Leaves the object open so that the Add functions can append properties; RtmpMetadataSend closes
// it, so nothing may be added after that.
std::unique_ptr<TInvokeBuffer> RtmpMetadataNew() {
  auto m = std::make_unique<TInvokeBuffer>(2048);
  m->String("@setDataFrame");
  m->String("onMetaData");
  m->ObjectStart();
  return m;
}

bool RtmpMetadataAddText(TInvokeBuffer* message, std::string_view name, const char* text) {
  if (!message || name.empty() || !text) return false;
  return message->Property(name, std::string_view(text));
}

bool RtmpMetadataAddNumber(TInvokeBuffer* message, std::string_view name, double number) {
  if (!message || name.empty()) return false;
  return message->Property(name, number);
}

// Takes ownership, so the message is gone after the call even when it was not sent.
bool RtmpMetadataSend(RtmpContext& ctx, std::unique_ptr<TInvokeBuffer> message) {
  if (!message || !RtmpIsConnected(ctx)) return false;
  message->ObjectEnd();
  message->Flip();
  return ctx.Connection->Send(rtmp::kDataChannel, rtmp::kData, ctx.StreamId, 0, *message);
}

// Example: FF F1 50 80 has object type 2, rate index 4 and 2 channels, which pack into 12 10.
std::vector<uint8_t> AudioConfigFromAdts(const uint8_t* h, size_t length) {
  // The mask 0xF6 tests the rest of the sync word and the layer bits, and ignores the MPEG version
  // and CRC bits, which may take either value.
  if (length < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return {};
  unsigned objectType = (h[2] >> 6) + 1u;
  unsigned index = (h[2] >> 2) & 0x0F;
  unsigned channels = (h[2] & 1u) << 2 | h[3] >> 6;
  // Indexes above 12 name no table rate, and channel value 0 means the layout is described
  // elsewhere in the stream, so two bytes could not express either.
  if (index > 12 || channels == 0) return {};
  return {static_cast<uint8_t>(objectType << 3 | index >> 1), static_cast<uint8_t>((index & 1) << 7 | channels << 3)};
}

bool RtmpSendAacFrame(RtmpContext& ctx, const uint8_t* raw, size_t length, uint32_t timestamp) {
  if (!RtmpIsConnected(ctx) || !raw || length == 0 || ctx.AudioConfig.empty()) return false;
  TConnection& conn = *ctx.Connection;
  TByteBuffer& body = ctx.Body;
  // The sequence header goes before the 1st, 101st, 201st ... frame, for receivers joining late.
  if (ctx.AudioConfigCountdown <= 0) {
    ctx.AudioConfigCountdown = 100;
    body.Allocate(2 + static_cast<int32_t>(ctx.AudioConfig.size()));
    // 0xAF marks AAC; the second byte tells a sequence header (0) from a raw frame (1).
    body.PutByte(0xAF);
    body.PutByte(0x00);
    body.PutBytes(ctx.AudioConfig.data(), ctx.AudioConfig.size());
    body.Flip();
    if (!conn.Send(rtmp::kAudioChannel, rtmp::kAudio, ctx.StreamId, timestamp, body)) return false;
  }
  --ctx.AudioConfigCountdown;
  body.Allocate(2 + static_cast<int32_t>(length));
  body.PutByte(0xAF);
  body.PutByte(0x01);
  body.PutBytes(raw, length);
  body.Flip();
  return conn.Send(rtmp::kAudioChannel, rtmp::kAudio, ctx.StreamId, timestamp, body);
}

// Example: 00 00 00 01 67 42 00 00 01 68 gives (4, 2) and (9, 1). Bytes before the first start
// code are ignored, and empty units are dropped, so callers may read the first byte of every
// entry.
void SplitAnnexB(const uint8_t* d, size_t n, std::vector<std::pair<size_t, size_t>>& nals) {
  nals.clear();
  // SIZE_MAX means that no start code has been seen yet.
  size_t start = SIZE_MAX;
  size_t i = 0;
  while (i + 3 <= n) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        // A zero just before the start code belongs to a 4-byte start code.
        while (end > start && d[end - 1] == 0) --end;
        if (end > start) nals.emplace_back(start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && n > start) nals.emplace_back(start, n - start);
}

bool BuildAvcSequenceHeader(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, TByteBuffer& out) {
  // The two sizes go into 16-bit fields, and bytes 1 to 3 of the SPS are read below.
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return false;
  // The 16 fixed bytes are 6 of tag header and version, 3 of profile data, 2 of flags, 2 for the
  // SPS size, 1 for the PPS count and 2 for the PPS size.
  out.Allocate(static_cast<int32_t>(16 + sps.size() + pps.size()));
  for (uint8_t b : {0x17, 0x00, 0x00, 0x00, 0x00, 0x01}) out.PutByte(b);
  // Profile, compatibility flags and level as the SPS states them.
  out.PutByte(sps[1]);
  out.PutByte(sps[2]);
  out.PutByte(sps[3]);
  out.PutByte(0xFF);  // 4-byte NAL lengths
  out.PutByte(0xE1);  // one SPS
  out.Put16(static_cast<uint16_t>(sps.size()));
  out.PutBytes(sps.data(), sps.size());
  out.PutByte(1);
  out.Put16(static_cast<uint16_t>(pps.size()));
  out.PutBytes(pps.data(), pps.size());
  out.Flip();
  return true;
}

// Turns Annex B start codes into length prefixes and sends the parameter sets separately as a
// sequence header. A call holding just an SPS and PPS may send that header and still return false,
// so false does not prove the connection is lost.
bool RtmpSendAvcPicture(RtmpContext& ctx, const uint8_t* data, size_t length, bool keyFrame, uint32_t timestamp) {
  if (!RtmpIsConnected(ctx) || !data || length == 0) return false;
  TConnection& conn = *ctx.Connection;
  SplitAnnexB(data, length, ctx.Nals);
  const uint8_t* sps = nullptr;
  const uint8_t* pps = nullptr;
  size_t spsSize = 0, ppsSize = 0, units = 0, unitBytes = 0;
  for (auto [off, size] : ctx.Nals) {
    int type = data[off] & 0x1F;
    if (type == 7 && !sps) sps = data + off, spsSize = size;
    else if (type == 8 && !pps) pps = data + off, ppsSize = size;
    else if (type == 5) keyFrame = true;
    // Parameter sets and access unit delimiters (7, 8, 9) stay out of the picture. The copying
    // loop below must skip the same types, or the body would not match the size allocated from
    // these totals.
    if (type != 7 && type != 8 && type != 9) ++units, unitBytes += size;
  }
  if (sps && pps &&
      (!ctx.VideoConfigSent || ctx.Sps.size() != spsSize || !std::equal(ctx.Sps.begin(), ctx.Sps.end(), sps) ||
       ctx.Pps.size() != ppsSize || !std::equal(ctx.Pps.begin(), ctx.Pps.end(), pps))) {
    std::vector<uint8_t> s(sps, sps + spsSize), p(pps, pps + ppsSize);
    if (BuildAvcSequenceHeader(s, p, ctx.Body)) {
      if (!conn.Send(rtmp::kVideoChannel, rtmp::kVideo, ctx.StreamId, timestamp, ctx.Body)) return false;
      // Remembered only after a successful send, so a header that failed is tried again with the
      // next SPS and PPS.
      ctx.Sps = std::move(s);
      ctx.Pps = std::move(p);
      ctx.VideoConfigSent = true;
    }
  }
  // Without a sequence header no receiver can decode the picture.
  if (!ctx.VideoConfigSent || units == 0) return false;
  TByteBuffer& body = ctx.Body;
  // Five bytes of tag header plus a 4-byte length per unit: slices of 1000 and 500 bytes need 5 +
  // 8 + 1500 = 1513.
  body.Allocate(static_cast<int32_t>(5 + units * 4 + unitBytes));
  body.PutByte(keyFrame ? 0x17 : 0x27);
  body.PutByte(0x01);
  // A composition offset of 0 means pictures are shown at their message timestamp.
  body.Put24(0);
  // Every unit gets its own length, so pictures of several slices stay whole.
  for (auto [off, size] : ctx.Nals) {
    int type = data[off] & 0x1F;
    if (type == 7 || type == 8 || type == 9) continue;
    body.Put32(static_cast<uint32_t>(size));
    body.PutBytes(data + off, size);
  }
  body.Flip();
  return conn.Send(rtmp::kVideoChannel, rtmp::kVideo, ctx.StreamId, timestamp, body);
}

bool RtmpSend(RtmpContext& ctx, const uint8_t* bytes, size_t length, int type, uint32_t timestamp) {
  if (!RtmpIsConnected(ctx) || !bytes || length == 0) return false;
  // keyFrame can be passed as false because an IDR unit (type 5) in the data raises it.
  if (type == rtmp::kVideo) return RtmpSendAvcPicture(ctx, bytes, length, false, timestamp);
  if (type != rtmp::kAudio) return false;
  if (length >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0) {
    size_t header = (bytes[1] & 1) ? 7 : 9;  // without or with CRC
    // The frame length inside the ADTS header is not read; everything after the header is sent as
    // one frame, so the buffer must hold exactly one.
    if (length <= header) return false;
    std::vector<uint8_t> config = AudioConfigFromAdts(bytes, length);
    if (config.empty()) return false;
    if (config != ctx.AudioConfig) {
      ctx.AudioConfig = std::move(config);
      // Forces a new sequence header ahead of this frame, since receivers would otherwise decode
      // it with the old configuration.
      ctx.AudioConfigCountdown = 0;
    }
    return RtmpSendAacFrame(ctx, bytes + header, length - header, timestamp);
  }
  // Raw frames rely on an AudioConfig set by the caller or learned from an earlier ADTS frame;
  // with none, the send returns false.
  return RtmpSendAacFrame(ctx, bytes, length, timestamp);
}

void RtmpCancel(RtmpContext& ctx) { ctx.Cancel = true; }

// Unlike RtmpCancel this reads the Connection pointer, so it must not run while another thread is
// connecting or disconnecting the same context.
void RtmpAbort(RtmpContext& ctx) {
  if (ctx.Connection) ctx.Connection->Abort();
}

// Calling it again does nothing, which lets RtmpConnect begin with it unconditionally.
void RtmpDisconnect(RtmpContext& ctx) {
  if (!ctx.Connection) return;
  ctx.Connection->Close();
  ctx.Connection.reset();
}

}  // namespace trv
