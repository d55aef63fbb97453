#pragma once
// "选择高拍仪摄像头": chooses the document camera and its picture size, with a live preview.
#include <QDialog>

#include <memory>

#include "u_CaptureVideo.h"

class QComboBox;
class QMenu;
class QPushButton;

namespace trv {

class THighCameraConfigForm : public QDialog {
  Q_OBJECT
 public:
  explicit THighCameraConfigForm(QWidget* parent = nullptr);
  ~THighCameraConfigForm() override;

  QComboBox* cbx_VideoInput = nullptr;
  QPushButton* buttonResolution = nullptr;
  void OkClick();
  void CancelClick();

 private:
  void CameraChanged();
  void ChooseSize(const QString& caption, QSize size);
  void StartPreview();
  void StopPreview();

  QMenu* sizeMenu_ = nullptr;
  QWidget* preview_ = nullptr;
  std::unique_ptr<TCaptureVideo> video_;
  bool live_ = false;
  QSize size_;  // the picture size chosen from sizeMenu_
};

}  // namespace trv
