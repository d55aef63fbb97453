/*
 * Lets the user type a LaTeX formula, previews it, and puts the finished picture on the current
 * whiteboard section. ShowEquationEditor opens the window and returns at once; the rest happens in
 * signal handlers. Typing restarts a pause timer, whose timeout sends the text to the worker; the
 * result comes back to the window's thread and counts only if its ticket is the latest one. OK
 * closes the window only with an empty text or a picture, waiting for a running typesetting if
 * need be. The finished handler then saves the settings and inserts the picture.
 */
#include "EquationExUnit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSizeGrip>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "DrawUnit.h"
#include "FormulaTypesetter.h"
#include "Paths.h"
#include "PictureObjectUnit.h"
#include "SettingsUnit.h"
#include "ApplicationTitle.h"

namespace trv::wb {

// Writes each channel as two zero-padded hex digits and drops the alpha: QColor(200, 0, 0) gives
// "#C80000". SetFormula parses this form back into a QColor.
QString ColourText(QColor c) {
  return QStringLiteral("#%1%2%3")
      .arg(c.red(), 2, 16, QLatin1Char('0'))
      .arg(c.green(), 2, 16, QLatin1Char('0'))
      .arg(c.blue(), 2, 16, QLatin1Char('0'))
      .toUpper();
}

TEquationExForm::TEquationExForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("EquationExForm"));
  setAccessibleName(QStringLiteral("公式编辑器"));
  resize(kClientWidth, kClientHeight);

  TitleStrip = new QWidget(this);
  TitleStrip->setObjectName(QStringLiteral("TitleStrip"));
  TitleStrip->setAutoFillBackground(true);
  QPalette tp = TitleStrip->palette();
  tp.setColor(QPalette::Window, QColor(60, 110, 180));
  tp.setColor(QPalette::WindowText, Qt::white);
  TitleStrip->setPalette(tp);
  TitleStrip->installEventFilter(this);
  auto* title = new QLabel(QStringLiteral("公式编辑器"), TitleStrip);
  title->setObjectName(QStringLiteral("Caption"));
  CloseButton = new QToolButton(TitleStrip);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  CloseButton->setToolTip(QStringLiteral("关闭"));
  CloseButton->setAccessibleName(QStringLiteral("关闭"));
  CloseButton->setAutoRaise(true);
  auto* strip = new QHBoxLayout(TitleStrip);
  strip->setContentsMargins(8, 4, 4, 4);
  strip->addWidget(title, 1);
  strip->addWidget(CloseButton);

  auto* hint = new QLabel(QStringLiteral("输入 LaTeX 公式，例如 \\frac{a}{b}；用 \\\\ 换行"), this);
  Edit = new QPlainTextEdit(this);
  Edit->setObjectName(QStringLiteral("LatexEdit"));
  Edit->setAccessibleName(QStringLiteral("LaTeX"));
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(12);
  Edit->setFont(mono);
  Edit->setMaximumHeight(180);

  Preview = new QLabel(this);
  Preview->setObjectName(QStringLiteral("Preview"));
  Preview->setAccessibleName(QStringLiteral("预览"));
  Preview->setAlignment(Qt::AlignCenter);
  Preview->setAutoFillBackground(true);
  QPalette pp = Preview->palette();
  pp.setColor(QPalette::Window, Qt::white);
  Preview->setPalette(pp);
  Preview->setMinimumHeight(200);

  ErrorLine = new QLabel(this);
  ErrorLine->setObjectName(QStringLiteral("ErrorLine"));
  ErrorLine->setWordWrap(true);
  QPalette ep = ErrorLine->palette();
  ep.setColor(QPalette::WindowText, QColor(200, 0, 0));
  ErrorLine->setPalette(ep);

  auto* bottom = new QWidget(this);
  OkButton = new QPushButton(QStringLiteral("确 定(&O)"), bottom);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  auto* bar = new QHBoxLayout(bottom);
  bar->setContentsMargins(8, 4, 0, 0);
  bar->addStretch(1);
  bar->addWidget(OkButton);
  bar->addWidget(new QSizeGrip(bottom), 0, Qt::AlignBottom | Qt::AlignRight);

  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(1, 1, 1, 1);
  body->setSpacing(6);
  body->addWidget(TitleStrip);
  body->addWidget(hint);
  body->addWidget(Edit);
  // Stretch 1 gives the preview the extra height when the window grows; the edit stops at 180
  // pixels.
  body->addWidget(Preview, 1);
  body->addWidget(ErrorLine);
  body->addWidget(bottom);

  pause_ = new QTimer(this);
  pause_->setSingleShot(true);
  pause_->setInterval(kPreviewPauseMs);
  connect(pause_, &QTimer::timeout, this, &TEquationExForm::StartPreview);
  // Every change restarts the single-shot timer, so the preview waits until typing has rested for
  // kPreviewPauseMs. The start overload without arguments keeps that interval.
  connect(Edit, &QPlainTextEdit::textChanged, pause_, qOverload<>(&QTimer::start));
  connect(CloseButton, &QToolButton::clicked, this, &QDialog::reject);
  connect(OkButton, &QPushButton::clicked, this, &TEquationExForm::OkPressed);

  // The call is posted to the application object, which outlives the window, and the QPointer is
  // tested only when the call runs on the application's thread. Ticket and result are captured by
  // value, because the worker's callback has returned by then.
  QPointer<TEquationExForm> self(this);
  worker_ = std::make_unique<TFormulaWorker>([self](uint64_t ticket, const TFormulaResult& result) {
    // Runs on the worker; the window takes the result on its own thread, if it still exists.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ticket, result] {
          if (self) self->Delivered(ticket, result);
        },
        Qt::QueuedConnection);
  });
}

