/*
 * Runs the outside programs that tests depend on (Xvfb, PulseAudio, nginx with RTMP) and measures
 * recorded media with ffprobe and ffmpeg. Long-running servers go through ChildProcess, one-off
 * tools through RunCommand, which collects their output under a deadline; both put the program in
 * a process group of its own so that its helpers can be killed with it. The servers are asked for
 * a real answer before Start reports success, so a test may connect at once. Scratch folders are
 * made below one shared root, which has to be set before the first server or probe if /tmp is not
 * wanted.
 */
#include "TestServers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace trv::test {
namespace {

std::string g_root = "/tmp";

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The result points into the strings of argv, so argv must outlive it and stay unchanged. The
// closing null pointer is what execvp takes as the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Called in the child between fork and exec, so the test's own environment stays as it was.
// Variables not named in env are inherited.
void ApplyEnv(const std::map<std::string, std::string>& env) {
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  struct stat st;
  while (Clock::now() < end) {
    if (::stat(path.c_str(), &st) == 0) return true;
    SleepMs(20);
  }
  return false;
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void SetTestRoot(const std::string& root) { g_root = root; }
const std::string& TestRoot() { return g_root; }

// mkdtemp writes the chosen name over the X's in t, hence the writable buffer. Returns an empty
// string when the folder cannot be made, for instance when the root does not exist.
std::string MakeTempDir(const std::string& prefix) {
  std::string t = g_root + "/" + prefix + ".XXXXXX";
  char* d = mkdtemp(t.data());
  return d ? std::string(d) : std::string();
}

std::string BinDir() {
  const char* b = getenv("TRV_BINARY_DIR");
  return std::string(b ? b : ".") + "/bin";
}

std::string SourceDir() {
  const char* s = getenv("TRV_SOURCE_DIR");
  return s ? s : ".";
}

// Forks, runs argv with its output sent into two pipes, and reads both until they close or the
// deadline passes. Reading them together matters: a program that fills one pipe while the other is
// being waited on would block. A program that cannot be executed shows up as exit code 127.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSec,
                         const std::map<std::string, std::string>& env) {
  CommandResult r;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of other programs the test starts; a stray write end
  // there would hold back the end of file. The copies that dup2 makes as 1 and 2 do not carry the
  // flag, so they survive the exec.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    ApplyEnv(env);
    auto a = Argv(argv);
    execvp(a[0], a.data());
    _exit(127);
  }
  // The parent has to drop its own write ends, or the reads below would never see the end of the
  // output.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSec);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    int n = poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the top, where the deadline check ends the loop.
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-up counts as readable too: data may still be waiting, and the read that then returns
      // 0 is what closes the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // The negative pid addresses the whole group made by setpgid in the child, so programs started
  // by the command end as well.
  if (r.timedOut) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // After a timeout or a death by signal exitCode keeps its initial value; only a normal exit sets
  // it.
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

ChildProcess::~ChildProcess() { Stop(); }

// True means only that the fork worked. If the program cannot be executed the child exits with
// 127, which shows later through Running or a server's own readiness check.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& outputFile) {
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // A test that dies (a sanitizer abort, a crash) takes its servers with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    ApplyEnv(env);
    auto a = Argv(argv);
    execvp(a[0], a.data());
    _exit(127);
  }
  // Done in the parent as well as in the child, since either may run first: Stop signals the
  // group, which must exist by then.
  if (pid_ > 0) setpgid(pid_, pid_);
  return pid_ > 0;
}

// Also reaps a child that has ended. Its status is kept and pid_ is cleared, so a later Stop
// returns that status and signals no reused pid.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Asks the group to end with sig, polls for up to graceMs, then kills it. The result is the raw
// waitpid status, to be read with WIFEXITED and the like, not an exit code. With no child running
// it returns the last known status, so calling it twice does no harm.
int ChildProcess::Stop(int graceMs, int sig) {
  if (pid_ <= 0) return status_;
  kill(-pid_, sig);
  auto end = Clock::now() + std::chrono::milliseconds(graceMs);
  while (Clock::now() < end) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // leftovers of the group
      pid_ = -1;
      return status_;
    }
    SleepMs(10);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
  return status_;
}

// Binds to port 0 so that the kernel picks an unused port, then reads the number back. The port is
// released before returning, so another process can take it first; callers should be ready to try
// again with a new one. Returns 0 when the bind fails.
int FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {
// Whether an X server answers on the local socket of display number `number`.
bool XSocketAnswers(const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}
}  // namespace

