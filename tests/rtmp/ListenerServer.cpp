/*
 * Runs ffmpeg as a child process that accepts one RTMP publisher and copies its stream into an FLV
 * file, then measures that file with ffprobe. Start has to come first, because it chooses the port
 * and path the other methods use. A test waits for the listener, publishes to Url, and calls
 * WaitForEnd before it reads the track times, since ffmpeg completes the file only as it ends.
 */
#include "ListenerServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace trv::test {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool ListenerServer::Start() {
  port_ = FreeTcpPort();
  file_ = MakeTempDir("listener") + "/out.flv";
  // The timeout command ends a listener nobody connects to after 120 s, and kills it 2 s later if
  // it ignores that.
  return proc_.Start({"timeout", "-k", "2", "120", "ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i", Url(),
                      "-c", "copy", "-y", file_},
                     {}, file_ + ".log");
}

std::string ListenerServer::Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/demo"; }

bool ListenerServer::WaitUntilListening(int timeoutMs) const {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port_);
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream f(line);
      std::string slot, addr, remote, state;
      f >> slot >> addr >> remote >> state;
      // State 0A is LISTEN.
      if (addr == local && state == "0A") return true;
    }
    SleepMs(50);
  }
  return false;
}

bool ListenerServer::WaitForEnd() {
  // Gives up after about 15 s (300 times 50 ms).
  for (int i = 0; i < 300 && proc_.Running(); ++i) SleepMs(50);
  return !proc_.Running();
}

namespace {

std::map<std::string, std::pair<double, double>> TrackRanges(const std::string& file) {
  CommandResult r = RunCommand(
      {"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time", "-of", "csv=p=0", file},
      30);
  std::map<std::string, std::pair<double, double>> range;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, pts, dur;
    std::getline(fields, kind, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, dur, ',');
    if (pts.empty() || pts == "N/A") continue;
    double t = std::stod(pts), end = t + (dur.empty() || dur == "N/A" ? 0 : std::stod(dur));
    auto [it, fresh] = range.try_emplace(kind, t, end);
    // Packets come in decoding order, so with reordered frames the first one need not have the
    // smallest time.
    if (!fresh) {
      it->second.first = std::min(it->second.first, t);
      it->second.second = std::max(it->second.second, end);
    }
  }
  return range;
}

}  // namespace

std::map<std::string, double> TrackSpans(const std::string& file) {
  std::map<std::string, double> spans;
  for (const auto& [kind, r] : TrackRanges(file)) spans[kind] = r.second - r.first;
  return spans;
}

std::map<std::string, double> TrackEnds(const std::string& file) {
  std::map<std::string, double> ends;
  for (const auto& [kind, r] : TrackRanges(file)) ends[kind] = r.second;
  return ends;
}

}  // namespace trv::test
