/*
 * Copies a whiteboard into a TLesson and builds a whiteboard from one. CaptureLesson reads the
 * sections without changing them, going through CaptureSection and CaptureObjects. ApplyLesson
 * goes the other way: it replaces the sections by new ones made from the captions, then
 * ApplySection fills each and RestoreObjects recreates the shapes. Objects and ink of the page on
 * the canvas travel in the section's canvas, those of the other pages in their own page entries,
 * and both directions must keep to that split. Applying moves objects out of the lesson, so it can
 * be applied only once.
 */
#include "LessonSnapshot.h"

#include <QPainter>
#include <QScrollArea>

#include <algorithm>
#include <filesystem>

#include "DrawUnit.h"
#include "FileObjControlUnit.h"
#include "InkBitmapFile.h"
#include "MediaControlUnit.h"
#include "Paths.h"
#include "WhiteboardUnit.h"

namespace trv::wb {

namespace {

// Leaves out the shape still being drawn and those their kind does not regard as placed. The rest
// are copied by value with their selection marks cleared, so the lesson does not depend on the
// live layer.
void CaptureObjects(const TRulerLayer& layer, std::vector<TRulerBase>& out) {
  out.reserve(layer.Objects().size());
  for (const auto& o : layer.Objects()) {
    if (o.get() == layer.Creating || !KindHandler(o->Kind).IsPlaced(*o)) continue;
    out.push_back(*o);
    TRulerBase& copy = out.back();
    copy.Selected = false;
    copy.CopyMark = false;
  }
}

TLessonSection CaptureSection(const TWhiteboard& board, int index) {
  // The index must belong to an existing section; CaptureLesson tests that before calling.
  const TDrawForm& f = *board.Section(index);
  TLessonSection s;
  s.caption = board.Caption(index);
  s.width = f.BaseBitmap.width();
  s.height = f.BaseBitmap.height();
  s.color = ToWinColor(f.CanvasColor.rgb());
  const QVariant style = f.property("trvBackgroundStyle");
  // -1 stands for a section without a stored style. ApplySection then leaves the property unset
  // instead of writing -1 into it.
  s.backgroundStyle = style.isValid() ? style.toInt() : -1;
  const QVariant opacity = f.property("trvBaseOpacity");
  s.baseOpacity = opacity.isValid() ? opacity.toInt() : 255;
  // QImage shares its pixels until one side is written to, so taking the bitmaps costs little even
  // for large canvases.
  s.base = f.BaseBitmap;
  if (!f.LogoLayer.Bitmap.isNull()) {
    s.logo = f.LogoLayer.Bitmap;
    s.logoAt = f.LogoLayer.Location.topLeft().toPoint();
    s.logoVisible = f.LogoLayer.Visible;
  }
  s.canvas.ink = f.InkLayer.Bitmap;
  if (f.FloatLayer.Visible && !f.FloatLayer.Bitmap.isNull()) {
    // Ink lifted by the area-move tool is still the page's ink.
    QPainter p(&s.canvas.ink);
    p.drawImage(f.FloatLayer.Location.toRect(), f.FloatLayer.Bitmap);
  }
  if (f.ObjectLayer) CaptureObjects(*f.ObjectLayer, s.canvas.objects);
  if (!f.PageImages.empty()) {
    s.documentPath = f.DocumentPath;
    s.pageNumber = f.PageNumber;
    s.inkPageNumber = f.InkPageNumber;
    s.pagesLayered = !f.PageLayers.empty();
    for (size_t i = 0; i < f.PageImages.size(); ++i) {
      TLessonPage page;
      page.image = f.PageImages[i];
      // There may be fewer layers than page images; a page beyond the end of the list counts as
      // having none.
      const TRulerLayer* layer = i < f.PageLayers.size() ? f.PageLayers[i] : nullptr;
      // The page on the canvas keeps its ink and objects in the section's canvas.
      if (layer && layer != f.ObjectLayer) {
        page.hasLayer = true;
        // For a page not on the canvas only the name of its ink file is noted; the ink itself is
        // not loaded here.
        page.layer.inkFile = f.InkFileName(*layer);
        CaptureObjects(*layer, page.layer.objects);
      } else if (layer) {
        page.hasLayer = true;
      }
      s.pages.push_back(std::move(page));
    }
  }
  if (f.ScrollBox && f.ScrollBox->widget()) {
    // The children are listed from bottom to top, so the panels are saved in their stacking order.
    for (QObject* child : f.ScrollBox->widget()->children()) {
      if (auto* a = qobject_cast<TFileObjControlForm*>(child))
        s.panels.push_back({false, a->pos(), a->FilePath().toStdString()});
      else if (auto* m = qobject_cast<TMediaControlForm*>(child))
        s.panels.push_back({true, m->pos(), m->FilePath().toStdString()});
    }
  }
  return s;
}

// Each object is first created through the layer, so that its kind sets it up, and then
// overwritten with the saved values. The entries in objects are emptied by the move.
void RestoreObjects(TRulerLayer& layer, std::vector<TRulerBase>& objects) {
  for (TRulerBase& saved : objects) {
    TRulerBase* o = layer.AddObject(saved.Kind, saved.MainColor, saved.ContrastColor, saved.PenColor, saved.PenWidth,
                                    saved.Style, "PASTE");
    // A file keeps no handles or hit areas: the ones the kind made for the new object stay.
    std::vector<TRectI> handles = std::move(o->Handles);
    // Has to be taken out before the assignment below, which replaces the whole object.
    std::vector<TPolygon> polygons = std::move(o->HitPolygons);
    *o = std::move(saved);
    // With eight handles made for the new object and none saved, the eight are put back. If the
    // saved object has at least as many, its own are kept.
    if (o->Handles.size() < handles.size()) o->Handles = std::move(handles);
    if (o->HitPolygons.size() < polygons.size()) o->HitPolygons = std::move(polygons);
    o->Selected = false;
    o->CopyMark = false;
    o->Finished = true;
  }
  // No restored shape may pass for one still being drawn; CaptureObjects, for one, would leave it
  // out of the next snapshot.
  layer.Creating = nullptr;
  layer.Current = nullptr;
  layer.Repaint();
}

void RestoreInk(TDrawForm& f, const QImage& ink) {
  // Ink of another size than the canvas is ignored, and the layer keeps the bitmap it has.
  if (ink.size() == f.InkLayer.Bitmap.size()) f.InkLayer.Bitmap = ink.convertToFormat(kInkFormat);
}

// The canvas gets its size before the base picture and the ink are put in, because both are
// accepted only when they match it. Page layers come after the section's own objects, since one
// page shares ObjectLayer.
void ApplySection(TDrawForm& f, TLessonSection& s) {
  const QColor color = QColor::fromRgb(OpaqueColor(s.color));
  QPalette pal = f.palette();
  pal.setColor(QPalette::Window, color);
  f.setPalette(pal);
  if (f.ScrollBox && f.ScrollBox->widget()) f.ScrollBox->widget()->setPalette(pal);
  // The section is new: the canvas it was made with is kept when it is already of the lesson's
  // size and colour (a lesson of fifty sections would otherwise make and clear every page twice).
  if (f.BaseBitmap.size() != QSize(std::max(1, s.width), std::max(1, s.height)) || f.CanvasColor != color)
    f.ResetCanvas(s.width, s.height, color);
  if (s.base.size() == f.BaseBitmap.size()) f.BaseBitmap = s.base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  f.setProperty("trvBaseOpacity", s.baseOpacity);
  if (s.backgroundStyle >= 0) f.setProperty("trvBackgroundStyle", s.backgroundStyle);
  if (!s.logo.isNull()) {
    f.LogoLayer.Bitmap = s.logo;
    f.LogoLayer.Location = QRectF(s.logoAt, s.logo.size());
    f.LogoLayer.Visible = s.logoVisible;
  } else {
    // Clears whatever logo the new section came with, so that a lesson without one shows none.
    f.LogoLayer.Bitmap = QImage();
  }
  RestoreInk(f, s.canvas.ink);
  if (f.ObjectLayer) RestoreObjects(*f.ObjectLayer, s.canvas.objects);
  if (!s.pages.empty()) {
    for (const TLessonPage& p : s.pages) f.PageImages.push_back(p.image);
    // The folder is taken from the first page alone: "/a/b/1.png" gives "/a/b/".
    f.PagesFolder = std::filesystem::path(s.pages.front().image).parent_path().string() + "/";
    f.DocumentPath = s.documentPath;
    f.PageNumber = s.pageNumber;
    f.InkPageNumber = s.inkPageNumber;
    if (s.pagesLayered) {
      // Filled with nulls so that the indices match PageImages and pages without a layer stay
      // null.
      f.PageLayers.assign(s.pages.size(), nullptr);
      trv::platform::MakeFolders(trv::platform::FilesFolder());
      for (size_t i = 0; i < s.pages.size(); ++i) {
        TLessonPage& p = s.pages[i];
        if (!p.hasLayer) continue;
        // Page numbers start at 1 and indices at 0: with inkPageNumber 3, index 2 is the page on
        // the canvas. Its objects and ink were restored above, so it only takes over ObjectLayer.
        if (static_cast<int>(i) + 1 == s.inkPageNumber) {
          f.PageLayers[i] = f.ObjectLayer;
          continue;
        }
        TRulerLayer* layer = f.MakeObjectLayer(false);
        layer->SetHidden(true);
        RestoreObjects(*layer, p.layer.objects);
        // The ink goes to the file name belonging to the new layer, not to the one noted at
        // capture.
        if (!p.layer.ink.isNull()) SaveInkFile(f.InkFileName(*layer), p.layer.ink.convertToFormat(kInkFormat));
        f.PageLayers[i] = layer;
      }
    }
  }
  if (f.ScrollBox && f.ScrollBox->widget()) {
    QWidget* host = f.ScrollBox->widget();
    for (const TLessonPanel& p : s.panels) {
      const QString file = QString::fromStdString(p.file);
      if (p.music) {
        // An unset counter reads as 0, so the first clip gets number 1. It is stored back so that
        // later clips go on counting from there.
        const int number = f.property("trvClipCounter").toInt() + 1;
        f.setProperty("trvClipCounter", number);
        TMediaControlForm::Create(host, file, p.at, f.CanvasColor, number);
      } else {
        // Returns nullptr when the attached file no longer exists; the panel is then left out and
        // the rest of the lesson still loads.
        TFileObjControlForm::Create(host, file, p.at);
      }
    }
  }
  f.CenterCanvas();
  f.UpdateCanvas();
}

}  // namespace

TLesson CaptureLesson(const TWhiteboard& board) {
  TLesson lesson;
  // A negative index, meaning no selection, is saved as the first section.
  lesson.current = std::max(0, board.SelectedIndex());
  for (int i = 0; i < board.SectionCount(); ++i)
    if (board.Section(i)) lesson.sections.push_back(CaptureSection(board, i));
  return lesson;
}

void ApplyLesson(TWhiteboard& board, TLesson&& lesson) {
  std::vector<QString> captions;
  for (const TLessonSection& s : lesson.sections) captions.push_back(s.caption);
  board.ReplaceSections(captions);
  for (int i = 0; i < board.SectionCount() && i < static_cast<int>(lesson.sections.size()); ++i)
    if (TDrawForm* f = board.Section(i)) ApplySection(*f, lesson.sections[static_cast<size_t>(i)]);
  // Without sections the upper bound would be -1, below the lower one, which std::clamp does not
  // allow. A stored index past the end selects the last section: 7 with three sections becomes 2.
  if (board.SectionCount() > 0) board.ListClick(std::clamp(lesson.current, 0, board.SectionCount() - 1));
}

}  // namespace trv::wb
