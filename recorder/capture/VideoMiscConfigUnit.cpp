/*
 * Lets the teacher pick and test the microphone and camera, with live level bars, a mute button
 * and a camera preview. The constructor builds the controls, fills them from the settings and only
 * then connects most signals; a timer starts the preview a second later. A new microphone restarts
 * the meter, and a new camera or resolution restarts the preview once it is live. The device
 * choice is stored on OK, or on cancel if no camera width was stored before. Both buttons end in
 * Finish, which releases the devices and puts the mute flags back.
 */
#include "VideoMiscConfigUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PulseAudio.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "VideoCameraUnit.h"
#include "ApplicationTitle.h"

namespace trv {
namespace {

// The bars are refreshed 20 times a second.
constexpr int kMeterPollMs = 50;
constexpr int kPreviewWidth = 320;
// The height before a camera is opened; StartPreview then sets it from the picture ratio, up to
// twice this value.
constexpr int kPreviewHeight = 240;

// The default only stands in for a missing setting. Text that is not a number gives 0, whatever
// the default is.
int IndexSetting(std::string_view key, const char* def) {
  bool ok = false;
  const int v = QString::fromStdString(ReadSetting(key, def)).trimmed().toInt(&ok);
  return ok ? v : 0;
}

QString VolumeHint(int value) { return QStringLiteral("麦克风音量(") + QString::number(value) + QStringLiteral("%)"); }

// The range is 0 to 100 because PollMeters turns peaks into percent.
QProgressBar* MakeMeter(const char* name, const QString& accessible, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QLatin1String(name));
  bar->setAccessibleName(accessible);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFixedHeight(8);
  return bar;
}

}  // namespace

