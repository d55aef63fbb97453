// Recording through the commands, end to end: arming, start, pause, resume, stop, the notice,
// and the file that results. Real X server, real sound server with a tone, real encoder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "RecordingControlUnit.h"
#include "RecordingFrameGeometry.h"
#include "RecordingGuiSupport.h"
#include "Paths.h"
#include "RecordingHostWindow.h"
#include "SettingsUnit.h"
#include "WindowsRectUnit.h"

namespace trv::test {
namespace {

using State = TRecordingControl::State;
using Clock = std::chrono::steady_clock;

// How long a recording ran by the wall clock: at least from the moment it was seen recording to
// the press of the stop, at most from the press of the start to the stop's end. On a busy machine
// starting and stopping may take a second or more each, so the file's length is held to lie
// between the two, not near either.
struct RecordedSpan {
  Clock::time_point startPressed, recordingFrom, stopPressed, stopped;

  // "" when a file of this length in seconds fits the span, with a pause of between pausedLeast
  // and pausedMost seconds left out.
  std::string Verdict(double duration, double pausedLeast = 0, double pausedMost = 0) const {
    const double least = Seconds(stopPressed - recordingFrom) - pausedMost - 0.5;
    const double most = Seconds(stopped - startPressed) - pausedLeast + 0.5;
    if (duration >= least && duration <= most) return "";
    return "the file is " + std::to_string(duration) + " s long, the recording ran between " + std::to_string(least) +
           " and " + std::to_string(most) + " s with its pause left out";
  }
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
};

// A server on 127.0.0.1 that accepts connections and reads what comes but never answers: a live
// address that never replies. Tells whether a client gave up on it (closed its side).
class TSilentServer {
 public:
  TSilentServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TSilentServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) ::close(fd);
    if (listen_ >= 0) ::close(listen_);
  }
  std::string Url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
  }
  int Accepted() const { return accepted_; }
  bool ClientGaveUp() const { return gaveUp_; }

 private:
  void Run() {
    std::vector<uint8_t> sink(65536);
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (::recv(fds[i].fd, sink.data(), sink.size(), MSG_DONTWAIT) == 0) gaveUp_ = true;
      }
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.push_back(fd);
          ++accepted_;
        }
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::vector<int> clients_;  // the server thread's until it is joined
  std::atomic<bool> stop_{false}, gaveUp_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A folder on a disk that takes every write but fails when the data must reach the medium (at
// fsync/fdatasync, or at close), as network and removable disks do when they fill up or fail:
// the FUSE filesystem failing_flush_fs over a private backing folder, unmounted at the end.
class FailingDisk {
 public:
  ~FailingDisk() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    proc_.Stop(2000);
  }
  // failAt: "fsync" or "flush". False, with the reason, where FUSE cannot mount.
  bool Mount(const char* failAt, int err, std::string* why) {
#ifndef TRV_FAILING_FLUSH_FS
    *why = "built without FUSE";
    return false;
#else
    backing_ = MakeTempDir("disk");
    mountPoint_ = MakeTempDir("mnt");
    if (!proc_.Start({TRV_FAILING_FLUSH_FS, backing_, mountPoint_, failAt, std::to_string(err)})) {
      *why = "the filesystem did not start";
      return false;
    }
    struct stat parent {};
    ::stat((mountPoint_ + "/..").c_str(), &parent);
    for (int i = 0; i < 100 && proc_.Running(); ++i) {
      struct stat st {};
      if (::stat(mountPoint_.c_str(), &st) == 0 && st.st_dev != parent.st_dev) return mounted_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "the mount did not appear (no /dev/fuse, or mounting is not allowed)";
    return false;
#endif
  }
  const std::string& MountPoint() const { return mountPoint_; }
  const std::string& Backing() const { return backing_; }

 private:
  ChildProcess proc_;
  std::string backing_, mountPoint_;
  bool mounted_ = false;
};

// The flags of the first video packet of a file ("K_" for a key frame).
std::string FirstVideoPacketFlags(const std::string& file) {
  const CommandResult r = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=flags", "-of", "csv=p=0", "-read_intervals", "%+#1", file},
                                     30);
  return r.out.substr(0, r.out.find('\n'));
}

class RecordingControlTest : public RecordingHostTest {
 protected:
  void SetUp() override {
    RecordingGuiTest::SetUp();
    ASSERT_TRUE(pulse_.Start());
    pulseEnv_ = std::make_unique<ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
    ASSERT_TRUE(pulse_.PlayTone(440));
    folder_ = MakeTempDir("videos") + "/";
    WriteSetting(keys::SaveAsDirectory, folder_);
    WriteSetting(keys::CaptureDirectSoundGUID, PulseServer::MonitorSource());
    // The MP4 copy and its notice are the business of their own test.
    WriteSetting(keys::SaveMp4Copy, "0");
    ASSERT_NO_FATAL_FAILURE(ShowHost(100, 60, 640, 480));
  }