bool XvfbServer::Start(int width, int height, int depth) {
  // Servers that start at the same moment in parallel tests can race for a display number: one
  // of them may report a number and then give way to the other. A display is handed out only
  // once its server still runs a moment later and answers on its socket.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(width, height, depth)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // display_ has the form ":99", and the socket name needs only the number, so the colon is
      // cut off.
      if (proc_.Running() && XSocketAnswers(display_.substr(1))) return true;
    }
    Stop();
  }
  return false;
}

// Starts one server and reads its display number from a pipe: the bytes "99\n" give the display
// ":99". Fails when the server exits or stays silent for 20 seconds.
bool XvfbServer::StartOnce(int width, int height, int depth) {
  int fds[2];
  // Plain pipe without close-on-exec, because Xvfb must inherit the write end under the number
  // passed to -displayfd.
  if (pipe(fds) != 0) return false;
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  pid_t pid = -1;
  {
    // -displayfd writes the chosen display number to the pipe once the server is ready.
    // -noreset: without it the server resets whenever its last client leaves (a test's xdotool
    // or screenshot, say), and a program connecting during that reset is refused.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry,
                                     "-nolisten", "tcp", "-noreset", "-ac", "+extension", "RANDR", "-dpi", "96"};
    if (!proc_.Start(argv, {}, TestRoot() + "/xvfb.log")) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    pid = proc_.Pid();
  }
  // With the parent's write end closed, a server that dies early ends the pipe, and the read below
  // returns 0 at once without using up the 20 seconds.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (poll(&p, 1, 200) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  (void)pid;
  if (number.empty()) {
    proc_.Stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  proc_.Stop();
  display_.clear();
}

// Runs a private sound server with its own home and runtime folders, so it does not meet the
// user's PulseAudio. Its null sink "lesson" plays into nothing, and the sink's monitor source is
// what a recorder can use as a microphone.
bool PulseServer::Start() {
  dir_ = MakeTempDir("pulse");
  if (dir_.empty()) return false;
  mkdir((dir_ + "/home").c_str(), 0700);
  mkdir((dir_ + "/runtime").c_str(), 0700);
  std::map<std::string, std::string> env = {{"HOME", dir_ + "/home"}, {"XDG_RUNTIME_DIR", dir_ + "/runtime"},
                                            {"PULSE_RUNTIME_PATH", dir_ + "/runtime"}};
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                   "--use-pid-file=no", "--system=no",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
                                   "-L", "module-null-sink sink_name=lesson rate=44100",
                                   "-L", "module-always-sink"};
  if (!proc_.Start(argv, env, dir_ + "/pulse.log")) return false;
  // Clients reach the server through this socket, so its file is the first sign of life.
  if (!WaitForFile(dir_ + "/native", 10000)) return false;
  // The socket exists a little before the modules are loaded; ask until the sink answers.
  for (int i = 0; i < 100; ++i) {
    auto r = RunCommand({"pactl", "list", "short", "sources"}, 5, {{"PULSE_SERVER", ServerAddress()}});
    if (r.exitCode == 0 && r.out.find(MonitorSource()) != std::string::npos) {
      // Programs that ask for the default microphone then record what is played into the sink.
      RunCommand({"pactl", "set-default-source", MonitorSource()}, 5, {{"PULSE_SERVER", ServerAddress()}});
      return true;
    }
    SleepMs(50);
  }
  return false;
}

void PulseServer::Stop() {
  StopTone();
  proc_.Stop();
}

// sox makes raw samples and pacat plays them; rate, channels and sample format must agree on both
// sides of the pipe or the pitch changes. The shell and both programs share one process group, so
// StopTone ends them together.
bool PulseServer::PlayTone(double hz, int seconds) {
  std::ostringstream cmd;
  cmd << "sox -q -n -t raw -r 44100 -c 1 -b 16 -e signed-integer - synth " << seconds << " sine " << hz
      << " vol 0.5 | pacat --latency-msec=20 --raw --rate=44100 --channels=1 --format=s16le -d " << SinkName();
  return tone_.Start({"bash", "-c", cmd.str()}, {{"PULSE_SERVER", ServerAddress()}});
}

void PulseServer::StopTone() { tone_.Stop(1000); }

