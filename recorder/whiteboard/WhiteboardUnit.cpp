/*
 * Carries out the window's commands on a list of section forms and one shared tool state. A
 * command typically looks up CurrentSection(), does nothing when there is none, and then changes
 * Tool, the form or the form's object layer. selected_ is the section that commands act on, while
 * tag_ remembers the one last shown, so SelectSection can tell whether two forms must change
 * places. Creating, replacing and deleting sections have to keep both indices in step with the
 * list. Commands() wraps the methods as caption, action and enabling rule for the host.
 */
#include "WhiteboardUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include "LineSizeBoxUnit.h"
#include "PictureLoader.h"
#include "PictureObjectUnit.h"
#include "Paths.h"
#include "ApplicationTitle.h"
#include "SettingsUnit.h"

namespace trv::wb {

TWhiteboard::TWhiteboard(QWidget* dockPanel, QObject* parent)
    : QObject(parent), Tool(ReadToolState()), DockPanel(dockPanel) {
  // Confirm, ShowError, IsRecording and LoadPageImage get a default here and are called without a
  // test. Hooks left empty, such as ApplyLogo and SectionHintsChanged, must be tested first, since
  // calling an empty std::function throws.
  InstallDefaultHooks();
}

void TWhiteboard::InstallDefaultHooks() {
  Confirm = [this](const QString& text, bool yesNo, TConfirmIcon icon) {
    const auto buttons = yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok | QMessageBox::Cancel;
    QMessageBox box(icon == TConfirmIcon::Information ? QMessageBox::Information : QMessageBox::Question,
                    ApplicationTitle(), text, buttons, DockPanel);
    const int answer = box.exec();
    // Yes and OK both count as consent; No, Cancel or closing the box gives false, so callers need
    // not know which pair of buttons was shown.
    return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
  };
  ShowError = [this](const QString& text) { QMessageBox::warning(DockPanel, ApplicationTitle(), text); };
  IsRecording = [] { return false; };
  // Until the page-background unit takes over: the page picture fitted into the canvas.
  LoadPageImage = [](TDrawForm& form, const std::string& file) {
    const QImage page = ReadPicture(QString::fromStdString(file));
    // Tested before the fill, so an unreadable picture leaves the earlier background in place.
    if (page.isNull()) return;
    form.BaseBitmap.fill(form.CanvasColor.rgb());
    QPainter p(&form.BaseBitmap);
    const QSize fitted = page.size().scaled(form.BaseBitmap.size(), Qt::KeepAspectRatio);
    // The page is scaled up or down to fit, centred across and set against the top edge. A 400 x
    // 300 page on a 1000 x 600 canvas becomes 800 x 600 and starts at x = (1000 - 800) / 2 = 100,
    // y = 0.
    const QRect target(QPoint((form.BaseBitmap.width() - fitted.width()) / 2, 0), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, page);
    form.UpdateCanvas();
  };
}

TWhiteboard::~TWhiteboard() { FreeAllSections(); }

// The host's hook wins over the panel's own size; the fixed size serves a board that has neither.
QSize TWhiteboard::DockSize() const {
  if (DockParentSize) return DockParentSize();
  return DockPanel ? DockPanel->size() : QSize(1100, 620);
}

void TWhiteboard::ReadCanvasProperty() {
  const QSize s = DockSize();
  const int32_t before = CanvasProperty.BackColor;
  // The qualified name is needed: a bare ReadCanvasProperty would find this method, which takes no
  // arguments. The new value is stored before the signal goes out, so a slot that reads
  // CanvasProperty sees the new canvas.
  CanvasProperty = ::trv::wb::ReadCanvasProperty(s.width(), s.height());
  if (CanvasProperty.BackColor != before) emit CanvasColorChanged(CanvasProperty.BackColor);
}

// An index out of range gives null instead of failing. CurrentSection() relies on this when
// selected_ is -1, which is the state of an empty list.
TDrawForm* TWhiteboard::Section(int i) const {
  return i >= 0 && i < SectionCount() ? sections_[i].form.data() : nullptr;
}

QString TWhiteboard::Caption(int i) const { return i >= 0 && i < SectionCount() ? sections_[i].caption : QString(); }

// Makes the form fill the panel and lie on top of its siblings. setParent() hides a widget, so
// show() has to follow it, and the geometry is the panel's rect() because a child is placed in its
// parent's coordinates.
void TWhiteboard::Dock(TDrawForm* form) {
  if (!form || !DockPanel) return;
  if (form->parentWidget() != DockPanel) form->setParent(DockPanel);
  form->setGeometry(DockPanel->rect());
  form->show();
  form->raise();
}

// Appends a section and returns its form, or reports an error and returns null at kMaxSections.
// The first section becomes the selected one at once. Later ones are selected only while the panel
// is visible: three calls on an empty list leave selected_ at 0 with a hidden panel and at 2 with
// a visible one.
TDrawForm* TWhiteboard::CreateSection(const QString& caption) {
  if (SectionCount() >= kMaxSections) {
    ShowError(QStringLiteral("课件小节数过多，新建失败。"));
    return nullptr;
  }
  auto* form = new TDrawForm(*this, DockPanel);
  // The counter runs over the forms ever made and is not set back when sections are freed, so a
  // new form does not take over the object name of a deleted one.
  form->setObjectName(QStringLiteral("DrawForm%1").arg(++formCounter_));
  form->setWindowTitle(ApplicationTitle());
  form->hide();
  sections_.push_back({caption, form});
  if (SectionCount() == 1) {
    selected_ = 0;
    tag_ = 0;
    Dock(form);
  }
  if (DockPanel) form->setGeometry(DockPanel->rect());
  if (ApplyLogo) ApplyLogo(*form);
  if (DockPanel && DockPanel->isVisible()) ListClick(SectionCount() - 1);
  emit SectionChanged();
  return form;
}

// Makes a section current and swaps the forms if needed; an index out of range changes nothing. It
// neither refreshes the page hints nor emits SectionChanged, which is left to the caller, as
// ListClick does.
void TWhiteboard::SelectSection(int index, bool force) {
  if (index < 0 || index >= SectionCount()) return;
  // Set before PenExecute() below, which finds its form through selected_. tag_ keeps the old
  // index until the end, because the form to hide is looked up by it.
  selected_ = index;
  // force is for a caller that has already moved tag_ to the new index, as actDeleteExecute does;
  // without it the form would not be docked.
  if (index != tag_ || force) {
    if (TDrawForm* old = Section(tag_); old && old != Section(index)) old->hide();
    Dock(Section(index));
    if (DockPanel && DockPanel->isVisible()) Section(index)->CenterCanvas();
  }
  // Runs even when the section stays the same, so with a visible panel a click on a section puts
  // the pen back in hand.
  if (DockPanel && DockPanel->isVisible()) PenExecute();
  tag_ = index;
}

// The full route for choosing a section. The hints are built from selected_, so the selection has
// to come first.
void TWhiteboard::ListClick(int index) {
  SelectSection(index, false);
  UpdateSectionHints();
  emit SectionChanged();
}

void TWhiteboard::UpdateSectionHints() {
  // The index counts from 0 and the hint from 1: index 0 of three sections reads "1 / 3".
  const int i = selected_ + 1, n = SectionCount();
  if (SectionHintsChanged)
    SectionHintsChanged(QStringLiteral("上页(%1 / %2)").arg(i).arg(n), QStringLiteral("下页(%1 / %2)").arg(i).arg(n));
}

void TWhiteboard::FreeAllSections() {
  // A docked form is a child of DockPanel, so Qt may have destroyed it together with the panel.
  // The QPointer is null in that case and the delete does nothing.
  for (TSection& s : sections_) delete s.form.data();
  sections_.clear();
  // With both indices at -1 CurrentSection() is null, so commands do nothing until CreateSection
  // adds a first section and sets them to 0.
  selected_ = tag_ = -1;
}

// Sections that are already there, such as those of a lesson opened before the window was shown,
// are kept; the three empty ones are made for an empty list only.
void TWhiteboard::FirstShow() {
  if (SectionCount() == 0) {
    for (int n = 1; n <= 3; ++n) CreateSection(QStringLiteral("第 %1 节").arg(n));
    ListClick(0);
  }
  PenExecute();
}

void TWhiteboard::ReplaceSections(const std::vector<QString>& captions) {
  // Read before the forms are built, so CanvasProperty already holds the present settings when
  // their constructors run.
  ReadCanvasProperty();
  FreeAllSections();
  for (const QString& caption : captions) CreateSection(caption);
}

void TWhiteboard::actNewExecute() {
  // Asked before anything is touched, so a refusal leaves the lesson as it is. The false asks for
  // OK and Cancel instead of Yes and No.
  if (!Confirm(QStringLiteral("确定新建吗？"), false, TConfirmIcon::Information)) return;
  ReadCanvasProperty();
  FreeAllSections();
  for (int n = 1; n <= 3; ++n) CreateSection(QStringLiteral("第 %1 节").arg(n));
  // On a visible panel CreateSection has moved the selection to the last new section; this brings
  // it back to the first.
  ListClick(0);
}

void TWhiteboard::actAddExecute() {
  CreateSection(QStringLiteral("第 %1 节").arg(SectionCount() + 1));
  if (SectionCount() > 1) SelectSection(selected_, false);
}

// Deleting needs a second section to move to, so this command cannot empty the list.
bool TWhiteboard::actDeleteEnabled() const { return selected_ >= 0 && SectionCount() >= 2; }

void TWhiteboard::actDeleteExecute() {
  if (!actDeleteEnabled()) return;
  if (!Confirm(QStringLiteral("确定删除[ %1 ]吗？").arg(Caption(selected_)), true, TConfirmIcon::Question)) return;
  const int index = selected_;
  delete sections_[index].form.data();
  sections_.erase(sections_.begin() + index);
  // The section that moves into the gap is shown next, or the new last one if the end was deleted.
  // Deleting index 0 of three gives 0; deleting index 2 leaves two sections, 2 < 2 fails, and the
  // result is 1.
  int next = index < SectionCount() ? index : index - 1;
  if (next < 0) next = 0;
  // tag_ moves along with selected_, because the sections behind the deleted one have shifted and
  // the old index could now name a different form. As both are then equal, the next call has to be
  // forced to dock the form.
  selected_ = tag_ = next;
  SelectSection(next, true);
  UpdateSectionHints();  // the count changed: a hint of "3 / 3" with two sections left would mislead
  emit SectionChanged();
}

bool TWhiteboard::actPrevSectionEnabled() const { return selected_ > 0; }

void TWhiteboard::actPrevSectionExecute() {
  if (actPrevSectionEnabled()) ListClick(selected_ - 1);
}

bool TWhiteboard::actNextSectionEnabled() const { return SectionCount() < kMaxSections - 1; }

void TWhiteboard::actNextSectionExecute() {
  // Beyond the last section "next" adds one: at index 2 of three sections 2 + 1 < 3 fails and a
  // fourth is created.
  if (selected_ + 1 < SectionCount()) ListClick(selected_ + 1);
  else actAddExecute();
}

QMenu* TWhiteboard::BuildSectionMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("pmPagesMgr"));
  menu->addAction(QStringLiteral("添加"), this, [this] { actAddExecute(); });
  QAction* del = menu->addAction(QStringLiteral("删除"), this, [this] { actDeleteExecute(); });
  menu->addAction(QStringLiteral("属性"))->setObjectName(QStringLiteral("section-properties"));
  QMenu* list = menu->addMenu(QStringLiteral("小节列表"));
  // The section list and the state of the delete entry are rebuilt at each opening, so one menu
  // can be kept while sections come and go. The index is copied into its action and holds good
  // because the list is filled afresh the next time.
  connect(menu, &QMenu::aboutToShow, this, [this, list, del] {
    del->setEnabled(actDeleteEnabled());
    list->clear();
    for (int i = 0; i < SectionCount(); ++i) list->addAction(Caption(i), this, [this, i] { ListClick(i); });
  });
  return menu;
}

