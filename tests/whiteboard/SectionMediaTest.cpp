// Pictures, attachments and music clips on a section, through the real main window with its
// wiring, on a real X server and a private PulseAudio server: the teacher's buttons are clicked
// and the real open dialogs answered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "AudioOutput.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "FileObjControlUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "MediaControlUnit.h"
#include "Paths.h"
#include "PictureFiles.h"
#include "PictureObjectUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::wb {
namespace {

// One X server, one sound server, a stand-in xdg-open and one QApplication per program.
class MediaEnvironment : public test::DisplayEnvironment {
 public:
  MediaEnvironment() : DisplayEnvironment(1280, 800, "section_media_test", /*withSound=*/true) {}
  std::string bin, openLog;

 protected:
  void BeforeApplication() override {
    // The desktop's opener is a stand-in that only writes down what it was asked to open.
    bin = test::MakeTempDir("bin");
    openLog = bin + "/opened.log";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << openLog << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  }
};
MediaEnvironment* const g_env = test::AddDisplayEnvironment<MediaEnvironment>();

using test::PumpUntil;

using test::VisibleTopLevel;

using test::AnswerFileDialog;

using test::AnswerMessageBox;
using test::FilesIn;

class SectionMedia : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    dir_ = QString::fromStdString(test::MakeTempDir("media"));
  }
  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
  }
  TDrawForm* Section() const { return wiring_ ? wiring_->Board().CurrentSection() : nullptr; }
  TRulerLayer& Layer() const { return *Section()->ObjectLayer; }
  void Click(const char* action) {
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
    QCoreApplication::processEvents();
  }
  QString Path(const QString& name) const { return dir_ + "/" + name; }
  QString WriteFile(const QString& name, const QByteArray& bytes) {
    QFile f(Path(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return Path(name);
  }
  QString HalfTransparentPng() {
    QImage img(60, 40, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(0, 0, 30, 40, QColor(0, 0, 255));
    img.save(Path("half.png"), "PNG");
    return Path("half.png");
  }
  template <typename T>
  QList<T*> Panels() const {
    return Section()->ScrollBox->widget()->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
  }

  std::unique_ptr<shell::TmainForm> form_;
  shell::TLessonWiring* wiring_ = nullptr;  // owned by the window
  QString dir_;
};

TEST_F(SectionMedia, PictureButtonPutsAPngAtTenTenInNaturalSizeAndThePageShowsThroughItsTransparentHalf) {
  const QString png = HalfTransparentPng();
  AnswerFileDialog({png});
  Click("actPicture");
  ASSERT_EQ(Layer().Objects().size(), 1u);
  const TRulerBase& o = *Layer().Objects()[0];
  EXPECT_EQ(o.Kind, KindPicture);
  EXPECT_EQ(o.P1, (TPointI{10, 10}));
  EXPECT_EQ(o.P2, (TPointI{70, 50}));
  EXPECT_EQ(wiring_->Board().Tool.ToolMode, ToolObject) << "the window switches to object mode";
  const QImage shown = Section()->PaintBox->Grab(QRect(0, 0, 100, 100));
  EXPECT_EQ(QColor(shown.pixel(20, 30)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(shown.pixel(55, 30)), Section()->CanvasColor) << "the page shows through the transparent half";
  EXPECT_TRUE(FilesIn(QString::fromStdString(platform::TempRoot())).isEmpty())
      << FilesIn(QString::fromStdString(platform::TempRoot())).join(' ').toStdString();
}

TEST_F(SectionMedia, CorruptPngGivesAMessageAndNoObject) {
  const QString bad = WriteFile("broken.png", QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, 'z'));
  QString message;
  AnswerFileDialog({bad});
  AnswerMessageBox(&message, QMessageBox::Ok);
  Click("actPicture");
  ASSERT_TRUE(PumpUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QStringLiteral("broken.png"))) << message.toStdString();
  EXPECT_TRUE(Layer().Objects().empty()) << "no invisible object made of handles";
}

TEST_F(SectionMedia, DroppedAndPastedPicturesLandOnTheSection) {
  form_->DropFiles({HalfTransparentPng()});
  ASSERT_EQ(Layer().Objects().size(), 1u);
  QImage picture(25, 15, QImage::Format_ARGB32);
  picture.fill(QColor(0, 200, 0, 128));
  QApplication::clipboard()->setImage(picture);
  ASSERT_TRUE(PumpUntil([] { return QApplication::clipboard()->mimeData()->hasImage(); }));
  Click("actPastePicture");
  ASSERT_EQ(Layer().Objects().size(), 2u);
  const TRulerBase& pasted = *Layer().Objects()[1];
  EXPECT_EQ(pasted.P2, (TPointI{35, 25}));
  EXPECT_EQ(qAlpha(pasted.Picture.pixel(3, 3)), 128) << "a pasted picture keeps its alpha";
  EXPECT_TRUE(FilesIn(QString::fromStdString(platform::TempRoot())).isEmpty()) << "the pasted file is gone";
}

TEST_F(SectionMedia, ALargePictureIsDecodedWhileTheWindowsGoOn) {
  const QString big = Path("large.png");
  ASSERT_EQ(test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v",
                              "1", big.toStdString()},
                             120)
                .exitCode,
            0);
  // A timer of the window's thread keeps firing while the picture decodes.
  int ticks = 0;
  QTimer beat;
  beat.setInterval(0);
  QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
  beat.start();
  ASSERT_TRUE(InsertPictureFile(Section(), big));
  beat.stop();
  EXPECT_GT(ticks, 0) << "the window stood still while the picture decoded";
  ASSERT_EQ(Layer().Objects().size(), 1u);
  EXPECT_EQ(Layer().Objects()[0]->Picture.size(), QSize(4000, 3000));
}

