#pragma once
// ffmpeg as a one-shot RTMP server that copies what is published into an FLV file, and readers
// of what arrived.
#include <map>
#include <string>

#include "TestServers.h"

namespace trv::test {

class ListenerServer {
 public:
  bool Start();
  std::string Url() const;
  const std::string& File() const { return file_; }
  // True once the listener accepts connections (seen in /proc/net/tcp, without connecting,
  // since it accepts only one).
  bool WaitUntilListening(int timeoutMs = 10000) const;
  // After the publisher left, ffmpeg finishes the file and ends.
  bool WaitForEnd();

 private:
  ChildProcess proc_;
  std::string file_;
  int port_ = 0;
};

// Seconds from the first packet to the end of the last one, per stream kind ("video", "audio").
std::map<std::string, double> TrackSpans(const std::string& file);
// Seconds at which the last packet of each stream kind ends.
std::map<std::string, double> TrackEnds(const std::string& file);

}  // namespace trv::test