// ---------------------------------------------------------------------------------------------
void TWhiteboard::PenExecute() {
  // Leaves object mode, then takes one of two routes. With Windows Ink the form goes into ink mode
  // and Tool.ToolMode stays untouched; otherwise ink mode is switched off and ToolMode names the
  // pen.
  TDrawForm* f = CurrentSection();
  if (!f) return;
  if (f->ObjectLayer) f->ObjectLayer->SetObjectMode(false);
  f->SetDrawingMode(0);
  // HighlighterExecute sets this flag for ink mode, so the pen has to clear it or strokes would go
  // on as highlighter.
  f->InkHighlighter = false;
  if (Tool.UseWindowsInk) {
    f->SetInkMode(true);
  } else {
    f->SetInkMode(false);
    Tool.ToolMode = ToolPen;
    // Choosing the pen goes back to the pressure pen. Code that wants PenFixed must set it after
    // this call, as the size popup does.
    Tool.PenKind = PenPressure;
    f->ApplyToolCursor();
  }
}

void TWhiteboard::HighlighterExecute() {
  TDrawForm* f = CurrentSection();
  if (!f) return;
  if (f->ObjectLayer) f->ObjectLayer->SetObjectMode(false);
  f->SetDrawingMode(0);
  if (Tool.UseWindowsInk) {
    f->SetInkMode(true);
    // On the ink route this flag is what tells the highlighter from the pen, as ToolMode is not
    // changed there.
    f->InkHighlighter = true;
  } else {
    f->SetInkMode(false);
    Tool.ToolMode = ToolHighlighter;
    f->ApplyToolCursor();
  }
}

