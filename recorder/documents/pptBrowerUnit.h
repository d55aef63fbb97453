#pragma once
// The slide viewer of a section (the section's DocViewer). It runs a TSlideShow (the
// presentation converted once, the slides rendered on a worker thread) and puts each finished
// picture into the section's base bitmap at (0, 0) in the viewer's size; ink and objects stay on
// the layers above. The viewer widget itself never shows.
//
// A show that does not start (LibreOffice fails or hangs past the start limit) tells the teacher
// "导入PowerPoint发生异常，请重试。" and removes the viewer from the section.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>

#include "DrawUnit.h"
#include "SlideShowUnit.h"

namespace trv::docs {

// What a viewer needs of the main window.
struct TViewerHost {
  std::function<QString()> tempFolder;                   // the program's private temporary folder
  std::function<void(const QString& text)> showWarning;  // a message box with the title
  std::function<void()> selectPen;                       // the pen tool (actsbLine)
  std::function<void()> commandsChanged;                 // the import button follows the section
};

class TpptBrowerForm : public wb::TDocViewer {
  Q_OBJECT
 public:
  enum class TKind { PowerPoint, Flash };
  // A show must be on the canvas this long after it was opened.
  static constexpr int kStartLimitMs = TSlideShow::kStartLimitMs;
  static constexpr int kPresentationWidth = 800;

  // The viewer for a presentation (kind PowerPoint) or a slide file (kind Flash) on section,
  // width pixels wide; null when the file does not exist or is a movie file. The viewer is the
  // section's DocViewer from here on and is owned by the section.
  static TpptBrowerForm* OpenViewer(TKind kind, int width, const QString& file, wb::TDrawForm& section,
                                    const TViewerHost& host, int startLimitMs = kStartLimitMs);
  ~TpptBrowerForm() override;
  TSlideShow& Show() { return *show_; }

  // Viewer operations.
  void ViewerPreviousStep() override;
  void ViewerNextStep() override;
  int ViewerSlideCount() const override;
  int ViewerCurrentSlide() const override;
  void ViewerGoToSlide(int n) override;
  QString ViewerPageCaption(int n) const override;
  void ViewerRefresh() override;
  void ViewerSetSize(int width, int height);

  TKind Kind() const { return kind_; }
  // A slide file whose name holds "PPT": sized like slides.
  bool PresentationBorn() const { return presentationBorn_; }
  // The document is loaded and the player answers (Presentation / FlashLoaded).
  bool Loaded() const { return loaded_; }
  // The first slide reached the canvas.
  bool Showing() const { return showing_; }
  // Slide height / width; 0.75 until the document is loaded.
  double HeightPerWidth() const { return heightPerWidth_; }
  QSize ViewerSize() const { return size_; }
  QString DocumentPath() const { return documentPath_; }
  wb::TDrawForm& Section() const { return section_; }

  // The size panel's ratio rule for this viewer.
  int HeightForWidth(int width) const;
  int WidthForHeight(int height) const;

 signals:
  void ShowStarted();
  void ShowFailed(const QString& why);

 private:
  TpptBrowerForm(TKind kind, int width, const QString& file, wb::TDrawForm& section, const TViewerHost& host);
  void ShowReady();
  void ShowPicture(const QImage& picture);
  void Fail(const QString& why);

  const TKind kind_;
  const bool presentationBorn_;
  const QString documentPath_;
  wb::TDrawForm& section_;
  TViewerHost host_;
  QSize size_;
  double heightPerWidth_ = 0.75;
  bool loaded_ = false;
  bool showing_ = false;
  bool failed_ = false;
  QRect painted_;  // the part of the base bitmap the last slide covered
  TSlideShow* show_ = nullptr;
};

// Insert document for kinds "PPT" and "SWF": lays out the section's canvas for the viewer
// (slides: 1100 x 620, the viewer 800 wide; other slide files: 1100 x 1556, the viewer 1100
// wide; never wider than the dock area shows) and opens the viewer on it.
TpptBrowerForm* InsertViewer(wb::TDrawForm& section, const QString& file, const QString& kind, QWidget* dockPanel,
                             const TViewerHost& host);

}  // namespace trv::docs