TEquationExForm::~TEquationExForm() = default;

// The colour is set before StartPreview, which passes it to the worker. Text that QColor cannot
// parse falls back to black.
void TEquationExForm::SetFormula(const QString& latex, const QString& colourText) {
  colour_ = QColor(colourText);
  if (!colour_.isValid()) colour_ = Qt::black;
  Edit->setPlainText(latex);
  // setPlainText has just started the timer through textChanged; it is stopped because the preview
  // is requested directly.
  pause_->stop();
  StartPreview();
}

QString TEquationExForm::Formula() const { return Edit->toPlainText(); }
QString TEquationExForm::ErrorText() const { return ErrorLine->text(); }

void TEquationExForm::StartPreview() {
  const QString formula = Formula();
  if (formula.trimmed().isEmpty()) {
    picture_ = QImage();
    pictureFormula_.clear();
    Preview->clear();
    ErrorLine->clear();
    shownTicket_ = waitingTicket_;
    return;
  }
  // Typing a character and deleting it again needs no new run. While another request is running,
  // the formula is requested again even so, since that result would otherwise replace the matching
  // picture.
  if (formula == pictureFormula_ && !picture_.isNull() && !Busy()) return;
  waitingFormula_ = formula;
  // Formula and ticket change together: Delivered takes waitingFormula_ as the source of the
  // result carrying waitingTicket_.
  waitingTicket_ = worker_->Request(formula, colour_);
  ErrorLine->setText(QStringLiteral("排版中…"));
}