namespace {
// Common part of the tools that work without ink mode, whatever Tool.UseWindowsInk says. The mode
// is stored before ApplyToolCursor(), so the form can choose the cursor for the new tool.
void SimpleTool(TWhiteboard& wb, uint8_t mode) {
  TDrawForm* f = wb.CurrentSection();
  if (!f) return;
  f->SetInkMode(false);
  f->SetDrawingMode(0);
  wb.Tool.ToolMode = mode;
  f->ApplyToolCursor();
}
}  // namespace

void TWhiteboard::EraserExecute() { SimpleTool(*this, ToolEraser); }
void TWhiteboard::AreaEraserExecute() {
  SimpleTool(*this, ToolAreaEraser);
  Tool.AreaEraserFlag = true;
}
void TWhiteboard::AreaCopyExecute() { SimpleTool(*this, ToolAreaCopy); }
void TWhiteboard::AreaMoveExecute() { SimpleTool(*this, ToolAreaMove); }
void TWhiteboard::PageDragExecute() { SimpleTool(*this, ToolPageDrag); }

void TWhiteboard::ObjectModeExecute() {
  TDrawForm* f = CurrentSection();
  if (!f) return;
  if (Tool.UseWindowsInk) f->SetInkMode(false);
  Tool.ToolMode = ToolObject;
  f->setCursor(Qt::ArrowCursor);
  // The paint box is set as well as the form, because a child widget with a cursor of its own does
  // not show its parent's.
  f->PaintBox->setCursor(Qt::ArrowCursor);
  if (f->ObjectLayer) f->ObjectLayer->SetObjectMode(true);
}

