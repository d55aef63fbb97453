// How long the chunk decoder takes for a 1 MiB message that a server trickles in one byte per
// receive, with the default 128-byte chunks and with the whole message in one chunk (the case
// that used to cost time growing with the square of the message). Prints the median and the
// slowest of several runs, and the room the decoder keeps afterwards.
//
//   rtmp_decode_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "u_RTMPProtocolDecoder.h"
#include "u_RTMPProtocolEncoder.h"

using namespace trv;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> Wire(uint32_t chunkSize) {
  TRTMPProtocolEncoder enc;
  TByteBuffer out;
  std::vector<uint8_t> wire;
  auto append = [&](uint32_t channel, uint8_t type, const std::vector<uint8_t>& payload) {
    ChannelHeader h;
    h.ChannelId = channel;
    h.Type = type;
    enc.Encode(h, payload.data(), payload.size(), out);
    wire.insert(wire.end(), out.Current(), out.Current() + out.Remaining());
  };
  append(rtmp::kControlChannel, rtmp::kSetChunkSize,
         {static_cast<uint8_t>(chunkSize >> 24), static_cast<uint8_t>(chunkSize >> 16),
          static_cast<uint8_t>(chunkSize >> 8), static_cast<uint8_t>(chunkSize)});
  enc.SetChunkSize(chunkSize);
  std::vector<uint8_t> payload(TRTMPProtocolDecoder::kMaxMessageLength);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  append(rtmp::kCommandChannel, rtmp::kCommand, payload);
  return wire;
}

// CPU time of this thread: on a shared machine the wall time also counts waiting for a core.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::printf("1 MiB message fed one byte per receive (%d runs; shared machine, figures vary)\n", runs);
  for (uint32_t chunkSize : {rtmp::kDefaultChunkSize, TRTMPProtocolDecoder::kMaxMessageLength}) {
    const std::vector<uint8_t> wire = Wire(chunkSize);
    std::vector<double> ms, cpu;
    size_t messages = 0, retained = 0;
    for (int r = 0; r < runs; ++r) {
      messages = 0;
      TRTMPProtocolDecoder decoder([&](const TRTMPMessage&) { ++messages; }, nullptr);
      const auto t0 = Clock::now();
      const double c0 = ThreadCpuMs();
      for (uint8_t b : wire)
        if (!decoder.Decode(&b, 1)) break;
      cpu.push_back(ThreadCpuMs() - c0);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      retained = decoder.RetainedBytes();
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("  chunk size %7u: median %7.2f ms (CPU %6.2f ms), slowest %7.2f ms (CPU %6.2f ms), messages %zu, "
                "room kept after %zu bytes\n",
                chunkSize, ms[ms.size() / 2], cpu[cpu.size() / 2], ms.back(), cpu.back(), messages, retained);
  }
  return 0;
}
