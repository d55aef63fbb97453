#pragma once
// One RTMP connection: the TCP socket, the handshake, the reading thread that decodes what the
// server sends, and every send under one SendLock so that chunks of different messages never
// interleave. Every wait on the socket is bounded: a silent server cannot hang a caller.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "u_ByteBuffer.h"
#include "u_Deserializer.h"
#include "u_RTMPProtocolDecoder.h"
#include "u_RTMPProtocolEncoder.h"

namespace trv {

struct RtmpAddress;

class TConnection {
 public:
  static constexpr int kConnectTimeoutMs = 4000;
  static constexpr int kHandshakeTimeoutMs = 5000;
  static constexpr int kSendTimeoutMs = 5000;
  static constexpr uint32_t kAckStep = 5242880;
  static constexpr int kCancelCheckMs = 50;

  using LineCallback = std::function<void(const std::string& line)>;

  TConnection();
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Socket, handshake, connect command, reading thread. True when the reading thread runs; the
  // server's answer arrives as status lines.
  bool Open(const RtmpAddress& address, const std::string& pageUrl);
  // Encodes and sends one message; false (and the connection ends) when the server does not take
  // it within the send time-out.
  bool Send(uint32_t channel, uint8_t type, uint32_t streamId, uint32_t timestamp, const uint8_t* payload,
            size_t n);
  bool Send(uint32_t channel, uint8_t type, uint32_t streamId, uint32_t timestamp, TByteBuffer& payload) {
    return Send(channel, type, streamId, timestamp, payload.Current(), static_cast<size_t>(payload.Remaining()));
  }
  bool Connected() const { return connected_; }
  // Wakes every blocked send and the reading thread; safe from any thread, the object stays valid.
  void Abort();
  // Abort and wait for the reading thread; the socket is closed.
  void Close();

  // A flag another thread may raise to give up: every wait (connect, handshake, send) checks it
  // at least every kCancelCheckMs and ends with failure once it is set. Set before Open.
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  bool Cancelled() const { return cancel_ && cancel_->load(); }

  // Receives every status line (and the final "CallResult=..." line) on the reading thread.
  void SetWatcher(LineCallback watcher);
  void SetStatusCallback(LineCallback cb);

  static uint32_t NextTransaction();
  uint64_t BytesSent() const { return bytesSent_; }

 private:
  bool ConnectSocket(const std::string& host, int port);
  bool Handshake();
  bool SendAll(const uint8_t* p, size_t n, int timeoutMs);
  bool ReceiveAll(uint8_t* p, size_t n, int timeoutMs);
  void ReadLoop();
  void OnMessage(const TRTMPMessage& m);
  void Report(const std::string& line);
  void SendAcknowledgementIfDue();

  const std::atomic<bool>* cancel_ = nullptr;
  std::atomic<int> socket_{-1};
  std::atomic<bool> connected_{false};
  std::atomic<bool> reading_{false};
  std::thread reader_;

  std::mutex SendLock;  // the encoder's chunk-stream state and every write to the socket
  TRTMPProtocolEncoder encoder_;
  TByteBuffer out_{4096};

  TRTMPProtocolDecoder decoder_;
  TDeserializer deserializer_;
  THash ResultList;
  THash DataList;
  uint32_t BytesReceived = 0;
  uint32_t AckThreshold = kAckStep;
  std::atomic<uint64_t> bytesSent_{0};

  std::mutex watchLock_;
  LineCallback watcher_;
  LineCallback statusCallback_;
};

}  // namespace trv