void TWhiteboard::ClearScreenExecute() {
  TDrawForm* f = CurrentSection();
  if (!f || !f->ObjectLayer) return;
  // Cleared without a question, as teachers expect of Esc, but one undo brings the page back.
  f->DropFloatingArea();
  f->ObjectLayer->ClearPageRecoverably(f->InkLayer.Bitmap);
  f->UpdateCanvas();
}

void TWhiteboard::SetPenSize(int size) {
  // The limit comes before the value is saved and narrowed: 0 becomes 1 and 80 becomes 50, so the
  // uint8_t below holds it without loss.
  size = std::clamp(size, 1, 50);
  WriteSetting(keys::PenSize, std::to_string(size));
  Tool.PenSize = static_cast<uint8_t>(size);
  // Outside Windows Ink the object layer's current object takes the new width at once, not just
  // later strokes.
  if (TDrawForm* f = CurrentSection(); f && !Tool.UseWindowsInk && f->ObjectLayer &&
                                       !f->ObjectLayer->Objects().empty() && f->ObjectLayer->Current) {
    f->ObjectLayer->Current->PenWidth = size;
    f->ObjectLayer->RepaintWithGuides();
  }
  emit PenSizeChanged(size);
  // Choosing a size therefore also leaves object mode and picks up the pen. SetPenColor, in
  // contrast, keeps the tool in hand.
  PenExecute();
}

// winColor has red in its lowest byte and blue in the third: kRed is 255 and kBlue is 255 * 65536
// = 16711680. OpaqueColor() turns it into the colour type the object layer takes.
void TWhiteboard::SetPenColor(int32_t winColor) {
  WriteSetting(keys::PenColor, std::to_string(winColor));
  Tool.PenColor = winColor;
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer && !Tool.UseWindowsInk) {
    f->ObjectLayer->ApplyPenColor(winColor);
    // Existing objects are recoloured only while the object tool is in hand; with a pen or eraser
    // the new colour is for what comes next.
    if (Tool.ToolMode == ToolObject) f->ObjectLayer->SetColor(OpaqueColor(winColor));
  }
  emit PenColorChanged(winColor);
}

void TWhiteboard::MoreColors(QWidget* button) {
  QColorDialog dialog(QColor::fromRgb(OpaqueColor(Tool.PenColor)), button);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Qt's own dialog can be placed like other widgets; this point is the lower left corner of the
  // button.
  if (button) dialog.move(button->mapToGlobal(QPoint(0, button->height())));
  if (dialog.exec() != QDialog::Accepted) return;
  SetPenColor(ToWinColor(dialog.selectedColor().rgb()));
}

void TWhiteboard::ShowPenSizePopup(QWidget* button) {
  // Built at the first opening and kept, which also makes the connections once; connecting at each
  // opening would run the handlers several times per choice.
  if (!sizeBox_) {
    sizeBox_ = std::make_unique<TLineSizeBoxForm>(Tool.PenSize);
    connect(sizeBox_.get(), &TLineSizeBoxForm::SizeChosen, this, [this](int size) {
      SetPenSize(size);
      // Has to follow SetPenSize(), which ends in PenExecute(); outside Windows Ink that sets
      // PenKind to PenPressure and would overwrite an earlier choice.
      Tool.PenKind = PenFixed;
    });
    connect(sizeBox_.get(), &TLineSizeBoxForm::FountainPen, this, [this] { Tool.PenKind = PenPressure; });
  }
  sizeBox_->PopupAbove(button);
}

bool TWhiteboard::PasteEnabled() const {
  const QMimeData* m = QApplication::clipboard()->mimeData();
  return m && (m->hasImage() || m->hasUrls() || m->hasText());
}

