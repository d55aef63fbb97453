// The camera and microphone options and the watermark, used through the real main window
// (TmainForm + TLessonWiring) on Xvfb, with a private PulseAudio server whose null sink's
// monitor is the microphone, and two fake cameras.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <functional>
#include <sstream>

#include "../platform/CameraTestSupport.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "HighCameraConfigUnit.h"
#include "HighCameraUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "LogoConfigUnit.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "VideoCameraUnit.h"
#include "VideoMiscConfigUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

using test::Pump;
using test::RunCommand;

// Two cameras; the fake driver logs every request so that the tests see who held a camera when.
class OptionsEnvironment : public test::DisplayEnvironment {
 public:
  OptionsEnvironment() : DisplayEnvironment(1600, 1000, "recording_options_test", true) {}
  std::string cameraLog;

 protected:
  // Desk Camera is listed first and Room Camera second, and only Room Camera offers 320x240. The
  // test of the OK button depends on both facts: it expects index 1 to be stored and picks the 320
  // x 240 entry.
  void BeforeApplication() override {
    // Set before the configuration text is built from it. A test later appends its own marker to
    // this same file, so the path has to stay reachable through g_env.
    cameraLog = test::MakeTempDir("cam") + "/fake.log";
    const std::string config = test::WriteFakeCameraConfig(
        "log = " + cameraLog +
        "\n[Desk Camera]\nformat = YUYV 640x480\n[Room Camera]\nformat = YUYV 640x480 320x240\n");
    setenv("TRV_FAKE_V4L2", config.c_str(), 1);
  }
};

// Initialised with the other statics, so the environment is registered before a test body runs.
// Tests reach the sound server, the display and the camera log through this pointer.
auto* const g_env = test::AddDisplayEnvironment<OptionsEnvironment>();

// Adds a default limit of 10000 to the shared helper. The call inside is qualified, because an
// unqualified one would find this template and recurse.
template <typename F>
bool PumpUntil(F done, int ms = 10000) {
  return test::PumpUntil(done, ms);
}

// PULSE_SERVER is set for this one command, which points pactl at the private server and not at
// the one of the desktop. Only the printed output comes back, not the exit status, so callers
// judge by the text.
std::string Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, 20, {{"PULSE_SERVER", g_env->pulse.ServerAddress()}}).out;
}

// One string with two uses: pactl takes it as the source name, and the settings and
// MicrophoneGuid() hold it as the microphone's GUID.
std::string Monitor() { return test::PulseServer::MonitorSource(); }

// Runs fn once a showing top-level window of type T exists (modal dialogs block the test's own
// code, so what happens inside them is scheduled beforehand).
template <typename T>
void WhenShown(std::function<void(T*)> fn) {
  // Callers capture their locals by reference in fn, so they must wait until fn has run before
  // they return.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
    if (T* w = test::VisibleTopLevel<T>()) {
      // Stopped before fn runs: fn may click something that starts a nested event loop, and a
      // timer still active would call fn a second time from there. deleteLater is used because the
      // running lambda belongs to this timer's connection and must not be destroyed under itself.
      timer->stop();
      timer->deleteLater();
      fn(w);
    }
  });
  timer->start(50);
}