  TRecordingControl* Control() const { return host_->Control(); }
  TWindowsRectForm* Frame() const { return Control()->Frame(); }
  bool InState(State s, int timeoutMs = 5000) {
    return WaitFor([&] { return Control()->CurrentState() == s; }, timeoutMs);
  }

  void Arm() {
    ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
    ASSERT_TRUE(InState(State::Armed));
    ASSERT_TRUE(WaitFor([&] { return !Frame()->Blinking(); }, 4000));
  }
  void Start() {
    ASSERT_TRUE(ClickWidget(Frame()->ButtonBeginRecord));
    ASSERT_TRUE(InState(State::Recording)) << VisibleMessage();
  }
  // Stops through the main window's button, now captioned "下课保存", and returns the notice.
  QString Stop() {
    EXPECT_EQ(host_->ButtonBeginClassRoom()->text(), QStringLiteral("下课保存"));
    EXPECT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
    EXPECT_TRUE(InState(State::Idle, 10000));
    return host_->Notices().isEmpty() ? QString() : host_->Notices().last();
  }

  // The text of the warning box on screen, if any.
  static QString VisibleMessage() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box->text();
    }
    return {};
  }

  // Presses a widget `times` times in quick succession (a hasty double press) without letting
  // the program handle any of it yet: the presses wait in the X connection.
  bool QueuePresses(const QWidget* w, int times) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    const std::map<std::string, std::string> env = {{"DISPLAY", xvfb_.Display()}};
    return RunCommand({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}, 20, env)
                   .exitCode == 0 &&
           RunCommand({"xdotool", "click", "--repeat", std::to_string(times), "--delay", "40", "1"}, 20, env)
                   .exitCode == 0;
  }

  static void CloseMessageBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    Pump(100);
  }

  static bool IsRed(const unsigned char* p) { return p[0] > 170 && p[1] < 100 && p[2] < 100; }

  PulseServer pulse_;
  std::unique_ptr<ScopedEnv> pulseEnv_;
  std::string folder_;
};

TEST_F(RecordingControlTest, LessonWithStrokesAndAPauseGivesAFileWithToneStrokesAndNoGap) {
  Arm();
  const QRect recorded = Frame()->RecordedRect();
  EXPECT_FALSE(Control()->StatusBar()->isVisible());
  const auto wallStart = Clock::now();
  Start();
  const auto recordingFrom = Clock::now();
  EXPECT_TRUE(Control()->StatusBar()->isVisible());
  EXPECT_FALSE(Frame()->WindowsRectFormTools->isVisible()) << "the tools leave the recorded area";
  EXPECT_FALSE(Frame()->findChild<QWidget*>(QStringLiteral("pRight"))->isVisible());

  // Strokes on the page while recording, through the frame.
  const QPoint page = host_->Page()->mapToGlobal(QPoint(0, 0));
  const QPoint a = page + QPoint(80, 100), b = page + QPoint(400, 160);
  ASSERT_TRUE(Drag(a, b, 12));
  ASSERT_TRUE(Drag(page + QPoint(100, 300), page + QPoint(420, 260), 12));

  ASSERT_TRUE(WaitFor([&] { return Control()->StatusBar()->Counter() >= 3000; }, 8000));
  EXPECT_EQ(Control()->StatusBar()->TimeText(), FormatElapsed(Control()->StatusBar()->Counter()));

  // Pause for two seconds: the elapsed time stands still, the button reads "继续".
  const auto pausePressed = Clock::now();
  ASSERT_TRUE(ClickWidget(host_->ButtonPauseResume()));
  ASSERT_TRUE(InState(State::Paused));
  EXPECT_EQ(host_->ButtonPauseResume()->text(), QStringLiteral("继续"));
  EXPECT_EQ(Control()->StatusBar()->StatusText(), QStringLiteral("录课暂停！"));
  const QString pausedAt = Control()->StatusBar()->TimeText();
  const auto pauseStart = Clock::now();
  Pump(2000);
  EXPECT_EQ(Control()->StatusBar()->TimeText(), pausedAt) << "the time stands still while paused";
  const double pausedLeast = RecordedSpan::Seconds(Clock::now() - pauseStart);
  ASSERT_TRUE(ClickWidget(host_->ButtonPauseResume()));
  ASSERT_TRUE(InState(State::Recording));
  const double pausedMost = RecordedSpan::Seconds(Clock::now() - pausePressed);
  EXPECT_EQ(host_->ButtonPauseResume()->text(), QStringLiteral("暂停"));
  const int64_t resumedFrom = Control()->StatusBar()->Counter();
  ASSERT_TRUE(WaitFor([&] { return Control()->StatusBar()->Counter() == resumedFrom + 1000; }, 3000))
      << "resuming continues from the same value";

  while (Clock::now() - wallStart < std::chrono::seconds(10)) Pump(50);
  const QString file = Control()->LastFileName();
  const auto stopPressed = Clock::now();
  const QString notice = Stop();
  const RecordedSpan wall{wallStart, recordingFrom, stopPressed, Clock::now()};

  EXPECT_EQ(notice, QStringLiteral("生成视频文件：") + file);
  EXPECT_EQ(QFileInfo(file).dir().absolutePath() + "/", QString::fromStdString(folder_));
  EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("flv")));
  EXPECT_EQ(host_->ButtonBeginClassRoom()->text(), QStringLiteral("开始录课"));
  EXPECT_FALSE(Frame()->isVisible());
  EXPECT_FALSE(Control()->StatusBar()->isVisible());

  const std::string path = file.toStdString();
  EXPECT_EQ(DecodeErrors(path), "");
  const auto streams = ProbeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  const StreamInfo& video = streams[0].Get("codec_type") == "video" ? streams[0] : streams[1];
  EXPECT_EQ(video.Get("width"), std::to_string(recorded.width() / 4 * 4));
  EXPECT_EQ(video.Get("height"), std::to_string(recorded.height() / 4 * 4));

  const AudioAnalysis sound = AnalyzeAudio(path);
  EXPECT_NEAR(sound.dominantHz, 440, 15) << "the tone from the microphone";
  EXPECT_GT(sound.rms, 1000);

  const double duration = ProbeDuration(path);
  EXPECT_EQ(wall.Verdict(duration, pausedLeast, pausedMost), "");
  for (const char* stream : {"v:0", "a:0"})
    EXPECT_LT(LargestPacketGap(path, stream), 1.0) << stream << ": the pause leaves no gap";

  // Well after the strokes, and clear of the end, where the sound may outlast the last picture.
  const Picture last = ExtractFrame(path, duration - 2.0);
  ASSERT_FALSE(last.Empty());
  const auto redNear = [&](const QPoint& global) {
    const QPoint p = global - recorded.topLeft();
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        const int x = p.x() + dx, y = p.y() + dy;
        if (x >= 0 && y >= 0 && x < last.width && y < last.height && IsRed(last.At(x, y))) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(redNear((a + b) / 2)) << "the stroke drawn while recording is in the picture";
  EXPECT_FALSE(redNear(page + QPoint(500, 400))) << "and the untouched page is not";
}