// Writes a configuration into a new folder and launches nginx with it. extraServerConfig goes
// inside the rtmp server block, beside the "live" application, which records each stream into
// recordDir_.
bool NginxRtmpServer::Start(const std::string& extraServerConfig, bool hls) {
  dir_ = MakeTempDir("nginx");
  recordDir_ = dir_ + "/record";
  mkdir(recordDir_.c_str(), 0777);
  // mkdir's mode is cut down by the umask; chmod sets the full permissions afterwards.
  chmod(recordDir_.c_str(), 0777);
  if (hls) {
    mkdir((dir_ + "/hls").c_str(), 0777);
    chmod((dir_ + "/hls").c_str(), 0777);
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    // New ports for each attempt, as another process may have taken the last ones before nginx
    // could bind them. An httpPort_ of 0 tells Launch that there is no HTTP side to wait for.
    port_ = FreeTcpPort();
    httpPort_ = hls ? FreeTcpPort() : 0;
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << dir_ << "/error.log info;\npid " << dir_ << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << port_ << "; chunk_size 4096;\n"
         << extraServerConfig << "\n"
         << "  application live { live on; record all; record_path " << recordDir_ << "; record_unique off;\n"
         << (hls ? "    hls on; hls_path " + dir_ + "/hls; hls_fragment 1s; hls_playlist_length 10s;\n" : "")
         << "  }\n} }\n";
    if (hls) {
      conf << "http { access_log off; client_body_temp_path " << dir_ << "/tmp;\n"
           << "  server { listen 127.0.0.1:" << httpPort_ << ";\n"
           << "    location /hls { types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; } root " << dir_
           << "; add_header Cache-Control no-cache; }\n  }\n}\n";
    }
    conf.close();
    if (Launch()) return true;
  }
  return false;
}

// Ready means that all ports in use accept a connection. It gives up early once nginx has exited,
// as it does when a port is taken, and otherwise after 100 rounds of 50 ms.
bool NginxRtmpServer::Launch() {
  if (!proc_.Start({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"}, {},
                   dir_ + "/stdout.log"))
    return false;
  for (int i = 0; i < 100; ++i) {
    if (CanConnect(port_) && (httpPort_ == 0 || CanConnect(httpPort_))) return true;
    if (!proc_.Running()) break;
    SleepMs(50);
  }
  proc_.Stop();
  return false;
}

// Keeps the folder, configuration and ports of Start, so URLs handed out earlier stay valid.
bool NginxRtmpServer::Restart() {
  proc_.Stop();
  // The old listening socket may linger for a moment; nginx binds with SO_REUSEADDR.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (Launch()) return true;
    SleepMs(100);
  }
  return false;
}

void NginxRtmpServer::Stop() { proc_.Stop(); }

// The path mirrors the disk: with dir_ as the web root, /hls/abc.m3u8 is the file abc.m3u8 in
// dir_/hls.
std::string NginxRtmpServer::HlsUrl(const std::string& stream) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + "/hls/" + stream + ".m3u8";
}

std::string NginxRtmpServer::Url(const std::string& app, const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app + "/" + stream;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  // An unset variable and one set to an empty string are told apart, so that the destructor can
  // remove the first and restore the second.
  if (const char* o = getenv(name.c_str())) {
    had_ = true;
    old_ = o;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

// ffprobe prints one line per stream with fields split by '|', such as "index=0|codec_name=h264",
// and each line becomes a map from name to value. The exit code is not looked at: a file that
// cannot be read prints no lines and gives an empty list.
std::vector<StreamInfo> ProbeStreams(const std::string& file, int timeoutSec) {
  auto r = RunCommand({"ffprobe", "-v", "error", "-rw_timeout", "5000000", "-show_entries",
                       "stream=index,codec_type,codec_name,width,height,sample_rate,channels,duration,nb_frames,"
                       "avg_frame_rate,profile",
                       "-of", "compact=p=0", file},
                      timeoutSec);
  std::vector<StreamInfo> streams;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    StreamInfo s;
    std::istringstream fields(line);
    std::string kv;
    while (std::getline(fields, kv, '|')) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) s.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (!s.fields.empty()) streams.push_back(std::move(s));
  }
  return streams;
}

// In seconds, or -1 when ffprobe fails or prints nothing. Output that is not a number is read as
// 0.
double ProbeDuration(const std::string& file) {
  auto r = RunCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, 30);
  if (r.exitCode != 0 || r.out.empty()) return -1;
  return std::atof(r.out.c_str());
}