// Matches the whole caption, at any depth below the given widget, and skips hidden buttons. The
// window must therefore be on screen already, otherwise the result is null.
QAbstractButton* ButtonNamed(QWidget* in, const QString& text) {
  for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
    if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

class RecordingOptions : public testing::Test {
 protected:
  // The sound server belongs to g_env and outlives a single test, while several tests mute the
  // source or move its level. Both are put back here so that the order of the tests does not
  // matter.
  void SetUp() override {
    // The microphone is the null sink's monitor at full level, unmuted.
    Pactl({"set-source-mute", Monitor(), "0"});
    Pactl({"set-source-volume", Monitor(), "100%"});
  }
  // Runs even when an ASSERT leaves the test early, so a tone cannot carry over into the next
  // test. The window goes here and not with the fixture's members, because notices_ is declared
  // last and destroyed first, and the window's handler appends to it.
  void TearDown() override {
    g_env->pulse.StopTone();
    form_.reset();
  }

  // Settings that the window should find at its start have to be written before this call. The
  // ASSERT inside only leaves this helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop as well. With false, the microphone settings are left untouched.
  void StartWindow(bool microphoneChosen = true) {
    if (microphoneChosen) {
      WriteSetting(keys::CaptureDirectSoundGUID, Monitor());
      WriteSetting(keys::CaptureDirectSoundIndex, "1");
    }
    // The callback reads form_, so it relies on OpenLessonWindow having filled it before calling
    // back.
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_, [this] {
      QObject::connect(form_.get(), &TmainForm::NotificationShown, form_.get(),
                       [this](const QString& text) { notices_ << text; });
    }));
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  // Starts the lesson through its command, then the recording.
  TRecordingControl& BeginRecording() {
    // The pause after the lesson command lets its queued events run before recording begins.
    // Nothing is checked here: callers test IsRecording() themselves and stop the recording when
    // done.
    form_->UpdateCommands();
    form_->Action(QStringLiteral("actBeginClassRoom"))->trigger();
    Pump(300);
    TRecordingControl& recording = wiring_->Recording();
    recording.BeginRecord();
    return recording;
  }

  // Searched afresh on each call, because the dialog is deleted after closing. A pointer kept from
  // before must not be used once OptionsClosed() is true.
  TVideoMiscConfigForm* Options() { return form_->findChild<TVideoMiscConfigForm*>(); }
  // Closed: hidden, and deleted once the event loop gets to it.
  bool OptionsClosed() {
    TVideoMiscConfigForm* o = Options();
    return !o || !o->isVisible();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers check
  // for null themselves. The dialog has to be visible as soon as trigger() returns, since no
  // events are pumped in between.
  TVideoMiscConfigForm* OpenOptions() {
    form_->UpdateCommands();
    QAction* a = form_->Action(QStringLiteral("actCaptureOptions"));
    EXPECT_TRUE(a && a->isEnabled());
    if (a) a->trigger();
    TVideoMiscConfigForm* o = Options();
    EXPECT_TRUE(o && o->isVisible());
    return o;
  }
  // The GUID can be read only for the current entry, so each entry is selected in turn until one
  // matches. The dialog therefore passes through the entries before it, and on failure the last
  // one stays selected.
  void ChooseMicrophone(TVideoMiscConfigForm* o, const std::string& guid) {
    for (int i = 0; i < o->cbx_MicList->count(); ++i) {
      o->cbx_MicList->setCurrentIndex(i);
      if (o->MicrophoneGuid() == guid) return;
    }
    ADD_FAILURE() << "no microphone " << guid;
  }

  std::unique_ptr<TmainForm> form_;
  // Filled by OpenLessonWindow and null until then, so Board() and BeginRecording() may be called
  // only after StartWindow().
  TLessonWiring* wiring_ = nullptr;
  // Grows in order of arrival and is not cleared during a test. contains() on the list matches a
  // whole notice only; tests that look for a part of one join the list first.
  QStringList notices_;
};

TEST_F(RecordingOptions, StartWithoutMicrophoneOpensTheOptionsInThePageArea) {
  ASSERT_NO_FATAL_FAILURE(StartWindow(false));
  TVideoMiscConfigForm* o = nullptr;
  // The assignment inside the condition refreshes o on each poll, so after success it points to
  // the dialog that was found. No command is triggered here: the window has to open the options by
  // itself.
  ASSERT_TRUE(PumpUntil([&] { return (o = Options()) && o->isVisible(); })) << "the start check did not ask";
  EXPECT_EQ(o->parentWidget()->objectName(), QStringLiteral("DockPanelMaster"));
  // The three switches that do nothing here cannot be ticked on or off.
  for (const char* caption : {"回音消除", "降噪", "增益"}) {
    QAbstractButton* b = ButtonNamed(o, QString::fromUtf8(caption));
    ASSERT_NE(b, nullptr) << caption;
    EXPECT_FALSE(b->isEnabled()) << caption;
  }
  // Cancel on a first run keeps the devices shown, so the next start does not ask again.
  o->buttonClose->click();
  ASSERT_TRUE(PumpUntil([&] { return OptionsClosed(); }));
  // The default "0" makes a width that was never stored fail in the same way as a stored zero.
  EXPECT_NE(ReadSetting(keys::CaptureVideoWidth, "0"), "0");
  EXPECT_FALSE(ReadSetting(keys::CaptureDirectSoundGUID).empty());
}

TEST_F(RecordingOptions, MetersRiseWithAToneAndFallWithSilence) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  ChooseMicrophone(o, Monitor());
  Pump(300);
  // Checked in silence first, so that the rise below can only come from the tone and not from a
  // meter that was already high.
  EXPECT_LT(o->MMLevel1->value(), 5);
  ASSERT_TRUE(g_env->pulse.PlayTone(440));
  EXPECT_TRUE(PumpUntil([&] { return o->MMLevel1->value() > 20 && o->MMLevel2->value() > 20; }))
      << "meters " << o->MMLevel1->value() << " " << o->MMLevel2->value();
  // sox plays at half volume: the peak is about 50.
  EXPECT_NEAR(o->MMLevel1->value(), 50, 10);
  g_env->pulse.StopTone();
  EXPECT_TRUE(PumpUntil([&] { return o->MMLevel1->value() < 3 && o->MMLevel2->value() < 3; }))
      << "meters " << o->MMLevel1->value() << " " << o->MMLevel2->value();
}