TEST_F(RecordingControlTest, StartThatCannotRecordShowsWhyAndDoesNotPretend) {
  struct Case {
    const char* what;
    const char* folder;
    const char* message;  // the start of it
    State after;
  } cases[] = {
      {"missing folder", "/nonexistent-trv/videos/", "无效的目录。", State::Armed},
      {"folder where no file can be created", "/proc/", "创建视频失败(", State::Idle},
  };
  for (const Case& c : cases) {
    WriteSetting(keys::SaveAsDirectory, c.folder);
    Arm();
    ASSERT_TRUE(ClickWidget(Frame()->ButtonBeginRecord));
    ASSERT_TRUE(WaitFor([&] { return !VisibleMessage().isEmpty(); })) << c.what;
    const QString message = VisibleMessage();
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message))) << c.what << ": " << message.toStdString();
    EXPECT_EQ(Control()->CurrentState(), c.after) << c.what;
    EXPECT_FALSE(Control()->IsRecording()) << c.what;
    EXPECT_EQ(host_->ButtonBeginClassRoom()->text(), QStringLiteral("开始录课")) << c.what;
    EXPECT_TRUE(host_->Notices().isEmpty()) << c.what << ": no file, no notice";
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    Pump(100);
  }
}

TEST_F(RecordingControlTest, RegionChoicesDecideThePictureSize) {
  struct Case {
    const char* item;
    const char* sub;  // sub-menu item, or null
    int width, height;
  } cases[] = {
      {"全屏", nullptr, kScreenWidth, kScreenHeight},
      {"其它区域", "1024 x 768", 1004, 748},
  };
  ASSERT_TRUE(AddDisplayMode(1024, 768));
  for (const Case& c : cases) {
    Arm();
    ASSERT_TRUE(ClickWidget(Frame()->SpeedButton1));
    ASSERT_TRUE(WaitFor([&] { return Frame()->pmOption->isVisible(); }));
    const auto click = [&](QMenu* menu, const char* text) {
      for (QAction* a : menu->actions()) {
        if (a->text() == QString::fromUtf8(text)) return Click(menu->mapToGlobal(menu->actionGeometry(a).center()));
      }
      return false;
    };
    ASSERT_TRUE(click(Frame()->pmOption, c.item)) << c.item;
    if (c.sub) {
      ASSERT_TRUE(WaitFor([&] { return Frame()->ItemOtherRegions->isVisible(); }));
      ASSERT_TRUE(click(Frame()->ItemOtherRegions, c.sub)) << c.sub;
    }
    Pump(200);
    Start();
    Pump(1500);
    const std::string path = Control()->LastFileName().toStdString();
    Stop();
    const auto streams = ProbeStreams(path);
    ASSERT_FALSE(streams.empty()) << c.item;
    const StreamInfo& video = streams[0].Get("codec_type") == "video" ? streams[0] : streams[1];
    EXPECT_EQ(video.Get("width"), std::to_string(c.width)) << c.item;
    EXPECT_EQ(video.Get("height"), std::to_string(c.height)) << c.item;
  }
}

