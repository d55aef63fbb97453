#pragma once
// The RTMP publishing client: address parsing and the flat client operations the live hooks use
// (connect, publish, metadata, audio and video messages, disconnect) around one client context.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "u_Connection.h"
#include "u_Serializer.h"

namespace trv {

// rtmp://host[:port]/app/stream split up. TcUrl is the address up to its last "/".
struct RtmpAddress {
  std::string TcUrl;
  std::string Host;  // with an optional ":port"
  std::string App;   // may itself contain "/"
  std::string Stream;
};

bool ParseRtmpAddress(std::string_view address, RtmpAddress& out);
// "host" or "host:port" (port 1-65535; 1935 when absent).
bool SplitHostPort(const std::string& hostPart, std::string& host, int& port);

struct RtmpContext {
  std::unique_ptr<TConnection> Connection;
  RtmpAddress Address;
  std::string PageUrl;          // sent as swfUrl and pageUrl when not empty
  uint32_t StreamId = 0;        // the message stream the server created for publishing
  std::string PublishType = "record";
  std::string LastStatus;       // the last "code=" line the server sent, for messages to the user
  // Raised by RtmpCancel from any thread: connecting, publishing and sending give up within
  // TConnection::kCancelCheckMs. Whoever owns the context lowers it before the next connect.
  std::atomic<bool> Cancel{false};
  // Media packaging state of the current connection.
  bool VideoConfigSent = false;
  std::vector<uint8_t> Sps, Pps;
  int AudioConfigCountdown = 0;
  std::vector<uint8_t> AudioConfig;  // AudioSpecificConfig of raw AAC frames
  TByteBuffer Body{4096};
  std::vector<std::pair<size_t, size_t>> Nals;  // offset, size of each unit of the current picture
};

inline constexpr int kRtmpWaitMs = 3000;

bool RtmpConnect(RtmpContext& ctx, const std::string& address);
// "record" and "append" publish as such, anything else as "live". True once the server confirmed
// with NetStream.Publish.Start.
bool RtmpPublish(RtmpContext& ctx, const std::string& type);
bool RtmpIsConnected(const RtmpContext& ctx);
// Type 8: an AAC frame, with an ADTS header or raw (then the context's AudioConfig describes it).
// Type 9: one picture as an H.264 Annex B stream. timestamp: milliseconds on the stream's clock.
bool RtmpSend(RtmpContext& ctx, const uint8_t* bytes, size_t length, int type, uint32_t timestamp);
bool RtmpSendAacFrame(RtmpContext& ctx, const uint8_t* raw, size_t length, uint32_t timestamp);
bool RtmpSendAvcPicture(RtmpContext& ctx, const uint8_t* annexB, size_t length, bool keyFrame,
                        uint32_t timestamp);

std::unique_ptr<TInvokeBuffer> RtmpMetadataNew();
bool RtmpMetadataAddText(TInvokeBuffer* message, std::string_view name, const char* text);
bool RtmpMetadataAddNumber(TInvokeBuffer* message, std::string_view name, double number);
bool RtmpMetadataSend(RtmpContext& ctx, std::unique_ptr<TInvokeBuffer> message);

// Wakes every blocked send at once; the context stays usable for RtmpDisconnect.
void RtmpAbort(RtmpContext& ctx);
// Makes a connect, publish or send under way on another thread give up soon. Touches only the
// context's Cancel flag, so it is safe while that thread is still setting up the connection.
void RtmpCancel(RtmpContext& ctx);
void RtmpDisconnect(RtmpContext& ctx);

// The two-byte AudioSpecificConfig an ADTS header describes, or empty when it is not one.
std::vector<uint8_t> AudioConfigFromAdts(const uint8_t* header, size_t length);
// The FLV/RTMP AVC sequence header body for an SPS and PPS (without start codes).
bool BuildAvcSequenceHeader(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, TByteBuffer& out);
// Start and size of each NAL unit of an Annex B stream (3- or 4-byte start codes).
void SplitAnnexB(const uint8_t* data, size_t n, std::vector<std::pair<size_t, size_t>>& nals);

}  // namespace trv
