/*
 * Connects to an RTMP server over TCP, shakes hands, sends the connect command and then lets one
 * thread read until the connection ends. Received bytes go from ReadLoop through decoder_ to
 * OnMessage, which flattens replies into key=value lines and hands them to the callbacks by way of
 * Report. Callers' messages, acknowledgements and the decoder's own replies meet in Send under
 * SendLock. Abort merely marks the connection dead and wakes the waiters; Close also joins the
 * reader and frees the descriptor, and Open starts with it.
 */
#include "u_Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "u_RTMP.h"
#include "u_Serializer.h"

namespace trv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHandshakeSize = 1536;
constexpr size_t kReceiveBlock = 20480;
constexpr const char* kFlashVersion = "WIN 9,0,115,0";

// Shared by every connection, so transaction numbers do not repeat across them until the counter
// wraps.
std::atomic<uint32_t> g_transaction{1};

int MsLeft(Clock::time_point end) {
  // Never negative, because poll takes a negative time-out as waiting for ever.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// One slice of a wait: short enough that a raised cancel flag is seen soon.
int Slice(Clock::time_point end) { return std::min(MsLeft(end), TConnection::kCancelCheckMs); }

}  // namespace

uint32_t TConnection::NextTransaction() { return g_transaction.fetch_add(1); }

TConnection::TConnection()
    : decoder_([this](const TRTMPMessage& m) { OnMessage(m); },
               [this](uint32_t channel, uint8_t type, uint32_t streamId, TByteBuffer& payload) {
                 Send(channel, type, streamId, 0, payload);
               }) {}

TConnection::~TConnection() { Close(); }

void TConnection::SetWatcher(LineCallback watcher) {
  std::lock_guard lock(watchLock_);
  watcher_ = std::move(watcher);
}

void TConnection::SetStatusCallback(LineCallback cb) {
  std::lock_guard lock(watchLock_);
  statusCallback_ = std::move(cb);
}

// Tries each resolved address, IPv6 or IPv4, until one connects. The time-out counts per address:
// two silent ones can take 8 seconds. The socket stays non-blocking afterwards.
bool TConnection::ConnectSocket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      const auto end = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
      pollfd p{fd, POLLOUT, 0};
      int r = 0;
      while (!Cancelled() && MsLeft(end) > 0) {
        r = ::poll(&p, 1, Slice(end));
        if (r != 0 && !(r < 0 && errno == EINTR)) break;
      }
      // A failed connect makes the socket writable as well, so SO_ERROR has to tell the two apart;
      // r is still 0 after a time-out.
      int err = 0;
      socklen_t len = sizeof err;
      ok = r == 1 && !Cancelled() && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (ok) {
      int one = 1;
      // Audio messages are small and late ones are useless: send them at once.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      socket_ = fd;
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  return ok;
}