void TWhiteboard::PasteExecute() {
  TDrawForm* f = CurrentSection();
  const QMimeData* m = QApplication::clipboard()->mimeData();
  if (!f || !f->ObjectLayer || !m) return;
  // A picture wins over text and URLs when the clipboard offers several forms, and a picture that
  // cannot be read ends the paste without trying the others.
  if (m->hasImage()) {
    // The pasted picture goes through the same door as a picture file; PNG keeps its alpha.
    const QImage img = qvariant_cast<QImage>(m->imageData());
    if (img.isNull()) return;
    // The directory is deleted with its file when dir goes out of scope, so InsertPictureFile has
    // to be done with the file when it returns.
    QTemporaryDir dir(QString::fromStdString(trv::platform::TempRoot()) + "/paste-XXXXXX");
    const QString file = dir.path() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png";
    if (!dir.isValid() || !img.save(file, "PNG")) return;
    InsertPictureFile(f, file);
    return;
  }
  // QMimeData::hasText() is also true for a list of URLs, so without the second test copied files
  // would arrive as a text object holding their paths.
  if (m->hasText() && !m->hasUrls()) {
    f->ObjectLayer->AddTextObject(m->text().toStdString(), OpaqueColor(Tool.PenColor));
    ObjectModeExecute();
    return;
  }
  if (m->hasUrls()) {
    static const QStringList kPictures = {"gif", "jpg", "jpeg", "bmp", "ico", "emf", "wmf", "png"};
    for (const QUrl& url : m->urls()) {
      const QFileInfo info(url.toLocalFile());
      // An entry that is not an existing local file of a listed type is passed over and the rest
      // still go in. The suffix is lowered first, so "A.PNG" counts as png.
      if (!url.isLocalFile() || !info.exists() || !kPictures.contains(info.suffix().toLower())) continue;
      InsertPictureFile(f, info.filePath());
      QCoreApplication::processEvents();
    }
  }
}

void TWhiteboard::UndoExecute() {
  TDrawForm* f = CurrentSection();
  if (!f || !f->ObjectLayer) return;
  // The history is kept by the object layer, but the ink belongs to the form; its bitmap is handed
  // in so that a step can cover both.
  f->ObjectLayer->StepHistory(f->InkLayer.Bitmap, "UNDO");
  f->UpdateCanvas();
}

bool TWhiteboard::UndoEnabled() const {
  TDrawForm* f = CurrentSection();
  return f && f->ObjectLayer && f->ObjectLayer->CanUndo();
}

void TWhiteboard::RedoExecute() {
  TDrawForm* f = CurrentSection();
  if (!f || !f->ObjectLayer) return;
  f->ObjectLayer->StepHistory(f->InkLayer.Bitmap, "REDO");
  f->UpdateCanvas();
}

bool TWhiteboard::RedoEnabled() const {
  TDrawForm* f = CurrentSection();
  return f && f->ObjectLayer && f->ObjectLayer->CanRedo();
}

// ---------------------------------------------------------------------------------------------
void TWhiteboard::AddShape(uint8_t kind, int style) {
  // Starts a new object; its outline comes from the next drag on the canvas. Ink mode goes off and
  // drawing mode 2 on, where the pen and the erasers use 0.
  TDrawForm* f = CurrentSection();
  if (!f || !f->ObjectLayer) return;
  f->DropFloatingArea();
  f->SetInkMode(false);
  f->SetDrawingMode(2);
  const TColor32 pen = OpaqueColor(Tool.PenColor);
  TRulerLayer& layer = *f->ObjectLayer;
  // Refreshed before AddObject(), because the second colour for kinds up to KindPoint is worked
  // out from it below.
  layer.CanvasColor = ToWinColor(f->CanvasColor.rgb());
  TRulerBase* o = nullptr;
  // Styles 6 and 7 of KindPolygon are the two curves. They keep the fill and opacity that
  // AddObject() gave them, a text box takes just the fill setting, and the other kinds above
  // KindPoint take both.
  const bool freeCurve = kind == KindPolygon && (style == 6 || style == 7);
  if (kind <= KindPoint) {
    o = layer.AddObject(kind, WithAlpha(pen, 245), WithAlpha(OpaqueColor(InverseWinColor(layer.CanvasColor)), 180), pen,
                        Tool.PenSize, style, "");
  } else {
    o = layer.AddObject(kind, pen, pen, pen, Tool.PenSize, style, "");
    if (!freeCurve && kind != KindText) {
      o->Alpha = Tool.ShapeAlpha;
      o->Filled = Tool.ShapeFill;
    } else if (kind == KindText) {
      o->Filled = Tool.ShapeFill;
    }
  }
  f->PaintBox->setCursor(Qt::CrossCursor);
  // With this mode set, SetPenColor() goes on to recolour objects through SetColor().
  Tool.ToolMode = ToolObject;
}

bool TWhiteboard::DeleteObjectsEnabled() const {
  TDrawForm* f = CurrentSection();
  return f && f->ObjectLayer && (f->ObjectLayer->SelectedCount() > 0 || f->ObjectLayer->Current);
}