TEST_F(RecordingControlTest, AWriteFailureMidRecordingStopsAndKeepsWhatWasWritten) {
  Arm();
  // The process may write no file beyond 150 kB: the recording's writes fail part-way through,
  // as on a full disk.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 150 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  Start();
  const QString file = Control()->LastFileName();
  const bool stopped = InState(State::Idle, 30000);
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(stopped) << "a recording that cannot write must stop";
  EXPECT_TRUE(VisibleMessage().startsWith(QStringLiteral("录课已停止("))) << VisibleMessage().toStdString();
  ASSERT_FALSE(host_->Notices().isEmpty());
  EXPECT_EQ(host_->Notices().last(), QStringLiteral("生成视频文件：") + file);
  EXPECT_EQ(DecodeErrors(file.toStdString()), "") << "the file is valid up to its last whole tag";
  EXPECT_GT(ProbeDuration(file.toStdString()), 0.1);
}

// The disk refuses the recording's last step, the flush to the medium or the close, when the
// teacher stops: the teacher is told, is not told the file was created, and keeps a playable
// file of what was recorded.
struct LateFailureCase {
  const char* name;
  const char* failAt;
  int err;
};
void PrintTo(const LateFailureCase& c, std::ostream* os) { *os << c.name; }

class RecordingControlLateFailureTest : public RecordingControlTest,
                                        public ::testing::WithParamInterface<LateFailureCase> {};

TEST_P(RecordingControlLateFailureTest, AFailureAtTheStopIsReportedAndThePartWrittenStaysPlayable) {
  const LateFailureCase& c = GetParam();
  FailingDisk disk;
  std::string why;
  if (!disk.Mount(c.failAt, c.err, &why)) GTEST_SKIP() << why;
  WriteSetting(keys::SaveAsDirectory, disk.MountPoint() + "/");
  QStringList warnings;
  QObject::connect(Control(), &TRecordingControl::warningShown, [&](const QString& text) { warnings << text; });
  Arm();
  Start();
  ASSERT_TRUE(WaitFor([&] { return Control()->StatusBar()->Counter() >= 2000; }, 8000));
  EXPECT_TRUE(warnings.isEmpty()) << "the disk takes every write while recording: " << warnings.join(QStringLiteral(" | ")).toStdString();
  const QString file = Control()->LastFileName();
  ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
  ASSERT_TRUE(InState(State::Idle, 10000));
  Pump(500);

  EXPECT_EQ(host_->ButtonBeginClassRoom()->text(), QStringLiteral("开始录课"));
  for (const QString& notice : host_->Notices())
    EXPECT_FALSE(notice.startsWith(QStringLiteral("生成视频文件："))) << "a failed save announced as created";
  ASSERT_EQ(warnings.size(), 1) << warnings.join(QStringLiteral(" | ")).toStdString();
  const QString& message = warnings[0];
  EXPECT_TRUE(message.startsWith(QStringLiteral("录课已停止("))) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromUtf8(std::strerror(c.err)))) << "says why: " << message.toStdString();
  EXPECT_TRUE(message.contains(file)) << "names the file: " << message.toStdString();
  EXPECT_TRUE(message.endsWith(QStringLiteral("视频文件可能不完整。"))) << message.toStdString();
  EXPECT_EQ(VisibleMessage(), message) << "in a message box";

  // What reached the disk is a file that plays.
  const std::string onDisk = disk.Backing() + "/" + QFileInfo(file).fileName().toStdString();
  EXPECT_EQ(DecodeErrors(onDisk), "");
  EXPECT_EQ(ProbeStreams(onDisk).size(), 2u);
  EXPECT_GT(ProbeDuration(onDisk), 1.5);
  CloseMessageBoxes();
}

INSTANTIATE_TEST_SUITE_P(Disks, RecordingControlLateFailureTest,
                         ::testing::Values(LateFailureCase{"fullAtTheFlush", "fsync", ENOSPC},
                                           LateFailureCase{"failingAtTheClose", "flush", EIO}),
                         [](const ::testing::TestParamInfo<LateFailureCase>& i) { return std::string(i.param.name); });

