/*
 * Lets the user choose a new pixel size for the current whiteboard section and rebuilds its canvas
 * at that size. A click on the menu item runs ShowPageConfig, which takes the starting values from
 * the board and its form and opens TaPageConfigForm modally. The dialog only collects and checks
 * numbers; the section is changed after exec() reports acceptance, when ApplyCanvasSize probes the
 * memory and then resets the canvas.
 */
#include "aPageConfigUnit.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "BackgroundUnit.h"
#include "DrawUnit.h"
#include "WhiteboardUnit.h"
#include "ApplicationTitle.h"

namespace trv::wb {

namespace {
const QString kFitScreen = QStringLiteral("适应屏幕尺寸");
const QString kDefaultReference = QStringLiteral("800 x 600");
}  // namespace

// Sorts by width only; the stable sort keeps equal widths in their given order. 1920x1080,
// 1280x1024, 1280x720, 1920x1080 becomes 1280x1024, 1280x720, 1920x1080, followed by the two fixed
// entries.
std::vector<TCanvasReference> CanvasReferences(const std::vector<QSize>& resolutions) {
  std::vector<QSize> byWidth = resolutions;
  std::stable_sort(byWidth.begin(), byWidth.end(), [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
  std::vector<TCanvasReference> list;
  for (const QSize& s : byWidth) {
    if (s.width() <= 0 || s.height() <= 0) continue;
    if (std::none_of(list.begin(), list.end(), [&](const TCanvasReference& r) { return r.size == s; }))
      list.push_back({QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()), s});
  }
  // Added without the repeat check, so a display that offers 800 x 600 itself yields two rows with
  // this text.
  list.push_back({kDefaultReference, QSize(800, 600)});
  // The default QSize is invalid, which is how lbCanvasRefClick recognises this entry.
  list.push_back({kFitScreen, QSize()});
  return list;
}

// Writes value only on success. " 1024 " gives 1024, while an empty text, "12.5", "0" and "10001"
// are refused.
bool ParseCanvasSide(const QString& text, int& value) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < kMinCanvasSide || v > kMaxCanvasSide) return false;
  value = v;
  return true;
}

// The range check comes first, so an absurd size never reaches an allocation. At the limit of
// 10000 x 10000 one image takes 400,000,000 bytes, the four together 1.6 GB. The images are freed
// on return, so the answer holds only for the moment of the call.
bool CanAllocateCanvas(int width, int height) {
  if (width < kMinCanvasSide || height < kMinCanvasSide || width > kMaxCanvasSide || height > kMaxCanvasSide)
    return false;
  // The base bitmap, ink, grid and object layer of the new canvas, held at the same time.
  std::vector<QImage> probe;
  for (int i = 0; i < 4; ++i) {
    probe.emplace_back(width, height, QImage::Format_ARGB32_Premultiplied);
    if (probe.back().isNull()) return false;
  }
  return true;
}