TVideoMiscConfigForm::TVideoMiscConfigForm(TVideoMiscConfigHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
  setObjectName(QStringLiteral("VideoMiscConfigForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ApplicationTitle());
  setAccessibleName(QStringLiteral("摄像头选项"));
  setAutoFillBackground(true);
  // The controls must exist before the fill steps below, which write into them and start the meter
  // timer.
  BuildControls();

  FillMicrophones();
  eAutoShowCaptureVideo->setChecked(ReadSetting(keys::AutoShowCaptureVideo, "1") == "1");
  eAutoShowCaptureVideoIn->setChecked(ReadSetting(keys::AutoShowCaptureVideoIn, "1") == "1");
  eAutoUseHighQualityAudio->setChecked(ReadSetting(keys::AutoUseHighQualityAudio, "1") == "1");
  eSaveMp4Copy->setChecked(ReadSettingFlagUnlessZero(keys::SaveMp4Copy, "1"));
  // The toggled connection is made further down and reports only later changes, so the first state
  // is set by hand.
  eAutoShowCaptureVideoIn->setEnabled(eAutoShowCaptureVideo->isChecked());
  FillCameras();

  connect(cbx_MicList, &QComboBox::currentIndexChanged, this, [this] { MicrophoneChanged(); });
  connect(cbx_VideoInput, &QComboBox::currentIndexChanged, this, [this] {
    // CameraChanged restarts a live preview itself when it finds a size. The call after it matters
    // for the blank entry, where it stops the running preview.
    CameraChanged();
    if (live_) StartPreview();
  });
  connect(trbMicVolume, &QSlider::valueChanged, this, &TVideoMiscConfigForm::SliderChanged);
  connect(ImageMic, &QToolButton::clicked, this, &TVideoMiscConfigForm::ImageMicClick);
  connect(eAutoShowCaptureVideo, &QCheckBox::toggled, eAutoShowCaptureVideoIn, &QWidget::setEnabled);
  connect(buttonOk, &QPushButton::clicked, this, &TVideoMiscConfigForm::buttonOkClick);
  connect(buttonClose, &QPushButton::clicked, this, &TVideoMiscConfigForm::buttonCloseClick);
  connect(SpeedButton10, &QPushButton::clicked, this, [this] {
    // The document camera's dialog may want the same camera: the preview lets it go, and does
    // not start on its own meanwhile.
    TimerThread->stop();
    StopPreview();
    if (host_.openDocumentCamera) host_.openDocumentCamera();
  });

  // The preview waits until the dialog has shown.
  TimerThread = new QTimer(this);
  TimerThread->setSingleShot(true);
  TimerThread->setInterval(1000);
  connect(TimerThread, &QTimer::timeout, this, [this] {
    // From here on a change of camera or resolution restarts the preview at once; before this, the
    // choices are only remembered.
    live_ = true;
    StartPreview();
  });
  TimerThread->start();
}

// Repeats the clean-up of Finish for a form that is closed or deleted without one of its buttons.
// The child widgets still exist at this point, so the bars can be reset.
TVideoMiscConfigForm::~TVideoMiscConfigForm() {
  StopMonitoring();
  StopPreview();
  RestoreMuteFlags();
}

void TVideoMiscConfigForm::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  // The options always take their natural size: it changes with the camera's picture ratio.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* title = new QLabel(windowTitle(), this);
  title->setObjectName(QStringLiteral("LabelTitle"));
  outer->addWidget(title);

  auto* micBox = new QGroupBox(QStringLiteral("麦克风"), this);
  micBox->setObjectName(QStringLiteral("PanelMic"));
  auto* mic = new QGridLayout(micBox);
  cbx_MicList = new QComboBox(micBox);
  cbx_MicList->setObjectName(QStringLiteral("cbx_MicList"));
  cbx_MicList->setAccessibleName(QStringLiteral("麦克风"));
  mic->addWidget(cbx_MicList, 0, 0, 1, 3);
  ImageMic = new QToolButton(micBox);
  ImageMic->setObjectName(QStringLiteral("ImageMic"));
  ImageMic->setAccessibleName(QStringLiteral("静音"));
  ImageMic->setToolTip(QStringLiteral("静音"));
  ImageMic->setCheckable(true);
  ImageMic->setAutoRaise(true);
  ImageMic->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
  mic->addWidget(ImageMic, 1, 0);
  trbMicVolume = new QSlider(Qt::Horizontal, micBox);
  trbMicVolume->setObjectName(QStringLiteral("trbMicVolume"));
  trbMicVolume->setAccessibleName(QStringLiteral("麦克风音量"));
  trbMicVolume->setRange(0, 100);
  trbMicVolume->setToolTip(VolumeHint(0));
  mic->addWidget(trbMicVolume, 1, 1, 1, 2);
  MMLevel1 = MakeMeter("MMLevel1", QStringLiteral("左声道"), micBox);
  MMLevel2 = MakeMeter("MMLevel2", QStringLiteral("右声道"), micBox);
  mic->addWidget(MMLevel1, 2, 0, 1, 3);
  mic->addWidget(MMLevel2, 3, 0, 1, 3);
  outer->addWidget(micBox);

  auto* camBox = new QGroupBox(QStringLiteral("摄像头"), this);
  camBox->setObjectName(QStringLiteral("PanelCamera"));
  auto* cam = new QVBoxLayout(camBox);
  auto* camRow = new QHBoxLayout;
  cbx_VideoInput = new QComboBox(camBox);
  cbx_VideoInput->setObjectName(QStringLiteral("cbx_VideoInput"));
  cbx_VideoInput->setAccessibleName(QStringLiteral("摄像头"));
  camRow->addWidget(cbx_VideoInput, 1);
  buttonResolution = new QPushButton(QStringLiteral("设置分辨率"), camBox);
  buttonResolution->setObjectName(QStringLiteral("buttonResolution"));
  pmVideoResolution = new QMenu(buttonResolution);
  pmVideoResolution->setObjectName(QStringLiteral("pmVideoResolution"));
  // With a menu set, a click on the button opens the list of sizes that CameraChanged fills.
  buttonResolution->setMenu(pmVideoResolution);
  camRow->addWidget(buttonResolution);
  cam->addLayout(camRow);
  PanelVideoWindow = new QWidget(camBox);
  PanelVideoWindow->setObjectName(QStringLiteral("PanelVideoWindow"));
  PanelVideoWindow->setFixedSize(kPreviewWidth, kPreviewHeight);
  PanelVideoWindow->setAutoFillBackground(true);
  QPalette pp = PanelVideoWindow->palette();
  pp.setColor(QPalette::Window, Qt::black);
  PanelVideoWindow->setPalette(pp);
  cam->addWidget(PanelVideoWindow, 0, Qt::AlignHCenter);
  outer->addWidget(camBox);

  eAutoShowCaptureVideo = new QCheckBox(QStringLiteral("开始录课自动启用摄像头"), this);
  eAutoShowCaptureVideo->setObjectName(QStringLiteral("eAutoShowCaptureVideo"));
  eAutoShowCaptureVideoIn = new QCheckBox(QStringLiteral("内置白板内"), this);
  eAutoShowCaptureVideoIn->setObjectName(QStringLiteral("eAutoShowCaptureVideoIn"));
  // The box stays out of the layout, but its value is still loaded and stored, so OK keeps the
  // setting.
  eAutoShowCaptureVideoIn->hide();
  eAutoUseHighQualityAudio = new QCheckBox(QStringLiteral("开启高质量声音处理模块（视频容量变大）"), this);
  eAutoUseHighQualityAudio->setObjectName(QStringLiteral("eAutoUseHighQualityAudio"));
  outer->addWidget(eAutoShowCaptureVideo);
  outer->addWidget(eAutoUseHighQualityAudio);
  eSaveMp4Copy = new QCheckBox(QStringLiteral("同时保存MP4文件"), this);
  eSaveMp4Copy->setObjectName(QStringLiteral("eSaveMp4Copy"));
  outer->addWidget(eSaveMp4Copy);
  // The sound path has no echo cancellation, noise reduction or gain stage: the switches are
  // shown as the teacher knows them, but cannot be changed.
  auto* switches = new QHBoxLayout;
  for (const char* caption : {"回音消除", "降噪", "增益"}) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), this);
    box->setChecked(true);
    box->setEnabled(false);
    box->setToolTip(QStringLiteral("此功能在本系统上不可用"));
    switches->addWidget(box);
  }
  switches->addStretch(1);
  outer->addLayout(switches);

  auto* buttons = new QHBoxLayout;
  SpeedButton10 = new QPushButton(QStringLiteral("高拍仪"), this);
  SpeedButton10->setObjectName(QStringLiteral("SpeedButton10"));
  buttons->addWidget(SpeedButton10);
  buttons->addStretch(1);
  buttonOk = new QPushButton(QStringLiteral("确定"), this);
  buttonOk->setObjectName(QStringLiteral("buttonOk"));
  buttonClose = new QPushButton(QStringLiteral("取消"), this);
  buttonClose->setObjectName(QStringLiteral("buttonClose"));
  buttons->addWidget(buttonOk);
  buttons->addWidget(buttonClose);
  outer->addLayout(buttons);

  // Created here because FillMicrophones, the next step of the constructor, may already start it
  // through MicrophoneChanged.
  meterTimer_ = new QTimer(this);
  meterTimer_->setInterval(kMeterPollMs);
  connect(meterTimer_, &QTimer::timeout, this, &TVideoMiscConfigForm::PollMeters);
}

