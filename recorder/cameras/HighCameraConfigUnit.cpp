/*
 * Builds a dialog that picks a camera and a picture size, previews the choice and stores it in the
 * settings. Selecting a camera refills the size menu through CameraChanged, which picks a size
 * through ChooseSize; once live_ is set, that restarts the preview. Only OkClick writes settings,
 * and both ways of closing by button stop the capture first. The combo box index doubles as the
 * device index, so its entries must stay in enumeration order.
 */
#include "HighCameraConfigUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "SettingsUnit.h"
#include "VideoCameraUnit.h"
#include "u_CaptureAudio.h"

namespace trv {

THighCameraConfigForm::THighCameraConfigForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("HighCameraConfigForm"));
  setWindowTitle(QStringLiteral("MirevoV") + QStringLiteral(TRV_VERSION_TEXT));
  resize(439, 425);
  auto* outer = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("选择高拍仪摄像头"), this);
  outer->addWidget(title);
  cbx_VideoInput = new QComboBox(this);
  cbx_VideoInput->setObjectName(QStringLiteral("cbx_VideoInput"));
  cbx_VideoInput->setAccessibleName(QStringLiteral("高拍仪摄像头"));
  outer->addWidget(cbx_VideoInput);
  buttonResolution = new QPushButton(QStringLiteral("设置分辨率"), this);
  buttonResolution->setObjectName(QStringLiteral("buttonResolution"));
  sizeMenu_ = new QMenu(this);
  buttonResolution->setMenu(sizeMenu_);
  outer->addWidget(buttonResolution);
  preview_ = new QWidget(this);
  preview_->setFixedSize(400, 225);
  preview_->setAutoFillBackground(true);
  QPalette pp = preview_->palette();
  pp.setColor(QPalette::Window, Qt::black);
  preview_->setPalette(pp);
  outer->addWidget(preview_, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &THighCameraConfigForm::OkClick);
  connect(cancel, &QPushButton::clicked, this, &THighCameraConfigForm::CancelClick);

  for (const std::string& name : EnumVideoInputDevices()) cbx_VideoInput->addItem(QString::fromStdString(name));
  if (cbx_VideoInput->count() > 0) {
    bool okNumber = false;
    int index = QString::fromStdString(ReadSetting(keys::HighCameraIndex, "0")).toInt(&okNumber);
    // A missing number, a camera no longer present or the -1 that OkClick can store all fall back
    // to the first camera.
    if (!okNumber || index < 0 || index >= cbx_VideoInput->count()) index = 0;
    cbx_VideoInput->setCurrentIndex(index);
    // Called by hand because the change signal is connected only further down, after the list is
    // filled.
    CameraChanged();
    // The blank entry comes last so that it shifts no device index. Choosing it means no camera:
    // the size menu stays empty and OkClick stores -1.
    cbx_VideoInput->addItem(QString());
  }
  connect(cbx_VideoInput, &QComboBox::currentIndexChanged, this, [this] {
    CameraChanged();
    if (live_) StartPreview();
  });
  // The preview starts once the dialog has shown.
  QTimer::singleShot(1000, this, [this] {
    // Before this point ChooseSize only records the size and opens no device.
    live_ = true;
    StartPreview();
  });
}

// video_ points at preview_, a child widget that the base class destroys later, so the capture is
// closed while its window still exists.
THighCameraConfigForm::~THighCameraConfigForm() { StopPreview(); }

void THighCameraConfigForm::CameraChanged() {
  sizeMenu_->clear();
  const QString name = cbx_VideoInput->currentText();
  if (name.isEmpty()) return;
  QString last;
  QSize lastSize;
  for (const TVideoMediaTypesObject& f : EnumCameraFormats(name.toStdString(), false)) {
    last = QString::fromStdString(f.Text);
    lastSize = QSize(f.Width, f.Height);
    // The caption and size are captured by value, since the loop variables are gone when the
    // action fires. Clearing the menu deletes its actions and these connections with them.
    connect(sizeMenu_->addAction(last), &QAction::triggered, this, [this, last, lastSize] { ChooseSize(last, lastSize); });
  }
  // The format listed last becomes the initial choice for a newly selected camera.
  if (!last.isEmpty()) ChooseSize(last, lastSize);
}

void THighCameraConfigForm::ChooseSize(const QString& caption, QSize size) {
  buttonResolution->setText(caption);
  buttonResolution->setToolTip(caption);
  size_ = size;
  if (live_) StartPreview();
}

void THighCameraConfigForm::StopPreview() {
  if (video_) video_->Close();
}

void THighCameraConfigForm::StartPreview() {
  const QSize s = size_;
  if (s.width() <= 0 || s.height() <= 0 || cbx_VideoInput->currentText().isEmpty()) return;
  // Keeps the fixed width and fits the height to the picture's shape: at 400 wide, 640 x 480 gives
  // 300. The test above rules out a division by zero.
  preview_->setFixedHeight(static_cast<int>(std::nearbyint(static_cast<double>(preview_->width()) * s.height() / s.width())));
  StopPreview();
  // The capture object is made on first use and then reused; each start closes it before opening
  // it with the new camera or size.
  if (!video_) {
    video_ = std::make_unique<TCaptureVideo>();
    video_->OwnerWindow = preview_;
  }
  video_->Open(cbx_VideoInput->currentIndex(), s.width(), s.height(), 18);
}

void THighCameraConfigForm::OkClick() {
  const QSize s = size_;
  const bool chosen = !cbx_VideoInput->currentText().isEmpty();
  WriteSetting(keys::HighCameraIndex, chosen ? std::to_string(cbx_VideoInput->currentIndex()) : "-1");
  WriteSetting(keys::HighCameraName, cbx_VideoInput->currentText().toStdString());
  // A QSize that was never set is -1 x -1, so the lower bound stores 0 for "no size chosen".
  WriteSetting(keys::HighCameraWidth, std::to_string(std::max(0, s.width())));
  WriteSetting(keys::HighCameraHeight, std::to_string(std::max(0, s.height())));
  StopPreview();
  accept();
}

void THighCameraConfigForm::CancelClick() {
  StopPreview();
  reject();
}

}  // namespace trv
