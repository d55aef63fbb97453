// A lesson being recorded through the real main window while the teacher plays and opens files
// that once ended the program: a music clip whose sound changes from stereo to mono halfway, a
// broadcast whose sound turns from 5.1 to stereo in the video player, a 1-bit scan and a picture
// that claims 15000 × 15000 pixels. The recording goes on and its file is whole.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>

#include <fstream>
#include <iterator>
#include <memory>

#include "DisplayEnvironment.h"
#include "LessonWindowUnderTest.h"
#include "MediaControlUnit.h"
#include "PictureFiles.h"
#include "StrokeSyncRun.h"
#include "VideoPlayerUnit.h"

namespace trv {
namespace {

[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "hostile_media_recording_test", true);

// Parts made by ffmpeg, joined end to end as files that were simply concatenated.
std::string JoinedClip(const std::string& name, const std::vector<std::vector<std::string>>& parts) {
  const std::string dir = test::MakeTempDir("hostile");
  std::string joined;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string file = dir + "/part" + std::to_string(k);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), parts[k].begin(), parts[k].end());
    argv.push_back(file);
    const auto r = test::RunCommand(argv, 120);
    if (r.exitCode != 0) return {};
    std::ifstream in(file, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), {});
  }
  const std::string clip = dir + "/" + name;
  std::ofstream(clip, std::ios::binary) << joined;
  return clip;
}

template <typename T>
QList<T*> OnThePage(shell::TLessonWiring& wiring) {
  return wiring.Board().CurrentSection()->ScrollBox->widget()->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
}

void Press(QWidget* w, QPoint at) {
  test::SendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  test::SendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

TEST(HostileMediaRecording, TheLessonRecordsOnThroughBadClipsAndPictures) {
  std::vector<std::vector<std::string>> music;
  for (const char* channels : {"2", "1"})
    music.push_back({"-f", "lavfi", "-i", "sine=frequency=660:duration=1:sample_rate=44100", "-ac", channels, "-c:a",
                     "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
  const std::string clip = JoinedClip("clip.mp3", music);
  std::vector<std::vector<std::string>> broadcast;
  for (int part = 0; part < 2; ++part)
    broadcast.push_back({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=1", "-ac", part == 0 ? "6" : "2", "-c:v",
                         "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-output_ts_offset",
                         std::to_string(part), "-f", "mpegts"});
  const std::string tv = JoinedClip("broadcast.ts", broadcast);
  ASSERT_FALSE(clip.empty() || tv.empty()) << "ffmpeg could not make the clips";
  const std::string dir = test::MakeTempDir("pictures");
  const std::string scan = dir + "/scan.png";
  ASSERT_EQ(test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:size=640x480",
                              "-frames:v", "1", "-pix_fmt", "monob", scan})
                .exitCode,
            0);
  const std::string poster = dir + "/poster.png";
  const QByteArray huge = test::DeclaredPng(15000, 15000);
  std::ofstream(poster, std::ios::binary).write(huge.constData(), huge.size());

  test::ChooseRecordingSettings(test::PulseServer::MonitorSource(), 15, test::MakeTempDir("videos"));
  std::unique_ptr<shell::TmainForm> form;
  shell::TLessonWiring* wiring = nullptr;  // owned by the window
  ASSERT_TRUE(test::OpenLessonWindow(form, wiring));
  ASSERT_EQ(test::BeginRecordingOnANewPage(*form, *wiring, 1000), "");
  const double began = test::MonotonicMs();

  // "音乐": the clip plays through its change of shape to its end.
  test::AnswerFileDialog({QString::fromStdString(clip)});
  ASSERT_TRUE(test::TriggerCommand(*form, "actMusic"));
  ASSERT_TRUE(test::PumpUntil([&] { return OnThePage<wb::TMediaControlForm>(*wiring).size() == 1; }, 30000));
  wb::TMediaControlForm* music0 = OnThePage<wb::TMediaControlForm>(*wiring)[0];
  Press(music0, QPoint(16, 16));
  ASSERT_TRUE(test::PumpUntil([&] { return !music0->ShowsPlay(); }, 30000)) << "the clip does not play";
  EXPECT_TRUE(test::PumpUntil([&] { return music0->ShowsPlay(); }, 30000)) << "the clip never reaches its end";

  // "视频": the broadcast plays to its end, then the scan opens in the same kind of window.
  test::AnswerFileDialog({QString::fromStdString(tv)});
  ASSERT_TRUE(test::TriggerCommand(*form, "actVideo"));
  ASSERT_TRUE(test::PumpUntil([&] { return OnThePage<cameras::TVideoPlayerForm>(*wiring).size() == 1; }, 30000));
  cameras::TVideoPlayerForm* player = OnThePage<cameras::TVideoPlayerForm>(*wiring)[0];
  ASSERT_TRUE(test::PumpUntil([&] { return player->Player().IsOpen(); }, 30000)) << player->Player().Error();
  player->PlayButton()->click();
  ASSERT_TRUE(test::PumpUntil([&] { return player->Player().PositionUs() > 1200000; }, 30000))
      << "the broadcast stopped at its change";
  EXPECT_TRUE(test::PumpUntil([&] { return player->Player().Paused(); }, 30000)) << "the broadcast never ends";
  player->OpenFile(QString::fromStdString(scan));
  ASSERT_TRUE(test::PumpUntil([&] { return !player->Player().Picture().isNull(); }, 30000));
  player->Player().SetHighlight(cameras::PictureRect{320, 0, 100000, 100000});
  const uint64_t serial = player->Player().PictureSerial();
  player->Player().Seek(0);
  EXPECT_TRUE(test::PumpUntil([&] { return player->Player().PictureSerial() > serial; }, 30000));

  // "图片" with a picture too big to open: the teacher is told, the page stays as it was.
  QString message;
  test::AnswerFileDialog({QString::fromStdString(poster)});
  test::AnswerMessageBox(&message, QMessageBox::Ok);
  ASSERT_TRUE(test::TriggerCommand(*form, "actPicture"));
  ASSERT_TRUE(test::PumpUntil([&] { return !message.isEmpty(); }, 30000));
  EXPECT_TRUE(message.contains(QStringLiteral("poster.png"))) << message.toStdString();

  // The recording ran all along, and its file holds the whole lesson, sound and picture.
  ASSERT_TRUE(wiring->Recording().IsRecording());
  const double seconds = (test::MonotonicMs() - began) / 1000.0;
  ASSERT_EQ(test::EndRecording(*form, *wiring), "");
  const std::string file = wiring->Recording().LastFileName().toStdString();
  EXPECT_EQ(test::DecodeErrors(file), "");
  const auto streams = test::ProbeStreams(file);
  ASSERT_EQ(streams.size(), 2u) << file;
  EXPECT_GT(test::ProbeDuration(file), seconds) << "the file is shorter than the lesson";
}

}  // namespace
}  // namespace trv
