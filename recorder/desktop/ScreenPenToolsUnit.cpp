/*
 * Turns button presses into settings on the drawing window: mode, colour, width and transparency
 * are written straight into the overlay. Pen and highlighter also bring the overlay up through
 * ShowOverlay, which first photographs the desktop with the toolbar hidden. The chosen width
 * number lives as a property on the width button, and the pen's ink width is worked out from it on
 * each press. The overlay is held by a guarded pointer, so the commands test it before they write
 * to it.
 */
#include "ScreenPenToolsUnit.h"

#include <QAction>
#include <QColorDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include "DesktopPicture.h"
#include "DesktopToolGeometry.h"
#include "ScreenPenControlUnit.h"

namespace trv::desktop {
namespace {

constexpr QSize kToolbarSize{330, 35};
// At 50 units to the pixel this is a band ten pixels wide. The transparency below is on the scale
// 0 opaque to 255 invisible, so what lies under the ink stays readable.
constexpr int kHighlighterWidth = 500;
constexpr int kHighlighterTransparency = 220;
const QColor kToolbarColor(240, 240, 240);

// The guarded pointer turns null when the toolbar is destroyed, so Instance then builds a new pair
// instead of returning a dangling pointer.
QPointer<TScreenPenToolsForm>& TheToolbar() {
  static QPointer<TScreenPenToolsForm> toolbar;
  return toolbar;
}

QRect ScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// The width menu's picture: a black bar as high as the width number, on the toolbar colour.
QPixmap WidthPicture(int tag) {
  QPixmap pm(30, 24);
  pm.fill(kToolbarColor);
  QPainter p(&pm);
  // Keeps the bar centred in the 24 pixel height: tag 3 starts at 12 - 1 = 11 and covers rows 11
  // to 13, tag 9 covers rows 8 to 16.
  p.fillRect(QRect(3, 12 - tag / 2, 22, tag), Qt::black);
  return pm;
}

}  // namespace

TScreenPenToolsForm::TScreenPenToolsForm(TScreenPenControlForm* overlay)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      overlay_(overlay),
      picture_(std::make_unique<TDesktopPicture>()) {
  setObjectName(QStringLiteral("ScreenPenToolsForm"));
  setWindowTitle(QStringLiteral("屏幕笔工具栏"));
  setAccessibleName(QStringLiteral("屏幕笔工具栏"));
  setFixedSize(kToolbarSize);
  setWindowOpacity(230 / 255.0);
  QFont f(QStringLiteral("微软雅黑"));
  f.setPixelSize(12);
  setFont(f);

  // The layout has to be installed before the first AddButton call, which adds its button through
  // layout().
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 2, 2, 2);  // the drag grip is painted in the left margin
  row->setSpacing(1);
  AddButton(QStringLiteral("buttonDefault"), QStringLiteral("取消"));
  AddButton(QStringLiteral("buttonPen"), QStringLiteral("笔"));
  AddButton(QStringLiteral("sBitBtn2"), QStringLiteral("荧光笔"));
  AddButton(QStringLiteral("sBitBtn3"), QStringLiteral("橡皮"));
  AddButton(QStringLiteral("sBitBtn4"), QStringLiteral("清屏"));
  buttonLines_ = AddButton(QStringLiteral("buttonLines"), QStringLiteral("粗细"));
  AddButton(QStringLiteral("buttonColor"), QStringLiteral("颜色"));
  AddButton(QStringLiteral("sBitBtn5"), QStringLiteral("关闭"));