// List positions match microphones_ one to one, and the blank entry sits just past the end: with
// two microphones it is entry 2. The combo is not cleared first, so a second call would add the
// entries again.
void TVideoMiscConfigForm::FillMicrophones() {
  microphones_ = EnumMicrophones();
  // Adding the first item to an empty combo changes its current index. The signal is held back,
  // and MicrophoneChanged is called once at the end, when the choice is settled.
  const QSignalBlocker block(cbx_MicList);
  for (const TDirectSoundCaptureObject& m : microphones_) cbx_MicList->addItem(QString::fromStdString(m.Description));
  cbx_MicList->addItem(QString());  // no microphone: a silent recording
  if (microphones_.empty()) {
    if (ReadSetting(keys::CaptureDirectSoundName).empty()) {
      WriteSetting(keys::CaptureDirectSoundName, "");
      WriteSetting(keys::CaptureDirectSoundGUID, "");
    }
  }
  // The stored source name finds the microphone wherever it now is in the list; the stored
  // place is the fallback.
  const std::string guid = ReadSetting(keys::CaptureDirectSoundGUID);
  int index = -1;
  // An empty stored name skips the search, so it cannot match an entry by accident.
  for (size_t i = 0; i < microphones_.size() && !guid.empty(); ++i)
    if (microphones_[i].GuidText == guid) index = static_cast<int>(i);
  if (index < 0) {
    const int stored = IndexSetting(keys::CaptureDirectSoundIndex, "-1");
    if (stored != -1) index = stored;
    else index = cbx_MicList->count() == 2 ? 1 : 0;
  }
  // The stored place may come from a longer list: place 5 in a list of three entries falls back to
  // 0.
  if (index < 0 || index >= cbx_MicList->count()) index = 0;
  cbx_MicList->setCurrentIndex(index);
  MicrophoneChanged();
}