TaPageConfigForm::TaPageConfigForm(const QString& sectionCaption, QSize canvasSize, const QColor& canvasColor,
                                   const std::vector<QSize>& resolutions, QSize fitSize, QWidget* parent)
    : QDialog(parent), fitSize_(fitSize), color_(canvasColor) {
  setObjectName(QStringLiteral("aPageConfigForm"));
  setWindowTitle(QStringLiteral("小节选项"));
  setWindowIcon(QApplication::windowIcon());
  auto* column = new QVBoxLayout(this);
  auto* caption = new QLabel(sectionCaption, this);
  caption->setObjectName(QStringLiteral("lbSectionCaption"));
  column->addWidget(caption);

  auto* size = new QGroupBox(QStringLiteral("画布大小"), this);
  auto* sizeColumn = new QVBoxLayout(size);
  sizeColumn->addWidget(new QLabel(QStringLiteral("小贴士：宽度、高度值确定了画布的缺省书写范围。"), size));
  sizeColumn->addWidget(new QLabel(QStringLiteral("画布参考"), size));
  lbCanvasRef = new QListWidget(size);
  lbCanvasRef->setObjectName(QStringLiteral("lbCanvasRef"));
  for (const TCanvasReference& r : CanvasReferences(resolutions))
    (new QListWidgetItem(r.text, lbCanvasRef))->setData(Qt::UserRole, r.size);
  sizeColumn->addWidget(lbCanvasRef);
  auto* fields = new QFormLayout;
  EditWidth = new QLineEdit(QString::number(canvasSize.width()), size);
  EditWidth->setObjectName(QStringLiteral("EditWidth"));
  EditHeight = new QLineEdit(QString::number(canvasSize.height()), size);
  EditHeight->setObjectName(QStringLiteral("EditHeight"));
  fields->addRow(QStringLiteral("宽度（像素值）"), EditWidth);
  fields->addRow(QStringLiteral("高度（像素值）"), EditHeight);
  sizeColumn->addLayout(fields);
  column->addWidget(size);

  // The colour passes through unchanged; the group is kept but not shown.
  gbCanvasColor = new QGroupBox(QStringLiteral("画布背景"), this);
  gbCanvasColor->hide();
  column->addWidget(gbCanvasColor);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  column->addWidget(buttons);
  connect(ok, &QPushButton::clicked, this, &TaPageConfigForm::ButtonOKClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // The first "800 x 600" is selected without touching the number fields.
  const auto found = lbCanvasRef->findItems(kDefaultReference, Qt::MatchExactly);
  lbCanvasRef->setCurrentItem(found.isEmpty() ? lbCanvasRef->item(0) : found.first());
  // itemClicked comes from the mouse only: moving the selection with the keyboard leaves the
  // number fields alone.
  connect(lbCanvasRef, &QListWidget::itemClicked, this, [this] { lbCanvasRefClick(); });

  Confirm = [this](const QString& text) {
    // No is the default button, so a hasty Enter declines.
    return QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  Warn = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void TaPageConfigForm::lbCanvasRefClick() {
  const QListWidgetItem* item = lbCanvasRef->currentItem();
  if (!item) return;
  QSize s = item->data(Qt::UserRole).toSize();
  // An invalid size means the fit entry: a fitSize_ of 1100 x 620 fills in 1094 x 614.
  if (!s.isValid()) s = fitSize_ - QSize(6, 6);
  EditWidth->setText(QString::number(s.width()));
  EditHeight->setText(QString::number(s.height()));
}

// Both sides are parsed into locals and stored together, so CanvasWidth() and CanvasHeight() stay
// 0 until both have passed. A refusal at either step returns without closing the dialog, and the
// typed text remains for correction.
void TaPageConfigForm::ButtonOKClick() {
  if (!Confirm(QStringLiteral("设置画布大小、颜色将导致图像丢失(谨慎处理)\n\n是否继续？"))) return;
  int w = 0, h = 0;
  if (!ParseCanvasSide(EditWidth->text(), w) || !ParseCanvasSide(EditHeight->text(), h)) {
    Warn(QStringLiteral("画布宽度、高度不合理，需要整数值。"));
    return;
  }
  width_ = w;
  height_ = h;
  accept();
}

bool ApplyCanvasSize(TWhiteboard& board, TDrawForm& form, int width, int height, const QColor& color) {
  if (!CanAllocateCanvas(width, height)) {
    if (board.ShowError)
      board.ShowError(QStringLiteral("无法建立 %1 x %2 的画布（尺寸超出 1 到 10000 或内存不足），小节保持原样。").arg(width).arg(height));
    return false;
  }
  form.ResetCanvas(width, height, color);
  ApplyLogo(form);
  // Handles the events queued so far before the scroll bars and the paint box are put in place.
  QApplication::processEvents();
  if (form.ScrollBox) {
    form.ScrollBox->horizontalScrollBar()->setValue(0);
    form.ScrollBox->verticalScrollBar()->setValue(0);
  }
  form.PaintBox->move(0, 0);
  form.CenterCanvas();
  return true;
}

// Returns false without a current section, on cancel and when the canvas cannot be allocated; true
// means the section was reset.
bool ShowPageConfig(TWhiteboard& board, const std::vector<QSize>& resolutions) {
  TDrawForm* form = board.CurrentSection();
  if (!form) return false;
  const QSize fit = board.DockPanel ? board.DockPanel->size() : QSize(1100, 620);
  // Without the display's mode list the primary screen's current size stands in.
  std::vector<QSize> sizes = resolutions;
  if (sizes.empty())
    if (const QScreen* screen = QGuiApplication::primaryScreen()) sizes.push_back(screen->size());
  TaPageConfigForm dialog(board.Caption(board.SelectedIndex()), form->BaseBitmap.size(), form->CanvasColor, sizes, fit,
                          board.DockPanel);
  // Replaces the constructor's title. The default Confirm and Warn read windowTitle() when they
  // are called, so their boxes show this one too.
  dialog.setWindowTitle(ApplicationTitle() + QStringLiteral(" - 小节选项"));
  if (dialog.exec() != QDialog::Accepted) return false;
  return ApplyCanvasSize(board, *form, dialog.CanvasWidth(), dialog.CanvasHeight(), dialog.CanvasColor());
}

void ConnectSectionProperties(TWhiteboard& board, QMenu* sectionMenu, std::function<std::vector<QSize>()> resolutions) {
  if (!sectionMenu) return;
  QAction* item = sectionMenu->findChild<QAction*>(QStringLiteral("section-properties"));
  if (!item) return;
  // The menu is the context object, so the connection ends with it; board is held by reference and
  // must outlive the menu. resolutions is copied and called at each click, so the list reflects
  // the modes at that time.
  QObject::connect(item, &QAction::triggered, sectionMenu, [&board, resolutions] {
    ShowPageConfig(board, resolutions ? resolutions() : std::vector<QSize>{});
  });
}

}  // namespace trv::wb