TEST_F(RecordingOptions, SliderSetsTheChosenMicrophonesLevel) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  ChooseMicrophone(o, Monitor());
  EXPECT_EQ(o->trbMicVolume->value(), 100) << "the slider shows the source's level";
  o->trbMicVolume->setValue(50);
  const std::string volume = Pactl({"get-source-volume", Monitor()});
  EXPECT_NE(volume.find("/  50% /"), std::string::npos) << volume;
  // pactl prints a percentage for each channel. Finding 50% once would also pass with one channel
  // moved and the other still at 100%, so the old level must be gone altogether.
  EXPECT_EQ(volume.find("100%"), std::string::npos) << volume;
  EXPECT_EQ(o->trbMicVolume->toolTip(), QStringLiteral("麦克风音量(50%)"));
}

TEST_F(RecordingOptions, MuteUsesTheServersFlagAndClosingUnmutes) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  ChooseMicrophone(o, Monitor());
  // 70 differs from the 100% that SetUp sets, so a mute or unmute that reset the level would show
  // up in both volume checks below.
  o->trbMicVolume->setValue(70);
  o->ImageMic->click();
  EXPECT_NE(Pactl({"get-source-mute", Monitor()}).find("yes"), std::string::npos);
  EXPECT_FALSE(o->trbMicVolume->isEnabled());
  EXPECT_NE(Pactl({"get-source-volume", Monitor()}).find("/  70% /"), std::string::npos) << "muting keeps the level";
  o->buttonClose->click();
  ASSERT_TRUE(PumpUntil([&] { return OptionsClosed(); }));
  EXPECT_NE(Pactl({"get-source-mute", Monitor()}).find("no"), std::string::npos) << "the source stayed muted";
  EXPECT_NE(Pactl({"get-source-volume", Monitor()}).find("/  70% /"), std::string::npos);
}