double FirstPacketTime(const std::string& file, const std::string& stream) {
  // The interval "%+#1" stops ffprobe after one packet, so a long file is not read to its end.
  auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time",
                       "-read_intervals", "%+#1", "-of", "csv=p=0", file},
                      30);
  if (r.exitCode != 0 || r.out.empty()) return -1;
  return std::atof(r.out.c_str());
}

std::vector<double> PacketTimesMs(const std::string& file, const std::string& stream) {
  auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of",
                       "csv=p=0", file},
                      60);
  std::vector<double> t;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) t.push_back(std::stod(line) * 1000);
  return t;
}

// In seconds, though the times are in milliseconds: packets at 0, 40 and 140 ms give 0.1. A single
// packet gives 0 and no packet -1.
double LargestPacketGap(const std::string& file, const std::string& stream) {
  const std::vector<double> t = PacketTimesMs(file, stream);
  if (t.empty()) return -1;
  double gapMs = 0;
  for (size_t i = 1; i < t.size(); ++i) gapMs = std::max(gapMs, t[i] - t[i - 1]);
  return gapMs / 1000;
}

// Decodes the whole file and throws the result away. An empty string means that ffmpeg finished
// without reporting an error.
std::string DecodeErrors(const std::string& file, int timeoutSec) {
  auto r = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, timeoutSec);
  if (r.timedOut) return "ffmpeg timed out";
  if (r.exitCode != 0 && r.err.empty()) return "ffmpeg exit code " + std::to_string(r.exitCode);
  return r.err;
}

// Turns the first audio stream into mono 16-bit samples at 44100 Hz, then measures length,
// loudness and strongest tone. Loudness is on the sample scale: samples of 1000 and -1000 give an
// rms of 1000.
AudioAnalysis AnalyzeAudio(const std::string& file) {
  AudioAnalysis a;
  const std::string raw = MakeTempDir("audio") + "/a.raw";
  auto r = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                       "44100", "-f", "s16le", raw},
                      120);
  std::ifstream in2(raw, std::ios::binary | std::ios::ate);
  auto bytes = static_cast<size_t>(in2.tellg());
  in2.seekg(0);
  std::vector<int16_t> samples(bytes / 2);
  in2.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  if (samples.empty()) return a;
  a.seconds = samples.size() / 44100.0;
  double sum = 0;
  for (int16_t v : samples) sum += double(v) * v;
  a.rms = std::sqrt(sum / samples.size());
  // Goertzel over 10 Hz steps on the middle second: the strongest bin is the tone.
  size_t n = std::min<size_t>(samples.size(), 44100);
  // Takes the middle to avoid fades or gaps at the ends: 3 seconds are 132300 samples, so the
  // window starts at 44100. Shorter sound is used whole.
  size_t start = (samples.size() - n) / 2;
  double best = -1;
  // Over a full second a bin is only about 1 Hz wide, so a test tone should be a multiple of 10 Hz
  // from 50 to 4000; one between two steps hardly registers.
  for (int hz = 50; hz <= 4000; hz += 10) {
    double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      double s0 = samples[start + i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // best starts below zero, so even pure silence selects the first bin, 50 Hz. Check rms before
    // relying on dominantHz.
    if (power > best) {
      best = power;
      a.dominantHz = hz;
    }
  }
  (void)r;
  return a;
}

// Reads a binary PPM with one byte per colour. Whatever does not fit, a missing file included,
// comes back as an empty Picture, so callers can test its width.
Picture ReadPpm(const std::string& file) {
  Picture p;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxv = 0;
  in >> magic >> p.width >> p.height >> maxv;
  // Exactly one whitespace byte separates the header from the pixels; skipping more could swallow
  // pixel bytes that look like spaces.
  in.get();
  if (magic != "P6" || p.width <= 0 || p.height <= 0 || maxv != 255) return Picture{};
  // Widened before multiplying, so that the size of a large picture does not overflow int.
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (!in) return Picture{};
  return p;
}

// Takes the frame at t seconds. Each call writes into a new folder, so if ffmpeg yields no frame,
// as when t lies past the end, there is no older picture to read by mistake and the result is
// empty.
Picture ExtractFrame(const std::string& file, double t) {
  const std::string out = MakeTempDir("frame") + "/f.ppm";
  RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", std::to_string(t), "-i", file, "-frames:v", "1",
              "-f", "image2", "-c:v", "ppm", out},
             60);
  return ReadPpm(out);
}

}  // namespace trv::test
