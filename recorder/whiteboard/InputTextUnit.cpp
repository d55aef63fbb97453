/*
 * Edits the text of a box on a section in a floating window laid over it. The EditText hook
 * installed by TextCommands finds the layer that holds the box, fetches or makes the one form, and
 * calls its EditText, which loads the box and starts watching the canvas. Confirm writes back and
 * closes. The form owns neither section, layer nor box, and any of them may vanish while it is
 * open, so code that needs the box goes through EditedObject, and Forget drops the references
 * together with the event filter and the connection.
 */
#include "InputTextUnit.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "DrawUnit.h"
#include "EquationExUnit.h"

namespace trv::wb {

namespace {

// Compares addresses only and never reads through layer, so it may be called with a pointer to a
// layer that has since been deleted.
bool LayerBelongsTo(const TDrawForm& section, const TRulerLayer* layer) {
  if (!layer) return false;
  if (section.ObjectLayer == layer) return true;
  return std::find(section.PageLayers.begin(), section.PageLayers.end(), layer) != section.PageLayers.end();
}

// o is only compared, not read, so a pointer to a deleted object simply is not found.
bool LayerHolds(const TRulerLayer& layer, const TRulerBase* o) {
  for (const auto& p : layer.Objects())
    if (p.get() == o) return true;
  return false;
}

// The layer now on the canvas is tried first. Entries of PageLayers can be null and are skipped.
TRulerLayer* LayerOf(TDrawForm& section, TRulerBase& o) {
  if (section.ObjectLayer && LayerHolds(*section.ObjectLayer, &o)) return section.ObjectLayer;
  for (TRulerLayer* l : section.PageLayers)
    if (l && LayerHolds(*l, &o)) return l;
  return nullptr;
}

}  // namespace

TInputTextForm::TInputTextForm(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("InputTextForm"));
  setWindowOpacity(220.0 / 255.0);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(217, 233, 249));
  setPalette(pal);

  auto* column = new QWidget(this);
  column->setFixedWidth(kButtonColumn);
  auto* buttons = new QVBoxLayout(column);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(1);
  auto makeButton = [&](const QString& text) {
    auto* b = new QPushButton(text, column);
    b->setFixedWidth(kButtonColumn);
    b->setMinimumHeight(22);
    QFont f = b->font();
    f.setPixelSize(11);
    b->setFont(f);
    // Clicking a button leaves the keyboard focus in the memo, so typing can go on afterwards.
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
    return b;
  };
  FontButton = makeButton(QStringLiteral("字体"));
  auto* colourButton = makeButton(QStringLiteral("颜色"));
  OkButton = makeButton(QStringLiteral("确定"));
  buttons->addStretch(1);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setAccessibleName(QStringLiteral("Memo"));
  Memo->setFrameShape(QFrame::NoFrame);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(column);
  row->addWidget(Memo, 1);

  ImageResize = new QWidget(this);
  ImageResize->setObjectName(QStringLiteral("ImageResize"));
  ImageResize->setFixedSize(17, 17);
  ImageResize->setCursor(Qt::SizeFDiagCursor);
  ImageResize->setAutoFillBackground(true);
  QPalette gp = ImageResize->palette();
  gp.setColor(QPalette::Window, QColor(160, 180, 210));
  ImageResize->setPalette(gp);
  ImageResize->installEventFilter(this);

  connect(FontButton, &QPushButton::clicked, this, &TInputTextForm::ChooseFont);
  connect(colourButton, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(MemoColor, this, QStringLiteral("颜色"));
    // A cancelled colour dialog returns an invalid colour, and the old one stays.
    if (c.isValid()) SetMemoColor(c);
  });
  connect(OkButton, &QPushButton::clicked, this, &TInputTextForm::Confirm);
}

TInputTextForm::~TInputTextForm() = default;

// Sets MemoColor and the memo's palette together, because the palette is what the teacher sees and
// MemoColor is what Confirm stores.
void TInputTextForm::SetMemoColor(const QColor& c) {
  MemoColor = c;
  QPalette pal = Memo->palette();
  pal.setColor(QPalette::Text, c);
  Memo->setPalette(pal);
}

// Works on each side separately: 120 by 60 with a delta of (-50, 10) gives 100 by 70, as the width
// stops at the minimum.
QSize TInputTextForm::GripSize(QSize current, QPoint delta) {
  // The new size is checked, not the old one, so a fast drag to the left cannot make it negative.
  return {std::max(kMinWidth, current.width() + delta.x()), std::max(kMinHeight, current.height() + delta.y())};
}

// The order of the tests matters. section_ becomes null by itself when the section is destroyed,
// but layer_ and object_ are plain pointers. The layer must be found in the living section before
// its objects are searched, and the object must be found there before it is handed out.
TRulerBase* TInputTextForm::EditedObject() const {
  if (!section_ || !object_ || !LayerBelongsTo(*section_, layer_) || !LayerHolds(*layer_, object_)) return nullptr;
  return object_;
}

