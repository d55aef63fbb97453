#pragma once
// The webcam window: a small always-on-top window showing the teacher's camera, normally at the
// top-right corner of the whiteboard page so that recordings pick it up.
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "u_CaptureVideo.h"

namespace trv {

// What the webcam window needs from the main window.
struct TVideoCameraHost {
  std::function<QWidget*()> dockPanel;             // the page area of the whiteboard
  std::function<int()> pageWidth;                  // canvas width of the current section
  std::function<int()> verticalScrollBarWidth;     // 0 when the page shows no vertical scroll bar
  std::function<void(const QString&)> showSystemMessage;
  std::function<void()> openCaptureOptions;        // the camera and microphone options
  std::function<QWidget*()> dialogParent;
};

// Window placement, in screen coordinates; pageOrigin is the dock panel's point (1, 1).
QPoint WebcamInsidePosition(QPoint pageOrigin, int dockWidth, int pageWidth, int verticalScrollBarWidth,
                            int windowWidth);
QPoint WebcamOutsidePosition(QPoint pageOrigin, int dockWidth, int pageWidth);
// The window size for a camera size: as asked, shrunk with its ratio kept to fit inside the
// visible page (never 0 wide or high).
QSize WebcamFitSize(int width, int height, QSize visiblePage);
// "1280 x 720" -> 1280 x 720; invalid for anything else.
QSize ParseSizeCaption(const QString& caption);

class TVideoCameraForm : public QWidget {
  Q_OBJECT
 public:
  explicit TVideoCameraForm(TVideoCameraHost host, QWidget* parent = nullptr);
  ~TVideoCameraForm() override;

  QMenu* PopupMenu() const { return menu_; }
  TCaptureVideo* Capture() const { return video_.get(); }
  // Size item: the window to W x H (fitted inside the page), placed inside the page's top-right
  // corner, the camera reopened, the height then set to keep the item's ratio.
  void ChooseSize(const QString& caption);
  void FillSizeMenu();
  void ItemVideoOpenClick();
  void ItemVideoCloseClick();
  void ItemVideoConfigClick();
  void ItemCameraPosInClick();
  void ItemCameraPosOutClick();
  void ItemCloseClick();
  static QString NoSignalText();

 signals:
  // After a camera failure notice: the text shown.
  void warningShown(const QString& text);

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;

 private:
  void OpenCamera();
  void Warn(const QString& text);
  QSize VisiblePage() const;
  Qt::Edges EdgesAt(QPoint p) const;

  TVideoCameraHost host_;
  std::unique_ptr<TCaptureVideo> video_;
  QMenu* menu_ = nullptr;
  QMenu* sizeMenu_ = nullptr;
  QAction* fixedSize_ = nullptr;
  QActionGroup* sizeGroup_ = nullptr;
  QSize requested_;  // camera size asked for; empty: the camera's first size
  // Dragging and resizing.
  Qt::Edges dragEdges_;
  bool dragging_ = false;
  QPoint dragStart_;
  QRect dragGeometry_;
};

// Opens, closes and toggles the one webcam window of the program.
class TVideoCameraManager : public QObject {
  Q_OBJECT
 public:
  explicit TVideoCameraManager(TVideoCameraHost host, QObject* parent = nullptr);
  ~TVideoCameraManager() override;
  // "摄像头" and "打开白板摄像头": no camera chosen -> the notice and the options; else the
  // window closes when open and opens when not.
  void Toggle();
  void Open();
  void Close();
  bool IsOpen() const { return !form_.isNull() && form_->isVisible(); }
  TVideoCameraForm* Form() const { return form_.data(); }

 private:
  TVideoCameraHost host_;
  QPointer<TVideoCameraForm> form_;
};

}  // namespace trv