TEST_F(SectionMedia, AHugePictureIsRefusedWithItsSize) {
  const QString huge = WriteFile("huge.png", test::DeclaredPng(15000, 15000));
  QString message;
  AnswerFileDialog({huge});
  AnswerMessageBox(&message, QMessageBox::Ok);
  Click("actPicture");
  ASSERT_TRUE(PumpUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QStringLiteral("15000 × 15000"))) << message.toStdString();
  EXPECT_TRUE(Layer().Objects().empty());
}

TEST_F(SectionMedia, AttachmentsShowThreePanelsAndOpenThroughTheDesktopAskingBeforeScripts) {
  const QString txt = WriteFile("notes.txt", QByteArray(1536, 'a'));
  const QString small = WriteFile("small.dat", QByteArray(1023, 'b'));
  const QString script = WriteFile("run me.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  chmod(script.toLocal8Bit().constData(), 0755);
  AnswerFileDialog({txt, small, script});
  Click("actAttachment");
  const QList<TFileObjControlForm*> created = Panels<TFileObjControlForm>();
  ASSERT_EQ(created.size(), 3);
  // Panels step down from (31, 31) in the order they were made.
  const QPoint places[] = {{31, 31}, {41, 51}, {51, 71}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(created[i]->pos(), places[i]) << i;
    EXPECT_EQ(created[i]->size(), QSize(147, 37));
  }
  // The file dialog may hand the files over in its own sorted order: find each panel by its file.
  QList<TFileObjControlForm*> panels;
  for (const QString& file : {txt, small, script})
    for (TFileObjControlForm* p : created)
      if (p->PanelFileObjControl_filename->toolTip() == file) panels << p;
  ASSERT_EQ(panels.size(), 3);
  EXPECT_EQ(panels[0]->PanelFileObjControl_filesize->text(), QStringLiteral("1.50 KB"));
  EXPECT_EQ(panels[1]->PanelFileObjControl_filesize->text(), QStringLiteral("1023 B"));
  EXPECT_EQ(panels[0]->PanelFileObjControl_filename->text(), QStringLiteral("notes.txt"));
  EXPECT_EQ(panels[0]->PanelFileObjControl_filename->toolTip(), txt);

  const QString log = QString::fromStdString(g_env->openLog);
  QFile::remove(log);
  auto opened = [&] {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  // A double click on the icon of the text file opens it through the desktop.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(15, 15), panels[0]->mapToGlobal(QPointF(15, 15)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panels[0], &dbl);
  ASSERT_TRUE(PumpUntil([&] { return opened().contains(QStringLiteral("notes.txt")); })) << opened().toStdString();
  EXPECT_TRUE(opened().contains(QUrl::fromLocalFile(txt).toEncoded()) || opened().contains(txt)) << opened().toStdString();

  // The script: the question shows its full path; "No" opens nothing.
  QString question;
  AnswerMessageBox(&question, QMessageBox::No);
  EXPECT_FALSE(panels[2]->OpenFile());
  EXPECT_TRUE(question.contains(script)) << question.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opened().contains(QStringLiteral("run me.sh")));
  EXPECT_FALSE(QFileInfo::exists(script + ".ran"));
  // "Yes" hands it to the desktop.
  AnswerMessageBox(&question, QMessageBox::Yes);
  EXPECT_TRUE(panels[2]->OpenFile());
  EXPECT_TRUE(PumpUntil([&] { return opened().contains(QStringLiteral("run")); })) << opened().toStdString();

  QPointer<TFileObjControlForm> deleted = panels[1];
  deleted->DeleteAttachment();
  EXPECT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return deleted.isNull();
  })) << "\"删除附件\" frees the panel";
  EXPECT_EQ(Panels<TFileObjControlForm>().size(), 2);
}