void TEquationExForm::Delivered(uint64_t ticket, const TFormulaResult& result) {
  // Drops results that a newer request has overtaken: with ticket 4 for "a" and then 5 for "ab",
  // the result of 4 is ignored.
  if (ticket != waitingTicket_) return;
  shownTicket_ = ticket;
  picture_ = result.image;
  // A failed run leaves this empty, so the same text is typeset again on the next preview or OK.
  pictureFormula_ = result.image.isNull() ? QString() : waitingFormula_;
  ErrorLine->setText(result.error);
  if (picture_.isNull()) {
    Preview->clear();
  } else {
    QPixmap shown = QPixmap::fromImage(picture_);
    // Only the label's copy shrinks, never grows: an 800x200 picture in a 400x200 label shows as
    // 400x100. picture_ keeps its full size.
    if (shown.width() > Preview->width() || shown.height() > Preview->height())
      shown = shown.scaled(Preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Preview->setPixmap(shown);
  }
  emit PreviewReady();
  // Finishes an OK that had to wait. Without a picture the window stays open with the error text,
  // and OK must be pressed again.
  if (okPending_) {
    okPending_ = false;
    if (!picture_.isNull()) accept();
  }
}

void TEquationExForm::OkPressed() {
  const QString formula = Formula();
  if (formula.trimmed().isEmpty()) {
    accept();
    return;
  }
  if (!Busy() && formula == pictureFormula_ && !picture_.isNull()) {
    accept();
    return;
  }
  // Typing went on after the last preview, or it is still running: accept once it is there.
  okPending_ = true;
  // The pending timeout would request the same text a second time.
  pause_->stop();
  // A run already under way for exactly this text is awaited rather than repeated.
  if (!(Busy() && waitingFormula_ == formula)) {
    waitingFormula_ = formula;
    waitingTicket_ = worker_->Request(formula, colour_);
    ErrorLine->setText(QStringLiteral("排版中…"));
  }
}

bool TEquationExForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TitleStrip && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
    // The window has no frame, so the window system is asked to move it while the strip is
    // dragged.
    windowHandle()->startSystemMove();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// The text "0" stands for no saved place. With the main window at x = 100, the editor's left edge
// then falls back to 168.
int PlaceFromSetting(std::string_view key, int fallback) {
  const std::string v = ReadSetting(key, "0");
  if (v == "0") return fallback;
  return ParseIntDef(v, 1);
}

// The picture goes through the section's picture door as a PNG in a private folder that is
// removed right after.
void InsertFormulaPicture(TWhiteboard& board, const QImage& picture, const QString& latex, const QString& colour) {
  // The section is looked up on acceptance, so the picture goes to the one current then, not when
  // the editor was opened.
  TDrawForm* section = board.CurrentSection();
  if (!section || picture.isNull()) return;
  QTemporaryDir dir(QString::fromStdString(platform::TempRoot()) + QStringLiteral("/equation-XXXXXX"));
  if (!dir.isValid()) return;
  const QString file = dir.filePath(QStringLiteral("EquationEx.png"));
  if (!picture.save(file, "PNG") || !InsertPictureFile(section, file)) return;
  // The picture keeps what it was typeset from: lesson files carry it.
  if (TRulerBase* o = section->ObjectLayer ? section->ObjectLayer->Current : nullptr) {
    o->Formula = latex.toStdString();
    o->FormulaColour = colour.toStdString();
  }
}

}  // namespace

void ShowEquationEditor(TWhiteboard& board) {
  const QColor colour = QColor::fromRgba(OpaqueColor(board.Tool.PenColor));
  QString latex;
  if (ReadSetting(keys::ItemSaveRecentlyLatex, "0") == "1")
    latex = QString::fromStdString(UnescapeLineBreaks(ReadSetting(keys::ItemSaveRecentlyLatexValue)));
  QWidget* main = board.DockPanel ? board.DockPanel->window() : nullptr;
  auto* form = new TEquationExForm(main);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setWindowTitle(ApplicationTitle());
  const QPoint mainPos = main ? main->pos() : QPoint();
  form->move(PlaceFromSetting(keys::EquationExFormLeft, mainPos.x() + 68),
             PlaceFromSetting(keys::EquationExFormTop, mainPos.y() + 38));
  form->SetFormula(latex, ColourText(colour));
  // The window is modal but show() does not block, so the board may be gone before the handler
  // runs.
  QPointer<TWhiteboard> guard(&board);
  QObject::connect(form, &QDialog::finished, form, [form, guard, colour](int result) {
    const bool ok = result == QDialog::Accepted;
    if (ok) {
      WriteSetting(keys::EquationExFormLeft, std::to_string(form->x()));
      WriteSetting(keys::EquationExFormTop, std::to_string(form->y()));
    }
    // Cancelling stores an empty formula. Line breaks are escaped here and restored by
    // UnescapeLineBreaks at the next opening.
    WriteSetting(keys::ItemSaveRecentlyLatexValue, ok ? EscapeLineBreaks(form->Formula().toStdString()) : std::string());
    if (ok && guard) InsertFormulaPicture(*guard, form->Picture(), form->Formula(), ColourText(colour));
  });
  form->setModal(true);
  form->show();
  form->raise();
  form->activateWindow();
  form->Edit->setFocus();
}

}  // namespace trv::wb
