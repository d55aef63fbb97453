// Records the screen ($DISPLAY) and the default microphone into the file given, for the given
// number of seconds; the tests kill it part-way. Optional: width and height (default 320 x 240).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "rtmpPublishObjectUnit.h"
#include "u_CaptureAudio.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE SECONDS [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  trv::TScreenStreamParams p;
  p.x = 0;
  p.y = 0;
  p.width = argc > 4 ? std::atoi(argv[3]) : 320;
  p.height = argc > 4 ? std::atoi(argv[4]) : 240;
  p.keyFrameSeconds = 2;
  p.microphone = trv::kDefaultMicrophoneGuid;
  p.fileName = argv[1];
  p.dpi = 96;
  trv::TRTMPScreenStream s(p);
  if (!s.Start()) {
    std::fprintf(stderr, "%s\n", s.ErrorText().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  s.Stop();
  return 0;
}
