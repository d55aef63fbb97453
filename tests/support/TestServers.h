#pragma once
// Real components for tests, each started on its own and stopped by its destructor whatever
// happens: Xvfb, a PulseAudio server with a null sink, nginx with the RTMP module. Plus small
// helpers to run outside tools (ffprobe, ffmpeg, sox) and read what they say.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace trv::test {

void SetTestRoot(const std::string& root);
// The private folder of this test program (config/, data/, runtime/, tmp/, home/ below it).
const std::string& TestRoot();
// A new empty folder below TestRoot().
std::string MakeTempDir(const std::string& prefix = "d");
// The build tree's bin/ folder, where trvRecorder, pagepress and trvRecorderUpdate are.
std::string BinDir();
std::string SourceDir();

struct CommandResult {
  int exitCode = -1;  // -1 when it could not start or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};
// Runs argv (no shell), waits at most timeoutSec, and collects its output.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSec = 60,
                         const std::map<std::string, std::string>& env = {});

// A child process in its own process group; the destructor ends the whole group.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
             const std::string& outputFile = "/dev/null");
  // SIGTERM, then SIGKILL after graceMs. Returns the exit status as waitpid gave it.
  int Stop(int graceMs = 3000, int sig = 15);
  bool Running();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

int FreeTcpPort();

// Xvfb on a free display number (found through -displayfd).
class XvfbServer {
 public:
  ~XvfbServer() { Stop(); }
  bool Start(int width = 1280, int height = 720, int depth = 24);
  void Stop();
  // ":N"
  const std::string& Display() const { return display_; }
  bool Running() { return proc_.Running(); }

 private:
  bool StartOnce(int width, int height, int depth);
  ChildProcess proc_;
  std::string display_;
};

// A private PulseAudio server with the null sink "lesson"; its monitor is the microphone.
class PulseServer {
 public:
  ~PulseServer() { Stop(); }
  bool Start();
  void Stop();
  // Value for PULSE_SERVER.
  std::string ServerAddress() const { return "unix:" + dir_ + "/native"; }
  static std::string SinkName() { return "lesson"; }
  static std::string MonitorSource() { return "lesson.monitor"; }
  // The server's process, for tests that make it hang or die.
  pid_t Pid() const { return proc_.Pid(); }
  // Plays a sine tone into the sink until StopTone() or the destructor.
  bool PlayTone(double hz = 440.0, int seconds = 600);
  void StopTone();

 private:
  ChildProcess proc_;
  ChildProcess tone_;
  std::string dir_;
};

// nginx with the RTMP module on 127.0.0.1 and a free port; application "live" keeps what is
// published in RecordDir().
class NginxRtmpServer {
 public:
  ~NginxRtmpServer() { Stop(); }
  // extraServerConfig: more directives for the rtmp server block (for example "ping 1s;").
  // hls: the application also cuts the stream into HLS, served over HTTP at HlsUrl().
  bool Start(const std::string& extraServerConfig = "", bool hls = false);
  // Stops the server and starts it again with the same port and configuration.
  bool Restart();
  void Stop();
  std::string HlsUrl(const std::string& stream = "demo") const;
  pid_t Pid() const { return proc_.Pid(); }
  int Port() const { return port_; }
  std::string Url(const std::string& app = "live", const std::string& stream = "demo") const;
  const std::string& RecordDir() const { return recordDir_; }

 private:
  bool Launch();
  ChildProcess proc_;
  std::string dir_;
  std::string recordDir_;
  int port_ = 0;
  int httpPort_ = 0;
};

// Sets environment variables for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

struct StreamInfo {
  std::map<std::string, std::string> fields;  // codec_type, codec_name, width, height, sample_rate, ...
  std::string Get(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  }
};
// ffprobe's view of the streams of a file or URL.
std::vector<StreamInfo> ProbeStreams(const std::string& file, int timeoutSec = 30);
// Duration of the container in seconds (ffprobe format=duration), or -1.
double ProbeDuration(const std::string& file);
// The time in seconds of the first packet of a stream ("v:0", "a:0") as a player sees it, or -1.
double FirstPacketTime(const std::string& file, const std::string& stream);
// Time stamps (milliseconds) of the packets of one stream ("v:0", "a:0"), in file order.
std::vector<double> PacketTimesMs(const std::string& file, const std::string& stream);
// The longest time in seconds between two packets of a stream that follow each other, or -1.
double LargestPacketGap(const std::string& file, const std::string& stream);
// Runs `ffmpeg -v error -i file -f null -` and returns what it printed (empty when clean).
std::string DecodeErrors(const std::string& file, int timeoutSec = 60);

struct AudioAnalysis {
  double rms = 0;            // of 16-bit samples, 0..32767
  double dominantHz = 0;     // the strongest frequency between 50 and 4000 Hz
  double seconds = 0;
};
// Decodes the first audio stream to mono 44100 Hz and measures it.
AudioAnalysis AnalyzeAudio(const std::string& file);

// Decodes one video frame at time t (seconds) to a PPM and returns its pixels (RGB).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool Empty() const { return rgb.empty(); }
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
Picture ExtractFrame(const std::string& file, double t);
Picture ReadPpm(const std::string& file);

}  // namespace trv::test