TEST_F(RecordingOptions, OkStoresTheDevicesAndThePreviewLetsGoBeforeTheWebcamOpens) {
  // The camera was chosen by name when it was second in the list; the list now starts with it
  // at another place than the stored one.
  WriteSetting(keys::CaptureVideoName, "Room Camera");
  // Deliberately disagrees with the name: index 0 is Desk Camera. Matching by index would show the
  // wrong camera, while matching by name selects the second entry, and OK then stores "1".
  WriteSetting(keys::CaptureVideoIndex, "0");
  WriteSetting(keys::CaptureVideoWidth, "640");
  WriteSetting(keys::AutoShowCaptureVideo, "1");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->cbx_VideoInput->currentText(), QStringLiteral("Room Camera")) << "cameras are matched by name first";
  ASSERT_TRUE(PumpUntil([&] { return o->PreviewOpen(); })) << "the preview did not start";
  QAction* small = nullptr;
  for (QAction* a : o->pmVideoResolution->actions())
    if (a->text() == QStringLiteral("320 x 240")) small = a;
  ASSERT_NE(small, nullptr);
  small->trigger();
  EXPECT_EQ(o->buttonResolution->text(), QStringLiteral("320 x 240"));
  // The preview must be streaming when OK is clicked, otherwise the log would have no stop to show
  // after the marker.
  ASSERT_TRUE(PumpUntil([&] { return o->PreviewOpen(); }));
  // Read now because the dialog may already be deleted when the stored index is compared.
  const int micIndex = o->cbx_MicList->currentIndex();
  EXPECT_TRUE(o->eSaveMp4Copy->isChecked()) << "同时保存MP4文件 is on by default";
  // The preview has already logged its own start, so this marker separates that from what OK
  // causes. The temporary stream closes at the end of the statement, which puts the marker in the
  // file before the click.
  std::ofstream(g_env->cameraLog, std::ios::app) << "-- OK\n";
  o->buttonOk->click();

  ASSERT_TRUE(PumpUntil([&] { return OptionsClosed(); }));
  EXPECT_EQ(ReadSetting(keys::CaptureVideoIndex), "1");
  EXPECT_EQ(ReadSetting(keys::CaptureVideoName), "Room Camera");
  EXPECT_EQ(ReadSetting(keys::CaptureVideoWidth), "320");
  EXPECT_EQ(ReadSetting(keys::CaptureVideoHeight), "240");
  EXPECT_EQ(ReadSetting(keys::CaptureDirectSoundGUID), Monitor());
  EXPECT_EQ(ReadSetting(keys::CaptureDirectSoundIndex), std::to_string(micIndex));
  EXPECT_FALSE(ReadSetting(keys::CaptureDirectSoundName).empty());
  EXPECT_EQ(ReadSetting(keys::AutoShowCaptureVideo), "1");
  EXPECT_EQ(ReadSetting(keys::SaveMp4Copy), "1");

  // The webcam window shows the chosen camera; the preview stopped streaming and closed its
  // device before the window opened it.
  TVideoCameraForm* webcam = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    webcam = test::VisibleTopLevel<TVideoCameraForm>();
    return webcam && webcam->Capture() && webcam->Capture()->IsOpen();
  })) << "the webcam window did not open the camera";
  const std::string log = test::ReadText(g_env->cameraLog);
  const std::string afterOk = log.substr(log.find("-- OK"));
  // The expected order is STREAMOFF, CLOSE, STREAMON, taking the first of each after the marker. A
  // missing CLOSE needs no check of its own: npos is the largest size_t, so closed < on fails.
  const size_t off = afterOk.find("STREAMOFF"), closed = afterOk.find("CLOSE"), on = afterOk.find("STREAMON");
  ASSERT_NE(on, std::string::npos) << afterOk;
  ASSERT_NE(off, std::string::npos) << "the preview never stopped:\n" << afterOk;
  EXPECT_LT(off, on) << "the webcam started streaming while the preview still held the camera:\n" << afterOk;
  EXPECT_LT(closed, on) << "the preview kept its device open:\n" << afterOk;
}