// Gives an empty string for the blank entry or when nothing is selected; the callers take that as
// no microphone.
std::string TVideoMiscConfigForm::MicrophoneGuid() const {
  const int i = cbx_MicList->currentIndex();
  return i >= 0 && i < static_cast<int>(microphones_.size()) ? microphones_[static_cast<size_t>(i)].GuidText
                                                               : std::string();
}

void TVideoMiscConfigForm::FillCameras() {
  const std::vector<std::string> cameras = EnumVideoInputDevices();
  const QSignalBlocker block(cbx_VideoInput);
  for (const std::string& name : cameras) cbx_VideoInput->addItem(QString::fromStdString(name));
  cbx_VideoInput->addItem(QString());
  const int stored = IndexSetting(keys::CaptureVideoIndex, "0");
  int index = ResolveCameraIndex(cameras, ReadSetting(keys::CaptureVideoName), stored);
  // A stored -1 stands for the blank entry, which is last: with two cameras that is entry 2. Any
  // other camera that cannot be found gives the first entry, which is the blank one if there are
  // no cameras.
  if (index < 0) index = stored == -1 ? cbx_VideoInput->count() - 1 : 0;
  cbx_VideoInput->setCurrentIndex(index);
  CameraChanged();
}

// Moves the slider, mute button and meter over to the selected microphone. The old meter is
// stopped first, so the bars do not go on showing the previous source; with the blank entry the
// controls are disabled and no meter runs.
void TVideoMiscConfigForm::MicrophoneChanged() {
  StopMonitoring();
  const std::string guid = MicrophoneGuid();
  const bool present = !guid.empty();
  trbMicVolume->setEnabled(present);
  ImageMic->setEnabled(present);
  if (!present) {
    ShowMuted(false);
    return;
  }
  int level = 0;
  if (GetMicrophoneLevel(guid, &level)) {
    // Without the blocker, setting the slider would call SliderChanged and write the level just
    // read back to the microphone.
    const QSignalBlocker block(trbMicVolume);
    trbMicVolume->setValue(level);
    trbMicVolume->setToolTip(VolumeHint(level));
  }
  bool muted = false;
  GetMicrophoneMute(guid, &muted);
  ShowMuted(muted);
  meter_ = std::make_unique<platform::PulsePeakMeter>();
  // If the source cannot be opened the meter is dropped and the timer stays off, so the bars rest
  // at 0 and the dialog remains usable.
  if (meter_->Open(MicrophoneSourceName(guid), 2)) meterTimer_->start();
  else meter_.reset();
}

// May be called again when nothing is running. The bars go to 0 so that a last peak does not stay
// on show.
void TVideoMiscConfigForm::StopMonitoring() {
  if (meterTimer_) meterTimer_->stop();
  meter_.reset();
  if (MMLevel1) MMLevel1->setValue(0);
  if (MMLevel2) MMLevel2->setValue(0);
}

void TVideoMiscConfigForm::PollMeters() {
  if (!meter_) return;
  // The peaks start from what the bars show, so a channel that Poll leaves unwritten keeps its
  // reading.
  float peaks[2] = {static_cast<float>(MMLevel1->value()) / 100.0f, static_cast<float>(MMLevel2->value()) / 100.0f};
  if (!meter_->Poll(peaks, 2)) {
    StopMonitoring();  // the source or the sound server has gone
    return;
  }
  // Rounding instead of cutting keeps a value that is only carried over from slipping a step
  // through float error. A peak of 0.376 shows as 38.
  MMLevel1->setValue(static_cast<int>(std::lround(peaks[0] * 100.0f)));
  MMLevel2->setValue(static_cast<int>(std::lround(peaks[1] * 100.0f)));
}

// The level goes to the microphone as the slider moves, without waiting for OK, and cancel does
// not put the old level back.
void TVideoMiscConfigForm::SliderChanged(int value) {
  const std::string guid = MicrophoneGuid();
  if (!guid.empty()) SetMicrophoneLevel(guid, value);
  trbMicVolume->setToolTip(VolumeHint(value));
  // Shows the value at the pointer while dragging; the tooltip set above would only appear on
  // hovering.
  if (trbMicVolume->isVisible()) QToolTip::showText(QCursor::pos(), VolumeHint(value), trbMicVolume);
}

