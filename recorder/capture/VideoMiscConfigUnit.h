#pragma once
// The camera and microphone options: the microphone with its level slider, mute and two level
// meters; the camera with its picture size and a live preview; the recording switches.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "u_CaptureAudio.h"
#include "u_CaptureVideo.h"

class QCheckBox;
class QComboBox;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace trv {

namespace platform {
class PulsePeakMeter;
}

// What the options need from the main window.
struct TVideoMiscConfigHost {
  std::function<void()> deviceCheck;         // the recording frame's warnings for missing devices
  std::function<void()> showWebcam;          // the webcam window with the chosen camera
  std::function<void()> openDocumentCamera;  // "高拍仪"
};

class TVideoMiscConfigForm : public QWidget {
  Q_OBJECT
 public:
  explicit TVideoMiscConfigForm(TVideoMiscConfigHost host, QWidget* parent = nullptr);
  ~TVideoMiscConfigForm() override;

  QComboBox* cbx_MicList = nullptr;
  QSlider* trbMicVolume = nullptr;
  QToolButton* ImageMic = nullptr;
  QProgressBar* MMLevel1 = nullptr;
  QProgressBar* MMLevel2 = nullptr;
  QComboBox* cbx_VideoInput = nullptr;
  QPushButton* buttonResolution = nullptr;
  QMenu* pmVideoResolution = nullptr;
  QWidget* PanelVideoWindow = nullptr;
  QCheckBox* eAutoShowCaptureVideo = nullptr;
  QCheckBox* eAutoUseHighQualityAudio = nullptr;
  QCheckBox* eAutoShowCaptureVideoIn = nullptr;
  QCheckBox* eSaveMp4Copy = nullptr;  // "同时保存MP4文件"
  QPushButton* buttonOk = nullptr;
  QPushButton* buttonClose = nullptr;
  QPushButton* SpeedButton10 = nullptr;

  void buttonOkClick();
  void buttonCloseClick();
  void ImageMicClick();
  // A size of pmVideoResolution, with its caption ("640 x 480").
  void ChooseSize(const QString& caption, QSize size);
  // After "高拍仪" has let the document camera's dialog have the camera: the preview opens again.
  void ResumePreview();
  bool IsLive() const { return live_; }
  bool PreviewOpen() const { return video_ && video_->IsOpen(); }
  // The camera preview, for the view of its pictures.
  TCaptureVideo* Preview() const { return video_.get(); }
  // The microphone the slider, mute and meters work on (its GUID text; "" for no microphone).
  std::string MicrophoneGuid() const;

 signals:
  // The dialog has saved (or not) and is about to go.
  void closed();

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void BuildControls();
  void FillMicrophones();
  void FillCameras();
  void MicrophoneChanged();
  void CameraChanged();
  void SliderChanged(int value);
  void StartPreview();
  void StopPreview();
  void StopMonitoring();
  void PollMeters();
  void ShowMuted(bool muted);
  void RestoreMuteFlags();
  void StoreDevices();
  void Finish();

  TVideoMiscConfigHost host_;
  std::vector<TDirectSoundCaptureObject> microphones_;
  std::unique_ptr<platform::PulsePeakMeter> meter_;
  std::unique_ptr<TCaptureVideo> video_;
  QTimer* meterTimer_ = nullptr;
  QTimer* TimerThread = nullptr;
  // The mute flag each source had before this dialog first changed it; put back on close.
  std::map<std::string, bool> mutedBefore_;
  bool live_ = false;
  QSize size_;  // the picture size chosen from pmVideoResolution
  bool finished_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv
