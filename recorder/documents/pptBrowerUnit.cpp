#include "pptBrowerUnit.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "DocumentConverter.h"
#include "DocumentPages.h"
#include "Paths.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"
#include "SlideFrame.h"

namespace trv::docs {
namespace {

std::string Std(const QString& s) { return s.toStdString(); }

}  // namespace

TpptBrowerForm* TpptBrowerForm::OpenViewer(TKind kind, int width, const QString& file, wb::TDrawForm& section,
                                           const TViewerHost& host, int startLimitMs) {
  if (!QFileInfo(file).isFile()) return nullptr;
  if (IsMovieFile(Std(file))) {
    if (host.showWarning) host.showWarning(QString::fromStdString(MovieFileMessage(Std(file))));
    return nullptr;
  }
  // A section shows one viewer; one that is still there is replaced.
  delete section.DocViewer.data();
  auto* viewer = new TpptBrowerForm(kind, width, file, section, host);
  section.DocViewer = viewer;
  viewer->show_->Start(startLimitMs);
  return viewer;
}

TpptBrowerForm::TpptBrowerForm(TKind kind, int width, const QString& file, wb::TDrawForm& section,
                               const TViewerHost& host)
    : wb::TDocViewer(&section),
      kind_(kind),
      presentationBorn_(kind == TKind::PowerPoint || IsPresentationBorn(Std(file))),
      documentPath_(file),
      section_(section),
      host_(host) {
  setObjectName(QStringLiteral("pptBrowerForm"));
  // The viewer itself never shows: its slides are drawn into the section's canvas.
  setAttribute(Qt::WA_DontShowOnScreen);
  hide();
  width = std::clamp(width, 1, kMaxPageSide);
  size_ = QSize(width, InitialViewerHeight(presentationBorn_, width));
  show_ = new TSlideShow(file, host_.tempFolder ? host_.tempFolder() : QString(), this);
  connect(show_, &TSlideShow::Ready, this, &TpptBrowerForm::ShowReady);
  connect(show_, &TSlideShow::Picture, this, [this](int, const QImage& picture) { ShowPicture(picture); });
  connect(show_, &TSlideShow::Failure, this, &TpptBrowerForm::Fail);
}

TpptBrowerForm::~TpptBrowerForm() {
  // The show's workers stop before the section they draw for goes.
  delete show_;
}

void TpptBrowerForm::ShowReady() {
  // The ratio comes from the slide's exact size: a deck saved by another program is rarely a
  // whole number of points, and 794 x 447 would make a 1100-pixel slide one pixel too high.
  heightPerWidth_ = show_->HeightPerWidth();
  if (kind_ == TKind::PowerPoint) {
    size_.setHeight(std::clamp(static_cast<int>(std::nearbyint(size_.width() * heightPerWidth_)), 1, kMaxPageSide));
  } else {
    const QSize f = show_->FrameSize();
    const FrameSize v = LoadedViewerSize(presentationBorn_, size_.width(), {f.width(), f.height()});
    size_ = QSize(v.width, v.height);
  }
  loaded_ = true;
  show_->SetPictureWidth(size_.width());
}

void TpptBrowerForm::ShowPicture(const QImage& picture) {
  QImage& base = section_.BaseBitmap;
  if (failed_ || base.isNull()) return;
  const QRect target(QPoint(0, 0), size_);
  {
    QPainter p(&base);
    // What the slide before covered and this one does not goes back to the canvas colour.
    if (!painted_.isEmpty() && !target.contains(painted_)) p.fillRect(painted_, section_.CanvasColor);
    if (picture.size() == size_) {
      p.drawImage(0, 0, picture);
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, picture);
    }
  }
  section_.UpdateCanvas(target.united(painted_));
  painted_ = target;
  if (!showing_) {
    showing_ = true;
    if (host_.selectPen) host_.selectPen();
    if (host_.commandsChanged) host_.commandsChanged();
    emit ShowStarted();
  }
}

void TpptBrowerForm::Fail(const QString& why) {
  if (failed_) return;
  failed_ = true;
  // The viewer leaves the section at once, so the import button shows its caption again.
  if (section_.DocViewer == this) section_.DocViewer = nullptr;
  if (host_.commandsChanged) host_.commandsChanged();
  emit ShowFailed(why);
  deleteLater();
  if (host_.showWarning) host_.showWarning(why);
}