  // Buttons are found again by object name, so a name here must match the one given to AddButton;
  // a mismatch yields a null sender and a dead button.
  connect(Button(QStringLiteral("buttonDefault")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonDefaultClick);
  connect(Button(QStringLiteral("buttonPen")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonPenClick);
  connect(Button(QStringLiteral("sBitBtn2")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonHighlighterClick);
  connect(Button(QStringLiteral("sBitBtn3")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonEraserClick);
  connect(Button(QStringLiteral("sBitBtn4")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonClearClick);
  connect(Button(QStringLiteral("sBitBtn5")), &QToolButton::clicked, this, &TScreenPenToolsForm::buttonCloseClick);
  // The colour dialog waits for the teacher: it runs from the event loop, so whoever pressed
  // the button gets its answer first.
  connect(Button(QStringLiteral("buttonColor")), &QToolButton::clicked, this, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The overlay is tested when the dialog opens, not when the button was pressed; red is
          // the starting colour if it has gone.
          QColorDialog dialog(overlay_ ? overlay_->Color : QColor(Qt::red), this);
          dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
          if (dialog.exec() == QDialog::Accepted && dialog.selectedColor().isValid()) SetColor(dialog.selectedColor());
        },
        Qt::QueuedConnection);
  });
  BuildWidthMenu();
  if (overlay_) {
    overlay_->Color = Qt::red;
    overlay_->Width = 80;
    connect(overlay_, &TScreenPenControlForm::cancelRequested, this, &TScreenPenToolsForm::buttonDefaultClick);
  }
  // Needs buttonLines_ and the overlay in place. It stores the number 3 and sets the overlay's
  // width to 50 * 3 = 150, replacing the value set above.
  WidthItemClick(3);
}

TScreenPenToolsForm::~TScreenPenToolsForm() {
  // The toolbar owns the overlay, which Instance creates without a parent. If it was destroyed
  // earlier the guarded pointer is null and nothing is deleted twice.
  if (overlay_) delete overlay_.data();
}

TScreenPenToolsForm* TScreenPenToolsForm::Existing() { return TheToolbar().data(); }

TScreenPenToolsForm* TScreenPenToolsForm::Instance() {
  if (!TheToolbar()) {
    auto* overlay = new TScreenPenControlForm;
    TheToolbar() = new TScreenPenToolsForm(overlay);
  }
  return TheToolbar().data();
}

TScreenPenToolsForm* TScreenPenToolsForm::Open(QPoint topLeft) {
  TScreenPenToolsForm* t = Instance();
  t->MoveOnScreen(topLeft);
  t->show();
  t->raise();
  // Comes after show() because the pen command may hide the toolbar for the desktop picture and
  // then show it again above the overlay.
  t->buttonPenClick();
  return t;
}

TScreenPenToolsForm* TScreenPenToolsForm::OpenForScreenRecording(QPoint topLeft) {
  TScreenPenToolsForm* t = Open(topLeft);
  const QRect screen = ScreenRect();
  // QRect::right() is the last column inside the screen, hence the + 1: on a screen 1920 wide
  // starting at 0, x is 1919 + 1 - 330 = 1590.
  t->MoveOnScreen(QPoint(screen.right() + 1 - t->width(), screen.top()));
  // Open has pressed the pen, so the overlay is up at this point; cancelling hides it and leaves
  // the toolbar alone.
  t->buttonDefaultClick();
  return t;
}

QToolButton* TScreenPenToolsForm::AddButton(const QString& name, const QString& caption) {
  auto* b = new QToolButton(this);
  b->setObjectName(name);
  b->setText(caption);
  b->setAccessibleName(caption);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  layout()->addWidget(b);
  return b;
}

QToolButton* TScreenPenToolsForm::Button(const QString& objectName) const {
  return findChild<QToolButton*>(objectName);
}

void TScreenPenToolsForm::BuildWidthMenu() {
  widthMenu_ = new QMenu(this);
  widthMenu_->setObjectName(QStringLiteral("pmLines"));
  for (int tag = 1; tag <= 9; ++tag) {
    QAction* a = widthMenu_->addAction(QIcon(WidthPicture(tag)), QStringLiteral("%1px").arg(tag));
    a->setData(tag);
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, tag] { WidthItemClick(tag); });
  }
  // The actions belong to no exclusive group, so a click toggles just its own tick. Setting all
  // ticks from the stored number at each opening keeps exactly the current width marked.
  connect(widthMenu_, &QMenu::aboutToShow, this, [this] {
    for (QAction* a : widthMenu_->actions()) a->setChecked(a->data().toInt() == WidthNumber());
  });
  buttonLines_->setMenu(widthMenu_);
  buttonLines_->setPopupMode(QToolButton::InstantPopup);
}

int TScreenPenToolsForm::WidthNumber() const { return buttonLines_->property("tag").toInt(); }

void TScreenPenToolsForm::MoveOnScreen(QPoint topLeft) {
  move(KeepInside(QRect(topLeft, size()), ScreenRect()).topLeft());
}