void TInputTextForm::Forget() {
  if (watchedCanvas_) watchedCanvas_->removeEventFilter(this);
  disconnect(sectionGone_);
  watchedCanvas_ = nullptr;
  section_ = nullptr;
  layer_ = nullptr;
  object_ = nullptr;
}

void TInputTextForm::EditText(TDrawForm& section, TRulerLayer& layer, TRulerBase& o) {
  // Lets go of the previous box first. Otherwise its canvas would keep the event filter, and
  // destroying its section would hide the editor now open for another box.
  Forget();
  const TRectI r = NormalizedRect(o.P1, o.P2);
  const QPoint topLeft = section.PaintBox->mapToGlobal(QPoint(r.left, r.top));
  // The window starts one button column to the left, so that the memo and not the buttons covers
  // the box. Tiny boxes still get a usable memo: one of 10 by 12 asks for a window of 40 + 28 = 68
  // by 24.
  setGeometry(topLeft.x() - kButtonColumn, topLeft.y(), std::max(r.Width(), 40) + kButtonColumn, std::max(r.Height(), 24));
  Memo->setPlainText(QString::fromStdString(o.Text));
  Memo->setFont(o.TextFont);
  SetMemoColor(QColor::fromRgb(o.PenColor));
  section_ = &section;
  layer_ = &layer;
  object_ = &o;
  // The canvas repaints whenever its objects change; a deleted box closes the editor then.
  watchedCanvas_ = section.PaintBox;
  watchedCanvas_->installEventFilter(this);
  sectionGone_ = connect(&section, &QObject::destroyed, this, [this] { hide(); });
  // The grip is in no layout, so it has to be put into the corner by hand after each change of
  // size, and raised above the memo.
  ImageResize->move(width() - ImageResize->width(), height() - ImageResize->height());
  ImageResize->raise();
  show();
  raise();
  activateWindow();
  Memo->setFocus();
  Memo->moveCursor(QTextCursor::End);
}

// A non-null result also vouches for layer_ and section_, which are used without further tests.
// When the box is gone the typed text is dropped, and the window closes all the same.
void TInputTextForm::Confirm() {
  if (TRulerBase* o = EditedObject()) {
    o->Text = Memo->toPlainText().toStdString();
    o->TextFont = Memo->font();
    o->PenColor = OpaqueColor(ToWinColor(MemoColor.rgb()));
    layer_->RepaintWithGuides();
    section_->UpdateCanvas();
  }
  Forget();
  hide();
}

void TInputTextForm::ChooseFont() {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, Memo->font(), this, QStringLiteral("字体"));
  if (ok) Memo->setFont(chosen);
}

bool TInputTextForm::eventFilter(QObject* watched, QEvent* event) {
  const bool mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove;
  if (watched == ImageResize && mouse) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
      // Kept in the grip's own coordinates, to be compared with later positions inside the grip.
      gripPress_ = me->position().toPoint();
      return true;
    }
    if (event->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
      resize(GripSize(size(), me->position().toPoint() - gripPress_));
      // Moving the grip along is part of the sum: its position is measured from the grip, so each
      // move event yields only the distance since the last step. If the grip stayed behind, the
      // same distance would be added again and again.
      ImageResize->move(width() - ImageResize->width(), height() - ImageResize->height());
      return true;
    }
  } else if (watched == watchedCanvas_ && event->type() == QEvent::Paint && isVisible() && !EditedObject()) {
    // Put off until the event loop runs again, so that nothing is hidden in the middle of the
    // canvas's paint event. The test is repeated because EditText may have opened another box by
    // then. With this as context, the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (!EditedObject()) {
        Forget();
        hide();
      }
    });
  }
  return QWidget::eventFilter(watched, event);
}

void TInputTextForm::mousePressEvent(QMouseEvent* event) {
  // The strip around the buttons moves the window.
  if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

TInputTextForm* InputTextForm(TWhiteboard& board) {
  return board.DockPanel ? board.DockPanel->findChild<TInputTextForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::vector<TWhiteboardCommand> TextCommands(TWhiteboard& board) {
  // The hook is stored in the board it refers to. An object found in none of the section's layers
  // is ignored.
  board.EditText = [&board](TDrawForm& section, TRulerBase& o) {
    TRulerLayer* layer = LayerOf(section, o);
    if (!layer) return;
    TInputTextForm* form = InputTextForm(board);
    // Made on first use and owned by the dock panel. InputTextForm finds it there among the direct
    // children next time, which keeps it to one form per board.
    if (!form && board.DockPanel) form = new TInputTextForm(board.DockPanel);
    if (!form) return;
    form->EditText(section, *layer, o);
  };
  auto hasSection = [](const TWhiteboard& wb) { return wb.CurrentSection() != nullptr; };
  return {
      {"文 字", [](TWhiteboard& wb) { wb.AddShape(KindText, 0); }, hasSection, TCommandId::Text},
      {"公式", [](TWhiteboard& wb) { ShowEquationEditor(wb); }, hasSection, TCommandId::Equation},
  };
}

}  // namespace trv::wb