TEST_F(RecordingOptions, DocumentCameraButtonOpensItsOptionsAndThePreviewReturns) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  // "确定" and "取消" carry the main window's OK and cancel pictures.
  EXPECT_FALSE(o->buttonOk->icon().isNull());
  EXPECT_FALSE(o->buttonClose->icon().isNull());
  EXPECT_NE(o->buttonOk->icon().cacheKey(), o->buttonClose->icon().cacheKey());
  ASSERT_TRUE(PumpUntil([&] { return o->PreviewOpen(); })) << "the preview did not start";

  // "高拍仪" lets the camera go and opens the document camera's options, not its window.
  bool asked = false, previewHeld = true;
  // Scheduled before the click, which may not return while the dialog is open. previewHeld starts
  // as true, so only a real reading inside the dialog can turn it false.
  WhenShown<THighCameraConfigForm>([&](THighCameraConfigForm* d) {
    asked = true;
    previewHeld = o->PreviewOpen();
    d->CancelClick();
  });
  ButtonNamed(o, QStringLiteral("高拍仪"))->click();
  ASSERT_TRUE(PumpUntil([&] { return asked; })) << "the document camera's options did not open";
  EXPECT_FALSE(previewHeld) << "the preview held the camera while the document camera's options showed";
  EXPECT_EQ(Board().CurrentSection()->PaintBox->findChild<THighCameraForm*>(), nullptr)
      << "the document camera's window opened instead";
  EXPECT_FALSE(notices_.contains(QStringLiteral("高拍仪摄像头不存在，请选择。"))) << notices_.join('\n').toStdString();
  EXPECT_TRUE(PumpUntil([&] { return o->PreviewOpen(); })) << "the preview did not come back";
  o->buttonClose->click();
  ASSERT_TRUE(PumpUntil([&] { return OptionsClosed(); }));
}

TEST_F(RecordingOptions, TheEmptyMicrophoneStoresNoMicrophoneAndWarns) {
  WriteSetting(keys::AutoShowCaptureVideo, "0");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  TVideoMiscConfigForm* o = OpenOptions();
  ASSERT_NE(o, nullptr);
  // The empty microphone is the last entry, which the empty GUID on the next line confirms.
  o->cbx_MicList->setCurrentIndex(o->cbx_MicList->count() - 1);
  EXPECT_EQ(o->MicrophoneGuid(), "");
  EXPECT_FALSE(o->trbMicVolume->isEnabled());
  o->buttonOk->click();
  ASSERT_TRUE(PumpUntil([&] { return OptionsClosed(); }));
  // The default "unset" tells a stored empty value from a setting that was never written.
  EXPECT_EQ(ReadSetting(keys::CaptureDirectSoundGUID, "unset"), "");
  EXPECT_EQ(ReadSetting(keys::CaptureDirectSoundName, "unset"), "");
  ASSERT_TRUE(PumpUntil([&] { return notices_.join(QLatin1Char('|')).contains(QStringLiteral("麦克风无效")); }))
      << notices_.join(QLatin1Char('|')).toStdString();
}

TEST_F(RecordingOptions, RecordingFromAMutedMicrophoneWarnsAsItStarts) {
  WriteSetting(keys::SaveAsDirectory, test::MakeTempDir("videos"));
  WriteSetting(keys::AutoShowCaptureVideo, "0");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  // Has to come after SetUp, which unmutes the source. It is done through the server and not the
  // options dialog, so the program must find out for itself when recording starts.
  Pactl({"set-source-mute", Monitor(), "1"});
  TRecordingControl& recording = BeginRecording();
  ASSERT_TRUE(recording.IsRecording());
  EXPECT_TRUE(PumpUntil([&] { return notices_.join(QLatin1Char('|')).contains(QStringLiteral("静音")); }))
      << notices_.join(QLatin1Char('|')).toStdString();
  recording.StopRecording();
}

// ------------------------------------------------------------------ the watermark