void TScreenPenToolsForm::ShowOverlay() {
  if (!overlay_) return;
  // An overlay already on screen keeps its picture and is just brought forward. The toolbar is
  // raised last, or the overlay would cover it.
  if (overlay_->isVisible()) {
    overlay_->raise();
    raise();
    return;
  }
  // The picture is taken once our toolbar is off the screen and what it covered is redrawn.
  HideAndWaitUntilGone(this);
  const QSize physical = picture_->ScreenSize();
  // With an empty screen size a null image is handed on. The grab uses the size picture_ reports,
  // while the window below is placed by Qt's screen geometry, and the two may differ on a scaled
  // display.
  QImage desktop = physical.isEmpty() ? QImage() : picture_->Grab(QRect(QPoint(0, 0), physical));
  overlay_->setGeometry(ScreenRect());
  overlay_->SetDesktop(std::move(desktop));
  overlay_->show();
  overlay_->raise();
  overlay_->activateWindow();
  overlay_->setFocus();
  show();
  raise();
}

void TScreenPenToolsForm::Refresh() {
  // Later, like a posted message: after the command that asked for it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Runs from the event loop, so a cancel in between is noticed and a hidden overlay is not
        // repainted.
        raise();
        if (overlay_ && overlay_->isVisible()) overlay_->update();
      },
      Qt::QueuedConnection);
}

void TScreenPenToolsForm::buttonPenClick() {
  ShowOverlay();
  if (!overlay_) return;
  overlay_->SetEditingMode(TScreenPenControlForm::EditingMode::Ink);
  // Undoes what the highlighter set: number 3 gives an opaque line of 150 units, three pixels.
  overlay_->Transparency = 0;
  overlay_->Width = 50 * WidthNumber();
  Refresh();
}

// Leaves the stored width number alone, so the next pen press returns to the width chosen in the
// menu.
void TScreenPenToolsForm::buttonHighlighterClick() {
  ShowOverlay();
  if (!overlay_) return;
  overlay_->SetEditingMode(TScreenPenControlForm::EditingMode::Ink);
  overlay_->Width = kHighlighterWidth;
  overlay_->Transparency = kHighlighterTransparency;
  Refresh();
}

// Changes the mode without calling ShowOverlay; a hidden overlay stays hidden, and the next pen or
// highlighter press sets ink mode again.
void TScreenPenToolsForm::buttonEraserClick() {
  if (!overlay_) return;
  overlay_->SetEditingMode(TScreenPenControlForm::EditingMode::Delete);
  Refresh();
}

void TScreenPenToolsForm::buttonClearClick() {
  if (overlay_) overlay_->ClearStrokes();
}

// Leaves the transparency as it is: picking 3 while the highlighter is on gives a 150 unit line
// that is still see-through.
void TScreenPenToolsForm::WidthItemClick(int tag) {
  buttonLines_->setProperty("tag", tag);
  buttonLines_->setIcon(QIcon(WidthPicture(tag)));
  if (overlay_) overlay_->Width = 50 * tag;
  Refresh();
}

void TScreenPenToolsForm::SetColor(const QColor& color) {
  if (!color.isValid() || !overlay_) return;
  overlay_->Color = color;
  Refresh();
}

// Hides the overlay without clearing strokes here. The next pen or highlighter press finds it
// hidden and so takes a fresh desktop picture.
void TScreenPenToolsForm::buttonDefaultClick() {
  if (overlay_) overlay_->hide();
  show();
  raise();
}

// Both windows are hidden, not destroyed, so Instance hands out the same pair later.
void TScreenPenToolsForm::buttonCloseClick() {
  if (overlay_) overlay_->hide();
  hide();
}

void TScreenPenToolsForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Remembers where inside the toolbar it was gripped, so it does not jump: gripped at (500, 20)
  // with its corner at (480, 10), the offset is (20, 10), and a pointer at (600, 20) puts the
  // corner at (580, 10).
  dragOffset_ = e->globalPosition().toPoint() - pos();
}

void TScreenPenToolsForm::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) MoveOnScreen(e->globalPosition().toPoint() - dragOffset_);
}

void TScreenPenToolsForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TScreenPenToolsForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    buttonDefaultClick();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TScreenPenToolsForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kToolbarColor);
  p.setPen(QColor(150, 150, 150));
  // Five rows of two dots, at y = 9, 13, 17, 21 and 25, inside the 14 pixel left margin that the
  // layout keeps free.
  for (int y = 9; y <= 25; y += 4) {
    p.drawPoint(5, y);
    p.drawPoint(8, y);
  }
}

}  // namespace trv::desktop
