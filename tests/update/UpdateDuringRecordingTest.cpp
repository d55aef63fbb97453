// A newer version found while a lesson is being recorded: nothing pops up and nothing is handed
// over until the recording has stopped, and the recording's file decodes cleanly. Real X server,
// real sound server with a tone, real encoder, real HTTPS update server.
#include <QPushButton>
#include <QToolButton>
#include <filesystem>

#include "Paths.h"
#include "RecordingControlUnit.h"
#include "RecordingGuiSupport.h"
#include "RecordingHostWindow.h"
#include "SettingsUnit.h"
#include "UpdateNewThreadUnit.h"
#include "UpdateTestServer.h"
#include "WindowsRectUnit.h"

namespace trv::test {
namespace {

using State = TRecordingControl::State;
using Outcome = update::TUpdateNewThread::Outcome;

// Runs the recorder window against a private sound server, so the recording has a real tone to
// encode. The server has to be started before its address can go into PULSE_SERVER, and the
// capture settings are written before ShowHost() creates the window they apply to.
class UpdateDuringRecording : public RecordingHostTest {
 protected:
  void SetUp() override {
    RecordingGuiTest::SetUp();
    ASSERT_TRUE(pulse_.Start());
    pulseEnv_ = std::make_unique<ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
    ASSERT_TRUE(pulse_.PlayTone(440));
    WriteSetting(keys::SaveAsDirectory, MakeTempDir("videos") + "/");
    WriteSetting(keys::CaptureDirectSoundGUID, PulseServer::MonitorSource());
    ASSERT_NO_FATAL_FAILURE(ShowHost(100, 60, 640, 480));
  }
  TRecordingControl* Control() const { return host_->Control(); }
  PulseServer pulse_;
  // Declared after pulse_ and so destroyed before it: the environment entry is dropped while the
  // server it names still exists.
  std::unique_ptr<ScopedEnv> pulseEnv_;
};

TEST_F(UpdateDuringRecording, NoHandOverUntilTheRecordingStopsAndTheFileDecodesCleanly) {
  UpdateTestServer server;
  ASSERT_TRUE(server.Start());
  const std::string prog = MakeTempDir("prog");
  const std::string marker = MakeTempDir("marker") + "/updater-started";
  WriteFileBytes(prog + "/trvRecorder", "program", 0755);
  WriteFileBytes(prog + "/installed.xml",
                 "<installed serial=\"1\"><file file=\"trvRecorder\" version=\"1.0.0.1\"/></installed>");
  // This updater is a script that writes its arguments to the marker file, so the marker exists
  // only if the hand-over really started a process. It needs mode 0755 to be executable.
  WriteFileBytes(prog + "/trvRecorderUpdate", "#!/bin/sh\necho \"$@\" > " + marker + "\n", 0755);
  TrustTestKeyIn(prog);
  server.Put("/files/trvRecorder", "new program");
  server.PutSignedManifest(update::kProgramFilesEndpoint,
                           MakeManifest(2, {{"trvRecorder", "2.0.0.1", server.Url("/files/trvRecorder"), "new program"}}));
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, server.Host()));
  ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, server.CaFile()));

  // Arm and start the lesson recording through the buttons.
  ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
  ASSERT_TRUE(WaitFor([&] { return Control()->CurrentState() == State::Armed; }));
  ASSERT_TRUE(WaitFor([&] { return !Control()->Frame()->Blinking(); }, 4000));
  ASSERT_TRUE(ClickWidget(Control()->Frame()->ButtonBeginRecord));
  ASSERT_TRUE(WaitFor([&] { return Control()->CurrentState() == State::Recording; }));

  QStringList notices;
  int ended = 0;
  update::TUpdateNewThread::Host h;
  // Asks the control afresh on each call, so the check sees the recording stop without being told.
  h.recordingActive = [&] { return Control()->IsRecording(); };
  h.showSystemMessage = [&](const QString& t) { notices << t; };
  h.endProgram = [&] { ++ended; };
  update::TUpdateNewThread check(h, QString::fromStdString(prog));
  check.Start();
  ASSERT_TRUE(WaitFor([&] { return check.State() == Outcome::WaitingForRecording; }, 20000));
  // Keeps the event loop running for 2.5 s after the check has begun to wait, so that a notice or
  // hand-over made too early would have time to show up in the three expectations below.
  Pump(2500);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(marker)) << "no hand-over during the recording";
  EXPECT_EQ(ended, 0);

  // The button that armed the recording also ends it; the check must then move on by itself, as
  // nothing here calls it again.
  ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
  ASSERT_TRUE(WaitFor([&] { return Control()->CurrentState() == State::Idle; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return check.State() == Outcome::HandedOver; }, 10000));
  EXPECT_EQ(notices, QStringList{QStringLiteral("系统检测到新版本，需要升级。")});
  // The marker is written by another process, which may lag behind the HandedOver state, so it is
  // polled for.
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 5000));
  EXPECT_EQ(ended, 1);

  const std::string file = Control()->LastFileName().toStdString();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(DecodeErrors(file), "");
  // The 2.5 s pumped above lie wholly inside the recording, which leaves half a second of margin
  // over the bound.
  EXPECT_GT(ProbeDuration(file), 2.0) << "the recording ran on while the update waited";
}

}  // namespace
}  // namespace trv::test