TEST(RunnableFiles, AreRecognisedByBitsNameAndContent) {
  const QString d = QString::fromStdString(test::MakeTempDir("run"));
  auto make = [&](const char* name, const QByteArray& bytes, bool exec) {
    const QString p = d + "/" + name;
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    if (exec) chmod(p.toLocal8Bit().constData(), 0755);
    return p;
  };
  EXPECT_TRUE(IsRunnableFile(make("tool", "\x7f" "ELF", true)));
  EXPECT_TRUE(IsRunnableFile(make("app.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", false)));
  EXPECT_TRUE(IsRunnableFile(make("notes", "#!/bin/sh\necho hi\n", false)));
  EXPECT_TRUE(IsRunnableFile(make("setup.EXE", "MZ", false)));
  EXPECT_FALSE(IsRunnableFile(make("lesson.txt", "plain words", false)));
  EXPECT_FALSE(IsRunnableFile(make("slide.pdf", "%PDF-1.4\n", false)));
}

// The level of what reaches the null sink while `during` runs, as RMS of 16-bit samples.
double MonitorRms(const std::function<void()>& during, int ms) {
  const std::string raw = test::MakeTempDir("rec") + "/monitor.raw";
  test::ChildProcess rec;
  EXPECT_TRUE(rec.Start({"parec", "--raw", "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=20",
                         "-d", test::PulseServer::MonitorSource()},
                        {{"PULSE_SERVER", g_env->pulse.ServerAddress()}}, raw));
  during();
  PumpUntil([] { return false; }, ms);
  rec.Stop(1000);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  double sum = 0;
  const size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    sum += double(s) * s;
  }
  return n ? std::sqrt(sum / n) : 0.0;
}

TEST_F(SectionMedia, MusicClipShowsItsLengthPlaysIntoTheSinkAndStopsByItself) {
  const QString tone = Path("tone.wav");
  ASSERT_EQ(test::RunCommand({"sox", "-q", "-n", "-r", "44100", "-c", "1", "-b", "16", tone.toStdString(), "synth",
                              "3", "sine", "440", "vol", "0.5"})
                .exitCode,
            0);
  // Named to sort after the tone: the file dialog may hand files over in its own sorted order.
  const QString noise = WriteFile("vnoise.mp3", [] {
    QByteArray b(20000, 0);
    uint32_t x = 12345;
    for (char& c : b) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    return b;
  }());
  AnswerFileDialog({tone, noise});
  Click("actMusic");
  const QList<TMediaControlForm*> clips = Panels<TMediaControlForm>();
  ASSERT_EQ(clips.size(), 1) << "random bytes named .mp3 make no clip";
  TMediaControlForm* clip = clips[0];
  EXPECT_EQ(clip->LabelPlayTimeText->text(), QStringLiteral("00:03"));
  EXPECT_EQ(clip->pos(), QPoint(31, 31));
  EXPECT_EQ(clip->size(), QSize(152, 33));
  EXPECT_TRUE(clip->ShowsPlay());

  const double quiet = MonitorRms([] {}, 400);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(16, 16), clip->mapToGlobal(QPointF(16, 16)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(16, 16), clip->mapToGlobal(QPointF(16, 16)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(clip, &press);
  QCoreApplication::sendEvent(clip, &release);
  // An idle null sink may hold new sound back for up to its idle block: listen once it moves.
  PumpUntil([&] { return clip->Output().PositionMs() > 200; }, 4000);
  const double playing = MonitorRms([] {}, 800);
  EXPECT_FALSE(clip->ShowsPlay()) << "the stop picture shows while playing";
  EXPECT_LT(quiet, 100.0);
  EXPECT_GT(playing, 3000.0) << "the tone reaches the sink's monitor";
  EXPECT_TRUE(clip->LabelPlayTimeText->text().startsWith(QStringLiteral("00:03 / "))) << clip->LabelPlayTimeText->text().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return clip->ShowsPlay(); }, 6000)) << "the clip stops by itself at its end";
  EXPECT_FALSE(clip->TimerMedia->isActive());
  EXPECT_FALSE(clip->Output().IsPlaying());
}