void TWhiteboard::DeleteObjectsExecute() {
  TDrawForm* f = CurrentSection();
  if (!f || !f->ObjectLayer) return;
  // Current is passed along so that deleting also works when no object is selected, which is the
  // second case DeleteObjectsEnabled() allows.
  f->ObjectLayer->DeleteSelected(f->ObjectLayer->Current);
  f->ObjectLayer->SetObjectMode(true);
}

void TWhiteboard::CopyShapesExecute() {
  // Copying marks objects in this section's own layer, and PasteShapesEnabled() counts those
  // marks, so pasting is offered per section.
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer) f->ObjectLayer->MarkSelectedForCopy();
}

void TWhiteboard::PasteShapesExecute(bool atPressPoint) {
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer) f->ObjectLayer->PasteMarked(atPressPoint);
}

bool TWhiteboard::PasteShapesEnabled() const {
  TDrawForm* f = CurrentSection();
  return f && f->ObjectLayer && f->ObjectLayer->MarkedCount() > 0;
}

void TWhiteboard::ReorderExecute(const char* word) {
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer) f->ObjectLayer->Reorder(word);
}

void TWhiteboard::AlignExecute(const char* word) {
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer) f->ObjectLayer->Align(word);
}

void TWhiteboard::ShapeFillChanged(bool filled) {
  // Stored first, because AddShape() reads it for later shapes; then the layer of the current
  // section is told.
  Tool.ShapeFill = filled;
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer)
    f->ObjectLayer->SetFill(filled, OpaqueColor(Tool.PenColor), Tool.ShapeAlpha);
}

void TWhiteboard::ShapeAlphaChanged(int alpha) {
  // The lower limit keeps a shape faintly visible: 0 becomes 10.
  Tool.ShapeAlpha = std::clamp(alpha, 10, 255);
  if (TDrawForm* f = CurrentSection(); f && f->ObjectLayer) f->ObjectLayer->SetAlpha(Tool.ShapeAlpha);
}

void TWhiteboard::ShowObjectMenu(TDrawForm& form, const QPoint& globalPos) {
  TRulerLayer* layer = form.ObjectLayer;
  if (!layer) return;
  QMenu menu(&form);
  menu.addAction(QStringLiteral("删除图层"), [layer] {
    if (layer->Current) layer->DeleteSelected(layer->Current);
  });
  menu.addSeparator();
  menu.addAction(QStringLiteral("上移一层"), [layer] { layer->Reorder("UP"); });
  menu.addAction(QStringLiteral("置于顶层"), [layer] { layer->Reorder("TOP"); });
  menu.addAction(QStringLiteral("下移一层"), [layer] { layer->Reorder("DOWN"); });
  menu.addAction(QStringLiteral("置于底层"), [layer] { layer->Reorder("BOTTOM"); });
  menu.addSeparator();
  menu.addAction(QStringLiteral("填充图形"), [this, layer] { layer->SetFill(true, OpaqueColor(Tool.PenColor), Tool.ShapeAlpha); });
  menu.addAction(QStringLiteral("取消填充"), [this, layer] { layer->SetFill(false, OpaqueColor(Tool.PenColor), Tool.ShapeAlpha); });
  menu.addSeparator();
  // Working out the enabled state once is enough, because the menu is built anew for each showing.
  menu.addAction(QStringLiteral("复制图形"), [layer] { layer->MarkSelectedForCopy(); })->setEnabled(layer->SelectedCount() > 0);
  menu.addAction(QStringLiteral("粘贴图形"), [layer] { layer->PasteMarked(true); })->setEnabled(layer->MarkedCount() > 0);
  // exec() runs its own event loop, so the layer can still receive events while the menu is up and
  // can tell from this flag. A chosen action also runs before the flag is cleared.
  layer->MenuOpen = true;
  menu.exec(globalPos);
  layer->MenuOpen = false;
}

// ---------------------------------------------------------------------------------------------
bool TWhiteboard::DocumentBarVisible() const {
  TDrawForm* f = CurrentSection();
  return f && (!f->PageImages.empty() || f->DocViewer);
}

void TWhiteboard::DocPreviousStep() {
  if (TDrawForm* f = CurrentSection()) {
    // The step comes first: SwitchDocumentPage() takes no page number and so works from the
    // position the step has left.
    f->PreviousStep();
    f->SwitchDocumentPage();
  }
}

void TWhiteboard::DocNextStep() {
  if (TDrawForm* f = CurrentSection()) {
    f->NextStep();
    f->SwitchDocumentPage();
  }
}

