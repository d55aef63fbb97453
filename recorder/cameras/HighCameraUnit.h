#pragma once
// The document camera: a camera window inside the current section's canvas, with a tool strip
// and annotations drawn over the live picture in one view.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "HighCameraPaintUnit.h"
#include "u_CaptureVideo.h"

class QMenu;
class QToolButton;
class QLabel;

namespace trv {

// The live picture with the annotations over it, in one widget.
class THighCameraView : public QWidget {
 public:
  THighCameraView(TCaptureVideo& capture, THighCameraAnnotations& notes, QWidget* parent);
  QMenu* Menu = nullptr;  // opened by a right click

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override {}
  void resizeEvent(QResizeEvent*) override;

 private:
  TCaptureVideo& capture_;
  THighCameraAnnotations& notes_;
  QImage shown_;
};

class THighCameraForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStripHeight = 29;
  explicit THighCameraForm(QWidget* canvasView);
  ~THighCameraForm() override;

  // 0 on success, else the capture's error code; w x h is the wished camera size (0: the
  // camera's own).
  int OpenCamera(int index, int w, int h);
  static QString ErrorText(int code);
  THighCameraAnnotations& Annotations() { return notes_; }
  TCaptureVideo& Capture() { return *video_; }
  THighCameraView* View() const { return view_; }
  QMenu* WindowMenu() const { return menu_; }
  // The menu's ratios: at (0, 0), as wide as the canvas view, height by the ratio plus the strip.
  void ApplyRatio(int num, int den);

 signals:
  void cancelClicked();

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* AddTool(const QString& hint, std::function<void()> onClick);
  void ChooseColor(QLabel* chosen, const QColor& c);

  std::unique_ptr<TCaptureVideo> video_;
  THighCameraAnnotations notes_;
  QWidget* strip_ = nullptr;
  THighCameraView* view_ = nullptr;
  QMenu* menu_ = nullptr;
  std::vector<QLabel*> colorPanels_;
  bool dragging_ = false;
  QPoint dragOffset_;
  QRect normalGeometry_;
};

// What the document camera needs from the main window.
struct THighCameraHost {
  std::function<QWidget*()> canvasView;  // the current section's canvas view, or none
  std::function<void(const QString&)> showSystemMessage;
  std::function<QWidget*()> dialogParent;
  std::function<void(const QString& caption, const QColor& color)> setButtonCaption;
};

// "高拍仪": opens and closes the one document-camera window; the dialog chooses the camera.
class THighCameraManager : public QObject {
  Q_OBJECT
 public:
  explicit THighCameraManager(THighCameraHost host, QObject* parent = nullptr);
  ~THighCameraManager() override;
  void Toggle();
  void Close();
  bool IsOpen() const { return !form_.isNull(); }
  THighCameraForm* Form() const { return form_.data(); }
  // actHighCameraConfig: the camera dialog, modal.
  void RunConfig();

 private:
  THighCameraHost host_;
  QPointer<THighCameraForm> form_;
};

}  // namespace trv