std::string RedPicture() {
  // The size matters to the callers: they use 32 both as half the width and as the full height
  // when working out where the picture should be.
  const std::string path = test::MakeTempDir("logo") + "/red.png";
  QImage red(64, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  EXPECT_TRUE(red.save(QString::fromStdString(path)));
  return path;
}

// Red over white at opacity 128 of 255.
bool BlendedRed(QRgb c) {
  // Red stays at 255, while green and blue become 255 * (1 - 128/255) = 127. The margin of 12
  // accepts 115 to 139, which leaves room for video compression but rejects both plain white (255)
  // and unblended red (0). It holds only over a white page.
  return qRed(c) > 235 && std::abs(qGreen(c) - 127) <= 12 && std::abs(qBlue(c) - 127) <= 12;
}

class Watermark : public RecordingOptions {
 protected:
  // Opens "课件水印" and runs steps inside the dialog; returns once it has closed.
  void InDialog(std::function<void(TLogoConfigForm*)> steps) {
    bool done = false;
    // Scheduled before the command is triggered, so the steps run even if the dialog blocks
    // trigger(). The steps must close the dialog themselves, otherwise the wait at the end times
    // out.
    WhenShown<TLogoConfigForm>([&done, steps](TLogoConfigForm* d) {
      steps(d);
      done = true;
    });
    form_->UpdateCommands();
    QAction* a = form_->Action(QStringLiteral("actLogoConfig"));
    ASSERT_TRUE(a && a->isEnabled());
    a->trigger();
    ASSERT_TRUE(PumpUntil([&] { return done && !test::VisibleTopLevel<TLogoConfigForm>(); }));
  }
  static void PressOk(TLogoConfigForm* d) { ButtonNamed(d, QStringLiteral("确定"))->click(); }
};

TEST_F(Watermark, ChosenPictureShowsAtTheBottomCentreOfEveryPageAndInTheRecording) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  const std::string picture = RedPicture();
  InDialog([&](TLogoConfigForm* d) {
    // "选择..." through the picture chooser.
    QString filters;
    test::AnswerFileDialog({QString::fromStdString(picture)},
                           [&filters](QFileDialog* chooser) { filters = chooser->nameFilters().join(';'); });
    // The answer to the chooser is arranged beforehand, and the chooser must be finished when
    // click() returns, because the filters and the path are checked straight away.
    ButtonNamed(d, QStringLiteral("选择..."))->click();
    EXPECT_TRUE(filters.contains(QStringLiteral("*.png"))) << filters.toStdString();
    EXPECT_EQ(d->eLogoFile->text().toStdString(), picture);
    // "确定" and "取消" carry the main window's OK and cancel pictures.
    EXPECT_FALSE(ButtonNamed(d, QStringLiteral("确定"))->icon().isNull());
    EXPECT_FALSE(ButtonNamed(d, QStringLiteral("取消"))->icon().isNull());
    ButtonNamed(d, QStringLiteral("下居中"))->click();
    d->eMasterAlpha->setValue(128);
    // The preview places it the same way.
    EXPECT_EQ(d->LogoImage32->PicturePosition(),
              QPoint(d->LogoImage32->width() / 2 - 32, d->LogoImage32->height() - 32));
    PressOk(d);
  });
  EXPECT_EQ(ReadSetting(keys::LogoFile), picture);
  EXPECT_EQ(ReadSetting(keys::LogoFileLocation), "下居中");
  EXPECT_EQ(ReadSetting(keys::MasterAlpha), "128");

  for (int i = 0; i < Board().SectionCount(); ++i) {
    wb::TDrawForm* f = Board().Section(i);
    const QSize canvas = f->BaseBitmap.size();
    const QImage page = f->PaintBox->Grab(QRect(QPoint(0, 0), canvas));
    // Top left corner of the 64x32 picture. On an 800x600 canvas this gives 368, 568, so the
    // picture covers x 368 to 431 and y 568 to 599. The points checked lie one pixel inside two
    // opposite corners and two pixels outside the left and top edges.
    const int x0 = canvas.width() / 2 - 32, y0 = canvas.height() - 32;
    EXPECT_TRUE(BlendedRed(page.pixel(x0 + 1, y0 + 1))) << "section " << i << " " << std::hex << page.pixel(x0 + 1, y0 + 1);
    EXPECT_TRUE(BlendedRed(page.pixel(x0 + 62, y0 + 30))) << "section " << i;
    EXPECT_FALSE(BlendedRed(page.pixel(x0 - 2, y0 + 10))) << "section " << i << ": wider than the picture";
    EXPECT_FALSE(BlendedRed(page.pixel(x0 + 10, y0 - 2))) << "section " << i << ": higher than the picture";
  }

  // A recording of the page carries it.
  WriteSetting(keys::SaveAsDirectory, test::MakeTempDir("videos"));
  WriteSetting(keys::AutoShowCaptureVideo, "0");
  TRecordingControl& recording = BeginRecording();
  ASSERT_TRUE(recording.IsRecording());
  // Keeps the pointer away from the bottom centre, where the red pixels are counted.
  RunCommand({"xdotool", "mousemove", "0", "0"}, 20, {{"DISPLAY", g_env->xvfb.Display()}});
  // Long enough for the frame at 1.5 seconds, taken below, to exist.
  Pump(2500);
  recording.StopRecording();
  const std::string file = recording.LastFileName().toStdString();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(test::DecodeErrors(file), "");
  const test::Picture frame = test::ExtractFrame(file, 1.5);
  ASSERT_FALSE(frame.Empty());
  int count = 0;
  long sumX = 0, sumY = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const unsigned char* px = frame.At(x, y);
      if (BlendedRed(qRgb(px[0], px[1], px[2]))) ++count, sumX += x, sumY += y;
    }
  // The picture has 2048 pixels and more than 1536 must be found, which allows for edges blurred
  // by compression. Stopping here also keeps count from being zero in the averages below.
  ASSERT_GT(count, 64 * 32 * 3 / 4) << "the watermark is not in the recording";
  EXPECT_NEAR(static_cast<double>(sumX) / count, frame.width / 2.0, 8.0);
  // The average row of a 32-pixel-high picture at the bottom edge is about 16 above it, well
  // within the 40 allowed.
  EXPECT_GT(static_cast<double>(sumY) / count, frame.height - 40.0);
}