// The stop waits while handling window messages, so a second press of "下课保存" or a write
// failure the stream reported just before can reach the control while it stops. The recording
// is finished once, with one notice, and the failure is told once.
TEST_F(RecordingControlTest, StoppingTwiceFinishesOnceWithOneNotice) {
  struct Case {
    const char* what;
    bool writeFailure;
    int presses;
  } cases[] = {
      {"下课保存 pressed twice in quick succession", false, 2},
      {"a write failure queued as 下课保存 is pressed", true, 1},
  };
  QStringList warnings;
  QObject::connect(Control(), &TRecordingControl::warningShown, [&](const QString& text) { warnings << text; });
  signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    warnings.clear();
    const qsizetype noticesBefore = host_->Notices().size();
    Arm();
    Start();
    ASSERT_TRUE(WaitFor([&] { return Control()->StatusBar()->Counter() >= 2000; }, 8000)) << c.what;
    const QString file = Control()->LastFileName();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (c.writeFailure) {
      // No byte more may be written: the encoder's next write fails and its event is queued to
      // this thread, which does not handle it yet.
      rlimit none = old;
      none.rlim_cur = static_cast<rlim_t>(QFileInfo(file).size());
      setrlimit(RLIMIT_FSIZE, &none);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const bool pressed = QueuePresses(host_->ButtonBeginClassRoom(), c.presses);
    const bool idle = InState(State::Idle, 15000);
    Pump(1500);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(pressed) << c.what;
    ASSERT_TRUE(idle) << c.what;
    EXPECT_EQ(Control()->CurrentState(), State::Idle) << c.what;
    EXPECT_EQ(host_->ButtonBeginClassRoom()->text(), QStringLiteral("开始录课")) << c.what;
    EXPECT_EQ(host_->Notices().mid(noticesBefore).join(QStringLiteral(" | ")), QStringLiteral("生成视频文件：") + file)
        << c.what << ": one notice";
    if (c.writeFailure) {
      ASSERT_EQ(warnings.size(), 1) << c.what << ": " << warnings.join(QStringLiteral(" | "));
      EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("录课已停止("))) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.isEmpty()) << c.what << ": " << warnings.join(QStringLiteral(" | "));
    }
    EXPECT_EQ(DecodeErrors(file.toStdString()), "") << c.what;
    CloseMessageBoxes();
  }
}