void TpptBrowerForm::ViewerPreviousStep() { show_->Previous(); }
void TpptBrowerForm::ViewerNextStep() { show_->Next(); }
int TpptBrowerForm::ViewerSlideCount() const { return show_->Count(); }
int TpptBrowerForm::ViewerCurrentSlide() const { return show_->Current(); }
void TpptBrowerForm::ViewerGoToSlide(int n) { show_->GoTo(n); }

QString TpptBrowerForm::ViewerPageCaption(int n) const {
  if (kind_ == TKind::PowerPoint) return QStringLiteral("%1 幻灯片 %1").arg(n);
  if (presentationBorn_) return QStringLiteral(" 幻灯片 %1").arg(n);
  return QStringLiteral("  第 %1 页").arg(n);
}

void TpptBrowerForm::ViewerRefresh() {
  painted_ = QRect();
  if (loaded_) show_->SetPictureWidth(size_.width());
}

void TpptBrowerForm::ViewerSetSize(int width, int height) {
  width = std::clamp(width, 1, kMaxPageSide);
  height = std::clamp(height, 1, kMaxPageSide);
  if (QSize(width, height) == size_) return;
  size_ = QSize(width, height);
  // The canvas is cleared and the slide drawn again at the new size.
  if (!section_.BaseBitmap.isNull()) {
    section_.BaseBitmap.fill(section_.CanvasColor.rgb());
    section_.UpdateCanvas();
  }
  painted_ = QRect();
  if (loaded_) show_->SetPictureWidth(size_.width());
}

int TpptBrowerForm::HeightForWidth(int width) const {
  // A presentation's height is rounded up; a loaded slide file's to the nearest pixel.
  if (kind_ == TKind::PowerPoint || !loaded_) return PanelHeightForWidth(heightPerWidth_, width);
  return std::clamp(static_cast<int>(std::nearbyint(width * heightPerWidth_)), 1, kMaxPageSide);
}

int TpptBrowerForm::WidthForHeight(int height) const { return PanelWidthForHeight(heightPerWidth_, height); }

TpptBrowerForm* InsertViewer(wb::TDrawForm& section, const QString& file, const QString& kind, QWidget* dockPanel,
                             const TViewerHost& host) {
  const bool presentation = kind == QLatin1String("PPT");
  if (!QFileInfo(file).isFile()) return nullptr;
  if (IsMovieFile(Std(file))) {
    if (host.showWarning) host.showWarning(QString::fromStdString(MovieFileMessage(Std(file))));
    return nullptr;
  }
  // A presentation is laid out as slides whatever its name (".pps" holds no "PPT").
  const bool slides = presentation || IsPresentationBorn(Std(file));
  int width = kCanvasWidth;
  if (slides) {
    int w = kCanvasWidth, h = 620;
    if (dockPanel && section.width() > dockPanel->width()) w = dockPanel->width() - 15;
    if (dockPanel && section.height() > dockPanel->height()) h = dockPanel->height() - 15;
    w = std::clamp(w, 100, kMaxPageSide);
    h = std::clamp(h, 100, kMaxPageSide);
    WriteSetting(keys::CanvasWidth, std::to_string(w));
    WriteSetting(keys::CanvasHeight, std::to_string(h));
    WriteSetting(keys::CanvasDefault, "0");
    section.ResetCanvas(w, h, section.CanvasColor);
    width = TpptBrowerForm::kPresentationWidth;
  } else {
    section.ResetCanvas(kCanvasWidth, DocumentCanvasHeight(210, 297), section.CanvasColor);
  }
  if (section.Board().ApplyLogo) section.Board().ApplyLogo(section);
  if (dockPanel && dockPanel->width() < width) {
    width = dockPanel->width() - 2 * dockPanel->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (section.PaintBox && section.PaintBox->width() < width) width = section.PaintBox->width();
  }
  return TpptBrowerForm::OpenViewer(presentation ? TpptBrowerForm::TKind::PowerPoint : TpptBrowerForm::TKind::Flash,
                                    std::max(width, 100), file, section, host);
}

}  // namespace trv::docs
