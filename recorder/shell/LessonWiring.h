#pragma once
// Attaches the whiteboard and the recording control to the main window: the sections live in
// the dock, the whiteboard's commands and the recording commands run behind the window's
// actions, and the window's hooks reach them.
#include <QObject>
#include <QPointer>

namespace trv {
class TRecordingControl;
struct TRecordingHost;
class TVideoCameraManager;
class THighCameraManager;
class TVideoMiscConfigForm;
namespace wb {
class TWhiteboard;
}
}  // namespace trv

namespace trv::shell {

class TmainForm;

class TLessonWiring : public QObject {
  Q_OBJECT
 public:
  explicit TLessonWiring(TmainForm& form);
  ~TLessonWiring() override;

  wb::TWhiteboard& Board() const { return *board_; }
  TRecordingControl& Recording() const { return *recording_; }

 private:
  void WireWhiteboard();
  void WireShapesFlyout();
  void WireRecording();
  void WireCameras(TRecordingHost& host);
  void WireOptions();
  void WireRecordingOptions();

  TmainForm& form_;
  wb::TWhiteboard* board_ = nullptr;
  TRecordingControl* recording_ = nullptr;
  TVideoCameraManager* webcam_ = nullptr;
  THighCameraManager* highCamera_ = nullptr;
  QPointer<TVideoMiscConfigForm> captureOptions_;
};

}  // namespace trv::shell