// With a live address the recording starts at once and the live stream joins it when its
// connection is made; a server that never answers costs a notice, not a frozen window.
struct LiveCase {
  const char* name;
  bool silent;           // a server that accepts and never answers, else nginx
  bool stopWhileSilent;  // 下课保存 while the connection is still pending
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class RecordingControlLiveTest : public RecordingControlTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(RecordingControlLiveTest, RecordingStartsAtOnceAndTheLiveStreamJoinsOrANoticeComes) {
  const LiveCase& c = GetParam();
  NginxRtmpServer nginx;
  std::unique_ptr<TSilentServer> silent;
  if (c.silent) {
    silent = std::make_unique<TSilentServer>();
    WriteSetting(keys::LiveAddress, silent->Url("secret-stream-key"));
  } else {
    ASSERT_TRUE(nginx.Start());
    WriteSetting(keys::LiveAddress, nginx.Url());
  }
  Arm();
  ASSERT_TRUE(ClickWidget(Frame()->ButtonBeginRecord));
  ASSERT_TRUE(InState(State::Recording)) << VisibleMessage();
  if (c.silent) {
    // The server holds the connection without a word, so a start that waited for the live
    // stream could not be recording yet: the client must still be waiting when it is.
    const bool gaveUpBeforeRecording = silent->ClientGaveUp();
    const bool noticeBeforeRecording = !host_->Notices().isEmpty();
    EXPECT_FALSE(gaveUpBeforeRecording) << "the start waited for the live connection";
    EXPECT_FALSE(noticeBeforeRecording) << host_->Notices().join(QStringLiteral(" | "));
    ASSERT_TRUE(WaitFor([&] { return silent->Accepted() > 0; }, 5000)) << "the live connection is made";
  }
  if (c.stopWhileSilent) {
    // The stop gives up the pending connection: no failure notice, only the file's. It comes
    // at once, well within the handshake's time limit however busy the machine.
    const QString file = Control()->LastFileName();
    EXPECT_EQ(Stop(), QStringLiteral("生成视频文件：") + file);
    EXPECT_EQ(host_->Notices().join(QStringLiteral(" | ")), QStringLiteral("生成视频文件：") + file);
    EXPECT_TRUE(WaitFor([&] { return silent->ClientGaveUp(); }, 2000)) << "the stop closed the pending connection";
    Pump(500);
    EXPECT_EQ(host_->Notices().size(), 1) << host_->Notices().join(QStringLiteral(" | "));
    EXPECT_EQ(DecodeErrors(file.toStdString()), "");
    return;
  }
  if (c.silent) {
    ASSERT_TRUE(WaitFor([&] { return !host_->Notices().isEmpty(); }, 30000)) << "no notice of the failure";
    const QString notice = host_->Notices().first();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("直播连接失败(127.0.0.1:"))) << notice;
    EXPECT_FALSE(notice.contains(QStringLiteral("secret-stream-key"))) << "the stream key is not shown: " << notice;
    EXPECT_TRUE(VisibleMessage().isEmpty()) << "a notice, not a message box";
    EXPECT_TRUE(silent->ClientGaveUp());
    EXPECT_EQ(Control()->CurrentState(), State::Recording) << "the file recording goes on";
  }
  Pump(3000);
  const QString file = Control()->LastFileName();
  const qsizetype noticesBefore = host_->Notices().size();
  EXPECT_EQ(Stop(), QStringLiteral("生成视频文件：") + file);
  EXPECT_EQ(host_->Notices().size(), noticesBefore + 1) << host_->Notices().join(QStringLiteral(" | "));
  EXPECT_EQ(host_->Notices().size(), c.silent ? 2 : 1) << host_->Notices().join(QStringLiteral(" | "));

  const std::string path = file.toStdString();
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(ProbeStreams(path).size(), 2u);
  EXPECT_GT(ProbeDuration(path), 2.5);
  if (!c.silent) {
    // What nginx received: a stream a receiver can start on, from its first packet.
    const std::string live = nginx.RecordDir() + "/demo.flv";
    std::map<std::string, std::string> codecs;
    for (const auto& st : ProbeStreams(live)) codecs[st.Get("codec_type")] = st.Get("codec_name");
    EXPECT_EQ(codecs["video"], "h264");
    EXPECT_EQ(codecs["audio"], "aac");
    EXPECT_EQ(DecodeErrors(live), "");
    EXPECT_EQ(FirstVideoPacketFlags(live).substr(0, 1), "K") << "the live stream starts with a key frame";
    EXPECT_GT(ProbeDuration(live), 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordingControlLiveTest,
                         ::testing::Values(LiveCase{"nginx", false, false}, LiveCase{"silent", true, false},
                                           LiveCase{"silentStoppedWhileConnecting", true, true}),
                         [](const ::testing::TestParamInfo<LiveCase>& i) { return std::string(i.param.name); });

// After "生成视频文件：" an MP4 copy of the recording is written beside it in the background,
// unless "同时保存MP4文件" is off; a copy that cannot be saved is reported and leaves the FLV.
TEST_F(RecordingControlTest, AStoppedRecordingGetsAnMp4CopyAfterItsNotice) {
  struct Case {
    const char* what;
    const char* setting;  // SaveMp4Copy ("" as if never set: on)
    bool targetTaken;     // a folder already has the MP4's name
    bool copy;            // an MP4 is expected
  } cases[] = {
      {"on by default", "", false, true},
      {"turned off", "0", false, false},
      {"MP4 name taken by a folder", "1", true, false},
  };
  QStringList warnings;
  QObject::connect(Control(), &TRecordingControl::warningShown, [&](const QString& text) { warnings << text; });
  int finished = 0;
  QObject::connect(Control(), &TRecordingControl::mp4CopyFinished, [&](const QString&, bool) { ++finished; });
  for (const Case& c : cases) {
    WriteSetting(keys::SaveMp4Copy, c.setting);
    warnings.clear();
    finished = 0;
    Arm();
    Start();
    ASSERT_TRUE(WaitFor([&] { return Control()->StatusBar()->Counter() >= 3000; }, 10000)) << c.what;
    const QString flv = Control()->LastFileName();
    const QString mp4 = flv.chopped(4) + QStringLiteral(".mp4");
    if (c.targetTaken) {
      ASSERT_TRUE(QDir().mkdir(mp4));
    }
    const qsizetype noticesBefore = host_->Notices().size();
    ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
    ASSERT_TRUE(InState(State::Idle, 10000)) << c.what;
    ASSERT_GT(host_->Notices().size(), noticesBefore) << c.what;
    EXPECT_EQ(host_->Notices()[noticesBefore], QStringLiteral("生成视频文件：") + flv) << c.what << ": the FLV's notice first";
    if (Control()->Mp4CopyRunning()) {
      EXPECT_TRUE(Control()->StatusBar()->isVisible()) << c.what;
      EXPECT_TRUE(Control()->StatusBar()->Mp4Text().startsWith(QStringLiteral("正在生成MP4文件"))) << c.what;
    }
    const bool copying = std::string(c.setting) != "0";
    if (copying) {
      ASSERT_TRUE(WaitFor([&] { return finished == 1; }, 60000)) << c.what;
    }
    EXPECT_FALSE(Control()->Mp4CopyRunning()) << c.what;
    EXPECT_FALSE(Control()->StatusBar()->isVisible()) << c.what;

    const std::string flvPath = flv.toStdString(), mp4Path = mp4.toStdString();
    EXPECT_EQ(DecodeErrors(flvPath), "") << c.what;
    const QStringList names = QDir(QString::fromStdString(folder_)).entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : names) EXPECT_FALSE(n.endsWith(QStringLiteral(".part"))) << c.what << ": " << n;
    if (!c.copy) {
      EXPECT_FALSE(QFileInfo(mp4).isFile()) << c.what;
      EXPECT_EQ(host_->Notices().size(), noticesBefore + 1) << c.what;
      if (c.targetTaken) {
        ASSERT_EQ(warnings.size(), 1) << c.what;
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("生成MP4文件失败("))) << warnings[0];
        CloseMessageBoxes();
      } else {
        EXPECT_TRUE(warnings.isEmpty()) << c.what;
      }
      continue;
    }
    EXPECT_TRUE(warnings.isEmpty()) << c.what << ": " << warnings.join(QStringLiteral(" | "));
    EXPECT_EQ(host_->Notices().last(), QStringLiteral("生成MP4文件：") + mp4) << c.what;
    EXPECT_EQ(DecodeErrors(mp4Path), "") << c.what;
    EXPECT_EQ(ProbeStreams(mp4Path).size(), 2u) << c.what;
    // The MP4 counts the last picture's own length, the FLV ends at its time: one picture at most.
    EXPECT_NEAR(ProbeDuration(mp4Path), ProbeDuration(flvPath), 1.0 / 20 + 0.001) << c.what << ": within one picture";
    for (const char* stream : {"v:0", "a:0"}) {
      const double inFlv = FirstPacketTime(flvPath, stream);
      EXPECT_GE(inFlv, 0) << c.what << " " << stream;
      EXPECT_NEAR(FirstPacketTime(mp4Path, stream), inFlv, 0.0015) << c.what << " " << stream;
    }
  }
}