// One deadline covers the whole buffer, however many partial sends it takes. On false, some bytes
// may already have gone out.
bool TConnection::SendAll(const uint8_t* p, size_t n, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (n > 0) {
    if (socket_ < 0) return false;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
    // SIGPIPE, which by default ends the process.
    ssize_t sent = ::send(socket_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      p += sent;
      n -= static_cast<size_t>(sent);
      bytesSent_ += static_cast<uint64_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{socket_, POLLOUT, 0};
      if (MsLeft(end) == 0 || Cancelled()) return false;
      int r = ::poll(&pf, 1, Slice(end));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool TConnection::ReceiveAll(uint8_t* p, size_t n, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (n > 0) {
    pollfd pf{socket_, POLLIN, 0};
    if (MsLeft(end) == 0 || Cancelled()) return false;
    int r = ::poll(&pf, 1, Slice(end));
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) return false;
    ssize_t got = ::recv(socket_, p, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool TConnection::Handshake() {
  // C0 (version 3) and C1: time 0, zero, then filler. No digest: servers accept the plain form.
  std::vector<uint8_t> c0c1(1 + kHandshakeSize, 0);
  c0c1[0] = 3;
  // Index 9 skips the version byte, four bytes of time and four of zero; the first filler byte is
  // 9 * 131 + 7 = 1186, cut to 162.
  for (size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<uint8_t>(i * 131 + 7);
  if (!SendAll(c0c1.data(), c0c1.size(), kHandshakeTimeoutMs)) return false;
  std::vector<uint8_t> s(1 + 2 * kHandshakeSize);
  if (!ReceiveAll(s.data(), s.size(), kHandshakeTimeoutMs)) return false;
  // C2 echoes S1.
  return SendAll(s.data() + 1, kHandshakeSize, kHandshakeTimeoutMs);
}

bool TConnection::Open(const RtmpAddress& address, const std::string& pageUrl) {
  Close();
  std::string host;
  int port = 0;
  if (!SplitHostPort(address.Host, host, port) || Cancelled()) return false;
  if (!ConnectSocket(host, port)) return false;
  if (!Handshake()) {
    Close();
    return false;
  }
  TInvokeBuffer cmd;
  cmd.String("connect");
  cmd.Number(NextTransaction());
  cmd.ObjectStart();
  cmd.Property("app", address.App);
  cmd.Property("flashVer", kFlashVersion);
  if (!pageUrl.empty()) {
    cmd.Property("swfUrl", pageUrl);
    cmd.Property("pageUrl", pageUrl);
  }
  cmd.Property("tcUrl", address.TcUrl);
  cmd.Property("fpad", false);
  cmd.Property("capabilities", 15.0);
  cmd.Property("audioCodecs", 3191.0);
  cmd.Property("videoCodecs", 252.0);
  cmd.Property("videoFunction", 1.0);
  // 0 asks for AMF0, the encoding TDeserializer reads.
  cmd.Property("objectEncoding", 0.0);
  cmd.ObjectEnd();
  cmd.Flip();
  // Set before the command goes out, since Send refuses while it is false.
  connected_ = true;
  if (!Send(rtmp::kCommandChannel, rtmp::kCommand, 0, 0, cmd)) {
    Close();
    return false;
  }
  reading_ = true;
  reader_ = std::thread([this] { ReadLoop(); });
  return connected_;
}

bool TConnection::Send(uint32_t channel, uint8_t type, uint32_t streamId, uint32_t timestamp,
                       const uint8_t* payload, size_t n) {
  if (!connected_ || Cancelled()) return false;
  std::lock_guard lock(SendLock);
  // Checked again because the connection may have ended while this thread waited for the lock.
  if (!connected_ || socket_ < 0) return false;
  ChannelHeader h;
  h.ChannelId = channel;
  h.Timestamp = timestamp;
  h.Type = type;
  h.StreamId = streamId;
  if (!out_.Allocate(static_cast<int32_t>(encoder_.MaxEncodedSize(n)))) return false;
  encoder_.Encode(h, payload, n, out_);
  if (!SendAll(out_.Current(), static_cast<size_t>(out_.Remaining()), kSendTimeoutMs)) {
    // Part of a message may be on the wire: the chunk stream is unusable from here on.
    Abort();
    return false;
  }
  return true;
}

// Takes no lock: Send calls it while holding SendLock, and another thread must be able to break a
// send that is blocked there. The descriptor is only shut down, not closed, so that its number
// cannot be reused while some thread still polls it.
void TConnection::Abort() {
  connected_ = false;
  int fd = socket_;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TConnection::Close() {
  Abort();
  // The reading thread never closes its own connection, so joining here cannot wait on itself.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  // Taken after the join, since the reading thread may need SendLock for an acknowledgement before
  // it can end. It also waits for a sender still using the socket.
  std::lock_guard lock(SendLock);
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

// Runs the decoder and OnMessage on this one thread, so the deserializer and both hashes need no
// lock. Leaving the loop keeps the socket open for Close and makes later sends fail through
// connected_.
void TConnection::ReadLoop() {
  std::vector<uint8_t> block(kReceiveBlock);
  while (connected_ && !Cancelled()) {
    pollfd pf{socket_, POLLIN, 0};
    // A short poll lets Close end this loop even if shutdown did not wake it.
    int r = ::poll(&pf, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    ssize_t got = ::recv(socket_, block.data(), block.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    BytesReceived += static_cast<uint32_t>(got);
    if (!decoder_.Decode(block.data(), static_cast<size_t>(got))) break;
    SendAcknowledgementIfDue();
  }
  connected_ = false;
  reading_ = false;
}

void TConnection::SendAcknowledgementIfDue() {
  if (BytesReceived < AckThreshold) return;
  // The first acknowledgement goes out at 5242880 bytes, the next at 10485760; each carries the
  // total so far.
  AckThreshold += kAckStep;
  TByteBuffer ack(4);
  ack.Put32(BytesReceived);
  ack.Flip();
  Send(rtmp::kControlChannel, rtmp::kAcknowledgement, 0, 0, ack);
  // Starts the count again before uint32_t overflows at 4294967296. Tested only when an
  // acknowledgement is due, it first holds at the 764th, near 4005560320 bytes.
  if (BytesReceived > 4000445610u) {
    BytesReceived = 0;
    AckThreshold = kAckStep;
  }
}

// Callbacks run with watchLock_ held: once SetWatcher returns, the old watcher is no longer
// running, but a callback that calls either setter would block on its own lock.
void TConnection::Report(const std::string& line) {
  std::lock_guard lock(watchLock_);
  if (statusCallback_) statusCallback_(line);
  if (watcher_) watcher_(line);
}

void TConnection::OnMessage(const TRTMPMessage& m) {
  TByteBuffer& p = *m.Payload;
  if (m.Type == rtmp::kData && m.StreamId != 0) {
    DataList.Clear();
    deserializer_.ClearFailed();
    deserializer_.SetTarget(&DataList);
    while (p.Remaining() > 0 && !deserializer_.Failed()) deserializer_.ReadValue(p);
    return;
  }
  if (m.Type != rtmp::kCommand && m.Type != rtmp::kData) return;
  ResultList.Clear();
  deserializer_.ClearFailed();
  deserializer_.SetTarget(&ResultList);
  // The next value read is stored under this key, so the command's name becomes InvokeName.
  ResultList.SetPendingKey("InvokeName");
  deserializer_.ReadValue(p);
  std::string name = ResultList.Get("InvokeName");
  bool result = name == "_result", error = name == "_error", status = name == "onStatus";
  if (!result && !error && !status) return;
  ResultList.SetPendingKey("InvokeID");
  deserializer_.ReadValue(p);
  if (p.Remaining() > 0) deserializer_.ReadValue(p);
  while (p.Remaining() > 0 && !deserializer_.Failed()) {
    ResultList.SetPendingKey("Param");
    deserializer_.ReadValue(p);
  }
  // Lines go out in order of arrival, with CallResult last as the end mark. The call counts as
  // failed on _error, or on onStatus with level "error" in upper or lower case.
  for (const auto& [k, v] : ResultList.Entries()) Report(k + "=" + v);
  bool failed = error || (status && strcasecmp(ResultList.Get("level").c_str(), "error") == 0);
  Report(failed ? "CallResult=RevaVID.Call.Failed" : "CallResult=RevaVID.Call.Success");
}

}  // namespace trv