void TWhiteboard::KeyUp(int key) {
  TDrawForm* f = CurrentSection();
  if (!f) return;
  // The arrow keys turn pages only with a document viewer, while Enter below steps forward without
  // that test. The switch has no case for the arrows, so one release does not act twice.
  if (f->DocViewer) {
    if (key == Qt::Key_Up || key == Qt::Key_Left) DocPreviousStep();
    if (key == Qt::Key_Down || key == Qt::Key_Right) DocNextStep();
  }
  switch (key) {
    case Qt::Key_Escape: ClearScreenExecute(); break;
    case Qt::Key_1: PenExecute(); break;
    case Qt::Key_2: EraserExecute(); break;
    case Qt::Key_5: AreaEraserExecute(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: DocNextStep(); break;
    default: break;
  }
}

bool TWhiteboard::KeyDown(int key, Qt::KeyboardModifiers mods) {
  if (key == Qt::Key_V && (mods & Qt::ControlModifier)) {
    if (PasteEnabled()) PasteExecute();
    // True means the key is used up, even if there was nothing to paste.
    return true;
  }
  if (key == Qt::Key_Delete) {
    DeleteObjectsExecute();
    return true;
  }
  return false;
}

void TWhiteboard::IdleUpdate() {
  if (TDrawForm* f = CurrentSection()) f->ShapePaintBoxDrag->setVisible(!IsRecording());
}

// ---------------------------------------------------------------------------------------------
std::vector<TWhiteboardCommand> TWhiteboard::Commands() {
  using Id = TCommandId;
  // The lambdas take the board as an argument and capture none, so an enabling rule is worked out
  // for the board passed in at the moment of asking.
  auto always = [](const TWhiteboard&) { return true; };
  auto hasSection = [](const TWhiteboard& wb) { return wb.CurrentSection() != nullptr; };
  auto deleteEnabled = [](const TWhiteboard& wb) { return wb.DeleteObjectsEnabled(); };
  std::vector<TWhiteboardCommand> c = {
      {"新建", [](TWhiteboard& wb) { wb.actNewExecute(); }, always, Id::NewLesson},
      {"上节", [](TWhiteboard& wb) { wb.actPrevSectionExecute(); }, [](const TWhiteboard& wb) { return wb.actPrevSectionEnabled(); }, Id::PrevSection},
      {"下节", [](TWhiteboard& wb) { wb.actNextSectionExecute(); }, [](const TWhiteboard& wb) { return wb.actNextSectionEnabled(); }, Id::NextSection},
      {"小节管理/添加", [](TWhiteboard& wb) { wb.actAddExecute(); }, always},
      {"小节管理/删除", [](TWhiteboard& wb) { wb.actDeleteExecute(); }, [](const TWhiteboard& wb) { return wb.actDeleteEnabled(); }},
      {"笔", [](TWhiteboard& wb) { wb.PenExecute(); }, hasSection, Id::Pen},
      {"荧光笔", [](TWhiteboard& wb) { wb.HighlighterExecute(); }, hasSection, Id::Highlighter},
      {"橡皮", [](TWhiteboard& wb) { wb.EraserExecute(); }, hasSection, Id::Eraser},
      {"区域擦除", [](TWhiteboard& wb) { wb.AreaEraserExecute(); }, hasSection, Id::AreaEraser},
      {"复制", [](TWhiteboard& wb) { wb.AreaCopyExecute(); }, hasSection, Id::AreaCopy},
      {"移动", [](TWhiteboard& wb) { wb.AreaMoveExecute(); }, hasSection, Id::AreaMove},
      {"页面拖动", [](TWhiteboard& wb) { wb.PageDragExecute(); },
       [](const TWhiteboard& wb) {
         TDrawForm* f = wb.CurrentSection();
         // Dragging is offered when the canvas is taller than the panel: a height of 900 in a
         // panel of 620 can be dragged, one of 600 cannot.
         return f && wb.DockPanel && f->PaintBox->height() > wb.DockPanel->height();
       },
       Id::PageDrag},
      {"选 择", [](TWhiteboard& wb) { wb.ObjectModeExecute(); }, hasSection, Id::Select},
      // The default-mouse button picks the object tool as well.
      {"默认鼠标", [](TWhiteboard& wb) { wb.ObjectModeExecute(); }, hasSection, Id::MouseDefault},
      {"清屏", [](TWhiteboard& wb) { wb.ClearScreenExecute(); }, hasSection, Id::ClearScreen},
      {"图像粘贴", [](TWhiteboard& wb) { wb.PasteExecute(); }, [](const TWhiteboard& wb) { return wb.PasteEnabled(); }, Id::PastePicture},
      {"撤销", [](TWhiteboard& wb) { wb.UndoExecute(); }, [](const TWhiteboard& wb) { return wb.UndoEnabled(); }, Id::Undo},
      {"恢复", [](TWhiteboard& wb) { wb.RedoExecute(); }, [](const TWhiteboard& wb) { return wb.RedoEnabled(); }, Id::Redo},
      {"红色", [](TWhiteboard& wb) { wb.SetPenColor(kRed); }, always, Id::ColorRed},
      {"蓝色", [](TWhiteboard& wb) { wb.SetPenColor(kBlue); }, always, Id::ColorBlue},
      {"绿色", [](TWhiteboard& wb) { wb.SetPenColor(kGreen); }, always, Id::ColorGreen},
      {"黑色", [](TWhiteboard& wb) { wb.SetPenColor(kBlack); }, always, Id::ColorBlack},
      {"删除", [](TWhiteboard& wb) { wb.DeleteObjectsExecute(); }, deleteEnabled, Id::DeleteObject},
      {"图形删除", [](TWhiteboard& wb) { wb.DeleteObjectsExecute(); }, deleteEnabled, Id::ObjectDelete},
      {"图形复制", [](TWhiteboard& wb) { wb.CopyShapesExecute(); }, deleteEnabled, Id::ObjectCopy},
      {"图形粘贴", [](TWhiteboard& wb) { wb.PasteShapesExecute(false); }, [](const TWhiteboard& wb) { return wb.PasteShapesEnabled(); }, Id::ObjectPaste},
      {"上步", [](TWhiteboard& wb) { wb.DocPreviousStep(); }, [](const TWhiteboard& wb) { return wb.DocumentBarVisible(); }, Id::PPTPrevious},
      {"下步", [](TWhiteboard& wb) { wb.DocNextStep(); }, [](const TWhiteboard& wb) { return wb.DocumentBarVisible(); }, Id::PPTNext},
  };
  // The meaning of style depends on kind: 5 is a horizontal line for KindLine, an isosceles
  // triangle for KindPolygon and the number of sides for KindRegularPolygon.
  struct Shape {
    const char* name;
    uint8_t kind;
    int style;
    TCommandId id;
  };
  // The first curve bends a line by a third point, the second draws a smooth curve through four
  // points. The regular polygons are the items of the polygon list, which has no window command.
  static const Shape kShapes[] = {
      {"直线", KindLine, 0, Id::LineStraight}, {"箭头直线", KindLine, 2, Id::LineArrow},
      {"双向箭头直线", KindLine, 3, Id::LineDoubleArrow}, {"竖线", KindLine, 4, Id::LineVertical},
      {"横线", KindLine, 5, Id::LineHorizontal}, {"波浪线", KindLine, 6, Id::LineWave},
      {"曲线", KindPolygon, 7, Id::CurveBend}, {"曲线2", KindPolygon, 6, Id::CurveSmooth},
      {"点", KindPoint, 0, Id::InsertPoint}, {"长方形", KindRect, 0, Id::Rectangle},
      {"圆角矩形", KindRect, 1, Id::RoundRect}, {"正方形", KindRect, 2, Id::Square},
      {"椭圆", KindEllipse, 0, Id::Ellipse}, {"圆形", KindEllipse, 2, Id::Circle},
      {"三角形", KindPolygon, 3, Id::Triangle}, {"四边形", KindPolygon, 4, Id::Quadrilateral},
      {"等腰三角形", KindPolygon, 5, Id::IsoscelesTriangle}, {"3 边形", KindRegularPolygon, 3, kNoCommand},
      {"4 边形", KindRegularPolygon, 4, kNoCommand}, {"5 边形", KindRegularPolygon, 5, kNoCommand},
      {"6 边形", KindRegularPolygon, 6, kNoCommand}, {"7 边形", KindRegularPolygon, 7, kNoCommand},
      {"8 边形", KindRegularPolygon, 8, kNoCommand}, {"9 边形", KindRegularPolygon, 9, kNoCommand}};
  for (const Shape& s : kShapes)
    c.push_back({s.name, [s](TWhiteboard& wb) { wb.AddShape(s.kind, s.style); }, hasSection, s.id});
  // The distribution buttons distribute and the centring buttons centre, as their captions say.
  struct Word {
    // The word alone is not enough: "TOP" brings an object to the front when align is false and
    // lines objects up at their top edges when it is true.
    const char* name;
    const char* word;
    bool align;
    TCommandId id;
  };
  static const Word kWords[] = {
      {"上移一层", "UP", false, Id::BringForward},        {"下移一层", "DOWN", false, Id::SendBackward},
      {"置于顶层", "TOP", false, Id::BringToFront},        {"置于底层", "BOTTOM", false, Id::SendToBack},
      {"左对齐", "LEFT", true, Id::AlignLeft},             {"右对齐", "RIGHT", true, Id::AlignRight},
      {"顶端对齐", "TOP", true, Id::AlignTop},             {"底端对齐", "BOTTOM", true, Id::AlignBottom},
      {"横向分布", "HORIZONTAL", true, Id::DistributeHorizontal}, {"纵向分布", "VERTICAL", true, Id::DistributeVertical},
      {"上下居中", "VCENTER", true, Id::CenterVertical},   {"左右居中", "HCENTER", true, Id::CenterHorizontal}};
  for (const Word& w : kWords)
    c.push_back({w.name, [w](TWhiteboard& wb) { w.align ? wb.AlignExecute(w.word) : wb.ReorderExecute(w.word); },
                 deleteEnabled, w.id});
  return c;
}

}  // namespace trv::wb