// The audio output the music clips and the video player share: length, position, pause, volume
// and seeking, heard at the sink's monitor.
TEST(AudioOutput, PlaysPausesSeeksAndFollowsItsVolume) {
  const std::string tone = test::MakeTempDir("out") + "/tone4.wav";
  ASSERT_EQ(test::RunCommand({"sox", "-q", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "4", "sine", "440",
                              "vol", "0.5"})
                .exitCode,
            0);
  platform::AudioOutput out;
  ASSERT_TRUE(out.Open(tone)) << out.Error();
  EXPECT_NEAR(static_cast<double>(out.LengthMs()), 4000.0, 30.0);
  EXPECT_EQ(out.PositionMs(), 0);
  // An idle null sink may hold new sound back for up to its idle block (about a second): the
  // levels are taken once the position moves.
  ASSERT_TRUE(out.Play());
  ASSERT_TRUE(PumpUntil([&] { return out.PositionMs() > 300; }, 5000)) << "the position moves while playing";
  EXPECT_TRUE(out.IsPlaying());
  const double loud = MonitorRms([] {}, 600);
  EXPECT_GT(loud, 3000.0);

  out.Pause();
  EXPECT_FALSE(out.IsPlaying());
  PumpUntil([] { return false; }, 300);
  const int64_t held = out.PositionMs();
  const double paused = MonitorRms([] {}, 500);
  EXPECT_LT(paused, loud / 3) << "pausing stops the sound";
  EXPECT_EQ(out.PositionMs(), held) << "the position holds while paused";

  out.SetVolume(0);
  out.Play();
  PumpUntil([&] { return out.PositionMs() > held + 200; }, 3000);
  EXPECT_LT(MonitorRms([] {}, 400), 200.0) << "volume 0 is silence";
  out.SetVolume(100);
  out.Seek(3500);
  ASSERT_TRUE(PumpUntil([&] { return out.Finished(); }, 3000)) << "a seek near the end reaches it soon";
  EXPECT_FALSE(out.IsPlaying());
  out.Close();
  EXPECT_FALSE(out.IsOpen());
}

// Sound whose shape changes on the way, as in files joined end to end and in broadcasts that
// switch from 5.1 to stereo: every part plays, to the end.
struct ShapeChange {
  const char* name;
  const char* first[4];   // channels, rate, codec, format of the first part
  const char* second[4];  // the same for the part after it
};
void PrintTo(const ShapeChange& c, std::ostream* os) { *os << c.name; }
class SoundChangingShape : public testing::TestWithParam<ShapeChange> {};
TEST_P(SoundChangingShape, PlaysEveryPartToTheEnd) {
  const std::string dir = test::MakeTempDir("shape");
  const ShapeChange& c = GetParam();
  std::string joined;
  int part = 0;
  for (const char* const* p : {c.first, c.second}) {
    const std::string file = dir + "/part" + std::to_string(part) + "." + p[3];
    // The second part is the louder one: hearing it proves the change was passed.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     std::string("sine=frequency=660:duration=1:sample_rate=") + p[1], "-af",
                                     part == 0 ? "volume=0.1" : "volume=0.9", "-ac", p[0], "-c:a", p[2]};
    // Plain frames one after the other (no tags, no length header of the first part alone), and
    // times that go on from one part to the next.
    if (std::string(p[3]) == "mp3") argv.insert(argv.end(), {"-write_xing", "0", "-id3v2_version", "0"});
    argv.insert(argv.end(), {"-output_ts_offset", std::to_string(part), "-f", p[3], file});
    const auto r = test::RunCommand(argv, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(file, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), {});
    ++part;
  }
  const std::string clip = dir + "/clip." + c.first[3];
  std::ofstream(clip, std::ios::binary) << joined;

  platform::AudioOutput out;
  ASSERT_TRUE(out.Open(clip)) << out.Error();
  ASSERT_TRUE(out.Play()) << out.Error();
  double secondPart = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (out.PositionMs() > 1300 && secondPart == 0) {
      const std::vector<int16_t> heard = out.RecentSamples(2048);
      double sum = 0;
      for (int16_t v : heard) sum += double(v) * v;
      secondPart = std::sqrt(sum / heard.size());
    }
    return out.Finished();
  }, 20000)) << "playing stopped at " << out.PositionMs() << " ms";
  EXPECT_GT(out.PositionMs(), 1700);
  EXPECT_GT(secondPart, 1500.0) << "the part after the change is not heard";
}
INSTANTIATE_TEST_SUITE_P(
    Files, SoundChangingShape,
    testing::Values(ShapeChange{"StereoMp3ThenMonoMp3", {"2", "44100", "libmp3lame", "mp3"}, {"1", "22050", "libmp3lame", "mp3"}},
                    ShapeChange{"Aac51ThenStereoInTransportStream", {"6", "48000", "aac", "mpegts"}, {"2", "44100", "aac", "mpegts"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trv::wb