// The server restarts in the middle of a live lesson: the teacher is told once that the stream
// is reconnecting and once that it is back, the server receives the stream again from a key
// frame, and the file recording runs on without a gap.
TEST_F(RecordingControlTest, LiveLessonComesBackAfterTheServerRestarts) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  WriteSetting(keys::LiveAddress, nginx.Url());
  const std::string live = nginx.RecordDir() + "/demo.flv";
  const auto arrived = [&](uint64_t bytes) { return QFileInfo(QString::fromStdString(live)).size() > qint64(bytes); };
  Arm();
  const auto wallStart = Clock::now();
  Start();
  const auto recordingFrom = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return arrived(20000); }, 30000)) << "the live stream reaches the server";

  ASSERT_TRUE(nginx.Restart());
  ASSERT_EQ(::unlink(live.c_str()), 0);
  const QString lost = QStringLiteral("直播连接已断开，正在重连…"), back = QStringLiteral("直播连接已恢复。");
  ASSERT_TRUE(WaitFor([&] { return host_->Notices().contains(lost); }, 30000)) << host_->Notices().join(" | ");
  ASSERT_TRUE(WaitFor([&] { return host_->Notices().contains(back); }, 30000)) << host_->Notices().join(" | ");
  ASSERT_TRUE(WaitFor([&] { return arrived(20000); }, 30000)) << "the server receives the stream again";
  EXPECT_EQ(Control()->CurrentState(), State::Recording) << "the file recording goes on";
  EXPECT_TRUE(VisibleMessage().isEmpty()) << "notices, not message boxes: " << VisibleMessage();
  Pump(2000);

  const QString file = Control()->LastFileName();
  const auto stopPressed = Clock::now();
  EXPECT_EQ(Stop(), QStringLiteral("生成视频文件：") + file);
  const RecordedSpan wall{wallStart, recordingFrom, stopPressed, Clock::now()};
  EXPECT_EQ(host_->Notices().count(lost), 1) << host_->Notices().join(" | ");
  EXPECT_EQ(host_->Notices().count(back), 1) << host_->Notices().join(" | ");

  const std::string path = file.toStdString();
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(wall.Verdict(ProbeDuration(path)), "") << "the file has the whole lesson";
  for (const char* stream : {"v:0", "a:0"})
    EXPECT_LT(LargestPacketGap(path, stream), 1.0) << stream << ": the restart leaves no gap in the file";
  std::map<std::string, std::string> codecs;
  for (const auto& st : ProbeStreams(live)) codecs[st.Get("codec_type")] = st.Get("codec_name");
  EXPECT_EQ(codecs["video"], "h264");
  EXPECT_EQ(codecs["audio"], "aac");
  EXPECT_EQ(DecodeErrors(live), "");
  EXPECT_EQ(FirstVideoPacketFlags(live).substr(0, 1), "K") << "the stream joins again from a key frame";
}

// One lesson published once, watched many times: the server cuts it into HLS for browsers and
// hands it to further RTMP viewers while the lesson runs.
TEST_F(RecordingControlTest, ALiveLessonReachesHlsAndRtmpViewersAtOnce) {
  NginxRtmpServer nginx;
  // Viewers start at a key frame; one every two seconds keeps their wait short.
  ASSERT_TRUE(nginx.Start("wait_key on; wait_video on;", true));
  WriteSetting(keys::LiveAddress, nginx.Url());
  WriteSetting(keys::KeyFrameInterval, "2");
  Arm();
  Start();
  ASSERT_TRUE(WaitFor([&] { return QFileInfo(QString::fromStdString(nginx.RecordDir() + "/demo.flv")).size() > 20000; },
                      30000));
  // A second viewer over RTMP, for four seconds of the lesson.
  const std::string viewed = MakeTempDir("viewer") + "/viewer.flv";
  ChildProcess viewer;
  ASSERT_TRUE(viewer.Start({"ffmpeg", "-nostdin", "-v", "error", "-rw_timeout", "10000000", "-i", nginx.Url(), "-t",
                            "4", "-c", "copy", "-f", "flv", viewed}));
  // Meanwhile the playlist, once the first pieces are cut, as a browser player reads it.
  std::map<std::string, std::string> hls;
  ASSERT_TRUE(WaitFor(
      [&] {
        hls.clear();
        for (const auto& st : ProbeStreams(nginx.HlsUrl(), 15)) hls[st.Get("codec_type")] = st.Get("codec_name");
        return hls.size() == 2;
      },
      40000))
      << "the HLS playlist with both streams";
  EXPECT_EQ(hls["video"], "h264");
  EXPECT_EQ(hls["audio"], "aac");
  EXPECT_TRUE(viewer.Running() || QFileInfo::exists(QString::fromStdString(viewed)))
      << "the RTMP viewer watches while the playlist is read";
  ASSERT_TRUE(WaitFor([&] { return !viewer.Running(); }, 40000));
  EXPECT_EQ(Control()->CurrentState(), State::Recording);
  Stop();

  std::map<std::string, std::string> seen;
  for (const auto& st : ProbeStreams(viewed)) seen[st.Get("codec_type")] = st.Get("codec_name");
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"audio", "aac"}, {"video", "h264"}}));
  EXPECT_GT(ProbeDuration(viewed), 3.0);
  EXPECT_EQ(DecodeErrors(viewed), "");
}

TEST_F(RecordingControlTest, DraggingACornerBarWhileRecordingMovesTheRecordedArea) {
  // With no folder chosen the recording goes to the user's Videos folder (home without one).
  WriteSetting(keys::SaveAsDirectory, "");
  Arm();
  Start();
  EXPECT_EQ(QFileInfo(Control()->LastFileName()).absolutePath() + "/", QString::fromStdString(platform::VideosFolder()));
  // Fitted to the page, the recorded area starts 2 pixels above and left of it, outside the
  // window; moved by a corner bar it lies on the white page.
  auto* bar = Frame()->findChild<QWidget*>(QStringLiteral("RzSeparatorRightBottom"));
  const QRect before = Frame()->RecordedRect();
  const QPoint grip = bar->mapToGlobal(bar->rect().center());
  ASSERT_TRUE(Drag(grip, grip + QPoint(-40, -30), 4));
  ASSERT_TRUE(WaitFor([&] { return Frame()->RecordedRect() == before.translated(-40, -30); }, 2000))
      << "frame at " << Frame()->RecordedRect().x() << "," << Frame()->RecordedRect().y();
  ASSERT_TRUE(Drag(grip + QPoint(-40, -30), grip + QPoint(0, 0), 4));
  ASSERT_TRUE(Drag(grip, grip + QPoint(40, 30), 4));
  ASSERT_TRUE(WaitFor([&] { return Frame()->RecordedRect() == before.translated(40, 30); }, 2000));
  Pump(1500);
  const std::string path = Control()->LastFileName().toStdString();
  Stop();
  const double duration = ProbeDuration(path);
  const Picture first = ExtractFrame(path, 0.0), last = ExtractFrame(path, duration - 1.0);
  ASSERT_FALSE(first.Empty());
  ASSERT_FALSE(last.Empty());
  const auto white = [](const unsigned char* p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; };
  EXPECT_FALSE(white(first.At(0, 0))) << "at the start the corner lies outside the page";
  EXPECT_TRUE(white(last.At(0, 0))) << "after the move the recording follows the frame onto the page";
  EXPECT_EQ(last.width, first.width) << "the size never changes during a recording";
}

}  // namespace
}  // namespace trv::test