TEST_F(Watermark, ClearRemovesItFromEveryPage) {
  WriteSetting(keys::LogoFile, RedPicture());
  WriteSetting(keys::LogoFileLocation, "下居中");
  WriteSetting(keys::MasterAlpha, "128");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  wb::TDrawForm* f = Board().Section(2);
  const QSize canvas = f->BaseBitmap.size();
  // The middle of the picture, 16 above the bottom edge. The point and canvas size come from
  // section 2 but are used for every section below, so the sections must share one canvas size.
  const QPoint inside(canvas.width() / 2, canvas.height() - 16);
  ASSERT_TRUE(BlendedRed(f->PaintBox->Grab(QRect(QPoint(0, 0), canvas)).pixel(inside))) << "shown from the start";
  InDialog([&](TLogoConfigForm* d) {
    QAbstractButton* radio = ButtonNamed(d, QStringLiteral("下居中"));
    EXPECT_TRUE(radio->isChecked());
    EXPECT_TRUE(radio->font().bold());
    EXPECT_TRUE(d->ButtonClear->isEnabled());
    d->ButtonClear->click();
    EXPECT_FALSE(d->ButtonClear->isEnabled());
    PressOk(d);
  });
  EXPECT_EQ(ReadSetting(keys::LogoFile, "unset"), "");
  for (int i = 0; i < Board().SectionCount(); ++i) {
    wb::TDrawForm* s = Board().Section(i);
    // Compared with the exact canvas colour and not just with BlendedRed, so even a faint
    // remainder of the picture fails.
    EXPECT_EQ(s->PaintBox->Grab(QRect(QPoint(0, 0), canvas)).pixel(inside), s->CanvasColor.rgb()) << "section " << i;
  }
}

TEST_F(Watermark, AnUnreadablePictureIsRefusedWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  // The name ends in .png on purpose: the refusal has to come from the content, not from the
  // extension.
  const std::string fake = test::MakeTempDir("logo") + "/notapicture.png";
  std::ofstream(fake) << "plain text, no picture";
  QString warning;
  InDialog([&](TLogoConfigForm* d) {
    // Connected before SetLogoFile, because the warning is raised during that call.
    QObject::connect(d, &TLogoConfigForm::warningShown, d, [&](const QString& t) { warning = t; });
    EXPECT_FALSE(d->SetLogoFile(QString::fromStdString(fake)));
    EXPECT_TRUE(d->eLogoFile->text().isEmpty());
    // The message boxes are children of the dialog and are closed before OK is pressed.
    for (QMessageBox* box : d->findChildren<QMessageBox*>()) box->accept();
    PressOk(d);
  });
  EXPECT_TRUE(warning.contains(QString::fromStdString(fake))) << warning.toStdString();
  EXPECT_EQ(ReadSetting(keys::LogoFile, "unset"), "");
}

}  // namespace
}  // namespace trv::shell