// Brings the button and the slider in line with the given state. setChecked does not emit clicked,
// so ImageMicClick is not called again from here. The slider works only with a real microphone
// that is not muted.
void TVideoMiscConfigForm::ShowMuted(bool muted) {
  ImageMic->setChecked(muted);
  ImageMic->setIcon(style()->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
  ImageMic->setToolTip(muted ? QStringLiteral("取消静音") : QStringLiteral("静音"));
  trbMicVolume->setEnabled(!muted && !MicrophoneGuid().empty());
}

void TVideoMiscConfigForm::ImageMicClick() {
  const std::string guid = MicrophoneGuid();
  if (guid.empty()) return;
  // The server's own mute flag: the level stays where the teacher set it, and the flag goes
  // back to what it was when the dialog closes, so no later lesson is silent by accident.
  bool muted = false;
  GetMicrophoneMute(guid, &muted);
  const std::string source = MicrophoneSourceName(guid);
  // Only the first click on a source records its flag. If it was not muted, a second click finds
  // it muted, but the map keeps false, which is the state to go back to.
  mutedBefore_.try_emplace(source, muted);
  SetMicrophoneMute(guid, !muted);
  bool now = !muted;
  // The flag is read back because the click has already toggled the button, while the change on
  // the server may have failed; the button then shows the real state.
  GetMicrophoneMute(guid, &now);
  ShowMuted(now);
}

void TVideoMiscConfigForm::RestoreMuteFlags() {
  for (const auto& [source, muted] : mutedBefore_) platform::SetPulseSourceMute(source, muted);
  // Emptying the map makes the second call, from the destructor after Finish, do nothing.
  mutedBefore_.clear();
}

// Rebuilds the resolution menu for the selected camera and picks the last format listed: if 640 x
// 480 comes before 1280 x 720, the latter is chosen. For the blank entry the menu stays empty.
void TVideoMiscConfigForm::CameraChanged() {
  pmVideoResolution->clear();
  const QString name = cbx_VideoInput->currentText();
  if (name.isEmpty()) return;
  QString last;
  QSize lastSize;
  for (const TVideoMediaTypesObject& f : EnumCameraFormats(name.toStdString(), false)) {
    const QString caption = QString::fromStdString(f.Text);
    const QSize size(f.Width, f.Height);
    QAction* a = pmVideoResolution->addAction(caption);
    connect(a, &QAction::triggered, this, [this, caption, size] { ChooseSize(caption, size); });
    last = caption;
    lastSize = size;
  }
  if (!last.isEmpty()) ChooseSize(last, lastSize);
}

void TVideoMiscConfigForm::ChooseSize(const QString& caption, QSize size) {
  buttonResolution->setText(caption);
  buttonResolution->setToolTip(caption);
  size_ = size;
  // While the constructor fills the lists this only records the size; the timer starts the first
  // preview.
  if (live_) StartPreview();
}

void TVideoMiscConfigForm::StopPreview() {
  // Close() joins the capture thread and closes the device, so the camera is free at once.
  if (video_) video_->Close();
}

// The old preview is stopped before the checks, so the blank entry or a missing size leaves the
// camera closed. For 1280 x 720 the panel height becomes 320 * 720 / 1280 = 180. For an upright
// 360 x 640 it would be 569 and is held at 480.
void TVideoMiscConfigForm::StartPreview() {
  const QSize s = size_;
  StopPreview();
  if (s.width() <= 10 || cbx_VideoInput->currentText().isEmpty()) return;
  // The panel keeps its width and takes the camera's ratio, so the picture is not distorted.
  PanelVideoWindow->setFixedHeight(
      std::clamp(static_cast<int>(std::lround(static_cast<double>(kPreviewWidth) * s.height() / s.width())), 1,
                 kPreviewHeight * 2));
  if (!video_) {
    video_ = std::make_unique<TCaptureVideo>();
    video_->OwnerWindow = PanelVideoWindow;
  }
  // The combo index can serve as the camera index because FillCameras adds the cameras in the
  // order they are listed, and the blank entry has been ruled out above.
  if (video_->Open(cbx_VideoInput->currentIndex(), s.width(), s.height(), 18) != 0) {
    // The dialog stays usable; the panel says why it is black.
    PanelVideoWindow->setToolTip(QStringLiteral("摄像头打开失败！"));
    return;
  }
  // Takes away the notice of an earlier failure.
  PanelVideoWindow->setToolTip(QString());
  video_->Fit();
}

void TVideoMiscConfigForm::StoreDevices() {
  const QSize s = size_;
  const QString camera = cbx_VideoInput->currentText();
  // The webcam window's Toggle reads -1 as no camera chosen and then opens the options instead.
  WriteSetting(keys::CaptureVideoIndex, camera.isEmpty() ? "-1" : std::to_string(cbx_VideoInput->currentIndex()));
  WriteSetting(keys::CaptureVideoName, camera.toStdString());
  // A size that was never set is -1 x -1 and is stored as 0. A width of 0 is also what
  // buttonCloseClick takes as not yet configured.
  WriteSetting(keys::CaptureVideoWidth, std::to_string(std::max(0, s.width())));
  WriteSetting(keys::CaptureVideoHeight, std::to_string(std::max(0, s.height())));
  const int mic = cbx_MicList->currentIndex();
  // One entry means that only the blank one is there. The stored microphone is then left alone, so
  // one that is unplugged for now is found again later.
  if (mic >= 0 && cbx_MicList->count() > 1) {
    // The blank entry lies past the end of microphones_; it stores an empty name and GUID together
    // with its own place.
    const bool real = mic < static_cast<int>(microphones_.size());
    WriteSetting(keys::CaptureDirectSoundName, real ? microphones_[static_cast<size_t>(mic)].Description : "");
    WriteSetting(keys::CaptureDirectSoundGUID, real ? microphones_[static_cast<size_t>(mic)].GuidText : "");
    WriteSetting(keys::CaptureDirectSoundIndex, std::to_string(mic));
  }
}

// Starts the preview again after the document camera button has stopped it. It also sets live_,
// since that button may have stopped the timer before it fired.
void TVideoMiscConfigForm::ResumePreview() {
  if (finished_) return;
  live_ = true;
  StartPreview();
}

void TVideoMiscConfigForm::buttonOkClick() {
  if (finished_) return;
  // The settings are written before the host callbacks run, because the webcam window reads its
  // camera from them when it opens.
  StoreDevices();
  WriteSetting(keys::AutoShowCaptureVideo, eAutoShowCaptureVideo->isChecked() ? "1" : "0");
  WriteSetting(keys::AutoShowCaptureVideoIn, eAutoShowCaptureVideoIn->isChecked() ? "1" : "0");
  WriteSetting(keys::AutoUseHighQualityAudio, eAutoUseHighQualityAudio->isChecked() ? "1" : "0");
  WriteSetting(keys::SaveMp4Copy, eSaveMp4Copy->isChecked() ? "1" : "0");
  // The preview lets go of the camera before the webcam window asks for it.
  StopMonitoring();
  StopPreview();
  video_.reset();
  // The answer and a copy of the host are taken before Finish, so the callbacks below do not
  // depend on a form that is closing.
  const bool showWebcam = eAutoShowCaptureVideo->isChecked() && !cbx_VideoInput->currentText().isEmpty();
  auto host = host_;
  Finish();
  if (host.deviceCheck) host.deviceCheck();
  if (showWebcam && host.showWebcam) host.showWebcam();
}

void TVideoMiscConfigForm::buttonCloseClick() {
  if (finished_) return;
  // Never configured: what the dialog shows is stored, so the start check does not ask again.
  if (ReadSetting(keys::CaptureVideoWidth, "0") == "0") StoreDevices();
  Finish();
}

// The flag is set first, so that a button click or ResumePreview arriving during the close returns
// at once. The timer is stopped because it would otherwise reopen the camera after the dialog has
// gone.
void TVideoMiscConfigForm::Finish() {
  finished_ = true;
  TimerThread->stop();
  StopMonitoring();
  StopPreview();
  RestoreMuteFlags();
  emit closed();
  close();
}

void TVideoMiscConfigForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  // The offset is where the pointer holds the form. Held at (30, 10) with the pointer at (500,
  // 400), the form's corner goes to (470, 390).
  dragOffset_ = e->position().toPoint();
}

void TVideoMiscConfigForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  // A child widget is moved in its parent's coordinates and a window in screen coordinates, so the
  // pointer position is converted only for a child.
  if (parentWidget() && !isWindow()) move(parentWidget()->mapFromGlobal(e->globalPosition().toPoint()) - dragOffset_);
  else move(e->globalPosition().toPoint() - dragOffset_);
}

void TVideoMiscConfigForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace trv
