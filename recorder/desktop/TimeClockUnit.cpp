/*
 * Shows a small frameless window that is a clock, a stopwatch or a count-down, depending on its
 * mode. A timer calls Tick, which asks for the current text and repaints the face when that text
 * has changed. The face keeps no time of its own and asks the form again on each paint. The
 * buttons change the counter and then call Tick themselves, so the result is visible without
 * waiting for the timer. Start on an empty count-down opens the setting panel first, and its OK
 * button then starts the count.
 */
#include "TimeClockUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace trv::desktop {
namespace {

using Clock = TTimeClockCounter::Clock;

const QColor kGrey(110, 110, 110);

QString Caption(TTimeClockMode m) {
  switch (m) {
    case TTimeClockMode::Clock:
      return QStringLiteral("时钟");
    case TTimeClockMode::Stopwatch:
      return QStringLiteral("秒表");
    case TTimeClockMode::CountDown:
      return QStringLiteral("计时器");
  }
  return {};
}

QSize WindowSize(TTimeClockMode m) {
  switch (m) {
    case TTimeClockMode::Clock:
      return {275, 262};
    case TTimeClockMode::Stopwatch:
      return {250, 100};
    case TTimeClockMode::CountDown:
      return {277, 100};
  }
  return {};
}

// The stopwatch's face changes every hundredth; a repaint every 30 ms reads as continuous.
int TickMs(TTimeClockMode m) { return m == TTimeClockMode::Stopwatch ? 30 : 100; }

// The picture shows what the next click will do: two bars to pause while running, a triangle to
// start otherwise.
QIcon StartPicture(bool running) {
  QPixmap pm(20, 20);
  // A new pixmap's contents are undefined until it is filled.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 140, 60));
  if (running) {
    p.drawRect(5, 4, 3, 12);
    p.drawRect(12, 4, 3, 12);
  } else {
    const QPointF tri[] = {{6, 4}, {16, 10}, {6, 16}};
    p.drawPolygon(tri, 3);
  }
  return QIcon(pm);
}

QIcon LetterPicture(const QString& letter) {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(80, 80, 80));
  p.drawText(pm.rect(), Qt::AlignCenter, letter);
  return QIcon(pm);
}

// The buttons carry no text, so the hint doubles as the accessible name.
QToolButton* PictureButton(QWidget* parent, const QString& name, const QString& hint, const QIcon& icon) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(icon);
  b->setToolTip(hint);
  b->setAccessibleName(hint);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

// The face: paints what the window's counters say.
class TTimeClockFace : public QWidget {
 public:
  explicit TTimeClockFace(TTimeClockForm* form) : QWidget(form), form_(form) {
    setObjectName(QStringLiteral("PaintBox32"));
    setAccessibleName(QStringLiteral("表盘"));
    // Qt then skips clearing the background, so paintEvent has to cover the whole rectangle itself
    // before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (form_->Mode() == TTimeClockMode::Clock)
      PaintClock(p);
    else
      PaintDigits(p);
    // The sizing frame: a white window on a white page still shows where it ends.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(200, 200, 200));
    p.setBrush(Qt::NoBrush);
    // A one pixel outline extends one pixel past the rectangle's width and height; without the
    // reduction its right and bottom edges would be cut off.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // Ignoring the press passes it on to the form, which starts the drag; this lets the window be
  // moved by its face.
  void mousePressEvent(QMouseEvent* e) override { e->ignore(); }

 private:
  void PaintDigits(QPainter& p) {
    QFont f = font();
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    const QString text = form_->FaceText();
    const QFontMetrics m(f);
    const int x = width() / 2 - m.horizontalAdvance(text) / 2;
    int y = height() / 2 - m.height() / 2;
    // Lifts the digits above the middle to make room for the caption below, but not higher than 5:
    // on a 100 pixel face with a 24 pixel line, 50 - 12 = 38 becomes 20. At the limit 23 - 18 is 5
    // as well, so the position has no jump.
    y = y >= 23 ? y - 18 : 5;
    p.setPen(QColor(255, 0, 0, 200));
    // drawText at a point expects the baseline, so the ascent is added to the top edge.
    p.drawText(QPoint(x, y + m.ascent()), text);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(QColor(255, 0, 0, 100));
    const bool stopwatch = form_->Mode() == TTimeClockMode::Stopwatch;
    p.drawText(QPoint(x + (stopwatch ? 42 : 30), y + 28 + QFontMetrics(f).ascent()),
               stopwatch ? QStringLiteral("秒 表") : QStringLiteral("计时器"));
  }

  void PaintClock(QPainter& p) {
    const QTime now = QTime::currentTime();
    // In the 275 pixel wide clock window the radius is 137 - 20 = 117 and the centre is (137,
    // 129). The dial then reaches down to 246 of the 262 pixels.
    const int r = width() / 2 - 20;
    const QPointF c(20 + r, 12 + r);
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    const QRectF ring(20, 12, 2 * r, 2 * r);
    QColor fill = kGrey;
    fill.setAlpha(15);
    p.setPen(QPen(kGrey, 5));
    p.setBrush(fill);
    p.drawEllipse(ring);
    QColor inner = kGrey;
    inner.setAlpha(20);
    fill.setAlpha(30);
    p.setPen(QPen(inner, 1));
    p.setBrush(fill);
    p.drawEllipse(ring.adjusted(30, 30, -30, -30));
    // Pixel shifts from each dot to the top left of its number, indexed by n - 1. They are fixed,
    // so a different font size would need other values.
    static constexpr int kDx[12] = {2, 4, 5, 3, 3, -3, -7, -10, -11, -14, -10, -6};
    static constexpr int kDy[12] = {-13, -10, -6, -2, 1, 3, 2, -1, -5, -11, -14, -15};
    for (int n = 1; n <= 12; ++n) {
      // Angles run clockwise from the top, so x uses the sine and y subtracts the cosine. For n =
      // 3 the angle is a quarter turn, and with r = 117 the dot lies 97 pixels right of the
      // centre.
      const double th = n * M_PI / 6;
      const QPointF d(c.x() + std::round(std::sin(th) * (r - 20)), c.y() - std::round(std::cos(th) * (r - 20)));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::red);
      p.drawEllipse(QRectF(d.x() - 2, d.y() - 2, 4, 4));
      p.setPen(kGrey);
      p.drawText(QPointF(d.x() + kDx[n - 1], d.y() + kDy[n - 1] + QFontMetrics(f).ascent()), QString::number(n));
    }
    // Draws from a tail `back` pixels behind the centre to a tip `length` pixels out, with phi
    // measured clockwise from the top.
    auto hand = [&](double phi, double back, double length, double width, int alpha) {
      QColor col = kGrey;
      col.setAlpha(alpha);
      p.setPen(QPen(col, width, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(c.x() - back * std::sin(phi), c.y() + back * std::cos(phi)),
                 QPointF(c.x() + std::sin(phi) * length, c.y() - std::cos(phi) * length));
    };
    // The hour is turned into minute marks, 60 to the circle, and creeps with the minutes: 3:30
    // gives 15 + 2.5 = 17.5 marks, or 105 degrees. The minute hand below ignores the seconds and
    // moves once a minute.
    hand(((now.hour() % 12) * 5 + now.minute() / 12.0) * M_PI / 30, 1, r - 35, 8, 120);
    hand(now.minute() * M_PI / 30, 1, r - 20, 5, 150);
    hand(now.second() * M_PI / 30, 7, r - 7, 1, 250);
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    // Drawn after the hands so that the hub covers the place where they cross.
    p.drawEllipse(c, 10, 10);
    f.setPixelSize(12);
    p.setFont(f);
    // Flips on each paint, so the text's strength alternates. With Tick repainting when the second
    // changes, it pulses about once a second; an extra repaint flips it too.
    blink_ = !blink_;
    p.setPen(QColor(255, 0, 0, blink_ ? 150 : 200));
    p.drawText(QPointF(c.x() - 35, c.y() + 25 + QFontMetrics(f).ascent()), form_->FaceText());
  }

  TTimeClockForm* form_;
  bool blink_ = false;
};

TTimeClockForm::TTimeClockForm(TTimeClockMode mode, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), counter_(mode) {
  setObjectName(QStringLiteral("TimeClockForm"));
  // Closing destroys the form, so a pointer obtained from Open must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Caption(mode));
  setAccessibleName(Caption(mode));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  QFont f(QStringLiteral("新宋体"));
  f.setPixelSize(13);
  f.setBold(true);
  setFont(f);
  resize(WindowSize(mode));

  // Created before the panels because later siblings are stacked on top; the face fills the window
  // and would otherwise hide them.
  face_ = new TTimeClockFace(this);
  face_->setGeometry(rect());

  auto* panelClose = new QWidget(this);
  panelClose->setObjectName(QStringLiteral("PanelClose"));
  auto* closeRow = new QHBoxLayout(panelClose);
  closeRow->setContentsMargins(0, 0, 0, 0);
  auto* close = new QToolButton(panelClose);
  close->setObjectName(QStringLiteral("buttonClose"));
  close->setText(QStringLiteral("关闭"));
  close->setAccessibleName(QStringLiteral("关闭"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  closeRow->addWidget(close);
  panelClose->adjustSize();
  panelClose->move(width() - panelClose->width() - 2, 2);
  connect(close, &QToolButton::clicked, this, &QWidget::close);

  panelStopwatch_ = new QWidget(this);
  panelStopwatch_->setObjectName(QStringLiteral("PanelStopwatch"));
  auto* row = new QHBoxLayout(panelStopwatch_);
  row->setContentsMargins(2, 0, 2, 2);
  row->setSpacing(2);
  buttonStart_ = PictureButton(panelStopwatch_, QStringLiteral("buttonStart"), QStringLiteral("启动"), StartPicture(false));
  buttonPause_ = PictureButton(panelStopwatch_, QStringLiteral("buttonPause"), QStringLiteral("重置"), LetterPicture(QStringLiteral("↺")));
  buttonSetting_ = PictureButton(panelStopwatch_, QStringLiteral("buttonSetting"), QStringLiteral("设置倒计时"), LetterPicture(QStringLiteral("⚙")));
  row->addWidget(buttonStart_);
  row->addWidget(buttonPause_);
  row->addWidget(buttonSetting_);
  connect(buttonStart_, &QToolButton::clicked, this, &TTimeClockForm::buttonStartClick);
  connect(buttonPause_, &QToolButton::clicked, this, &TTimeClockForm::buttonPauseClick);
  connect(buttonSetting_, &QToolButton::clicked, this, &TTimeClockForm::buttonSettingClick);
  // Hidden before adjustSize so that the panel shrinks to the buttons in use, and the move below
  // then relies on the final height.
  buttonSetting_->setVisible(mode == TTimeClockMode::CountDown);
  panelStopwatch_->adjustSize();
  panelStopwatch_->move(0, height() - panelStopwatch_->height());
  panelStopwatch_->setVisible(mode != TTimeClockMode::Clock);

  panelSetting_ = new QWidget(this);
  panelSetting_->setObjectName(QStringLiteral("PanelSetting"));
  panelSetting_->setAutoFillBackground(true);
  auto* grid = new QHBoxLayout(panelSetting_);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setSpacing(2);
  // The boxes open at 60 seconds, but the counter's own time stays zero until OK is pressed. The
  // object names are the ones buttonSettingOkClick looks up.
  const struct {
    const char* name;
    const char* label;
    int value;
  } spins[] = {{"seHour", "时", 0}, {"seMinute", "分", 0}, {"seSecond", "秒", 60}};
  for (const auto& s : spins) {
    auto* spin = new QSpinBox(panelSetting_);
    spin->setObjectName(QLatin1String(s.name));
    spin->setAccessibleName(QString::fromUtf8(s.label));
    spin->setRange(0, 60);
    spin->setValue(s.value);
    grid->addWidget(spin);
    grid->addWidget(new QLabel(QString::fromUtf8(s.label), panelSetting_));
  }
  auto* ok = new QPushButton(QStringLiteral("确定"), panelSetting_);
  ok->setObjectName(QStringLiteral("buttonSettingOk"));
  grid->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &TTimeClockForm::buttonSettingOkClick);
  panelSetting_->adjustSize();
  // A panel wider than the window starts at the left edge instead of at a negative position.
  panelSetting_->move(std::max(0, (width() - panelSetting_->width()) / 2), 26);  // below "关闭"
  panelSetting_->hide();

  tick_ = new QTimer(this);
  tick_->setTimerType(Qt::PreciseTimer);
  connect(tick_, &QTimer::timeout, this, &TTimeClockForm::Tick);
  tick_->start(TickMs(mode));
  // Fills in the text at once instead of after the first timeout.
  Tick();
}

TTimeClockForm::~TTimeClockForm() = default;

// Keeps windows opened from the same point from covering each other: the clock is 262 high, the
// stopwatch takes 280 to 380, and the count-down starts at 400.
int TTimeClockForm::OpenOffset(TTimeClockMode mode) {
  return mode == TTimeClockMode::Stopwatch ? 280 : mode == TTimeClockMode::CountDown ? 400 : 0;
}

// The form has no parent and frees itself when closed, so the caller does not delete it.
TTimeClockForm* TTimeClockForm::Open(TTimeClockMode mode, QPoint topLeft) {
  auto* f = new TTimeClockForm(mode);
  f->move(topLeft + QPoint(0, OpenOffset(mode)));
  f->show();
  f->raise();
  return f;
}

QWidget* TTimeClockForm::Face() const { return face_; }

QSpinBox* TTimeClockForm::Spin(const QString& objectName) const { return findChild<QSpinBox*>(objectName); }

// Reads the time at each call, so the text painted can be slightly later than the one Tick
// compared.
QString TTimeClockForm::FaceText() const {
  if (Mode() == TTimeClockMode::Clock) {
    const QTime t = QTime::currentTime();
    return QString::fromStdString(ClockText(t.hour(), t.minute(), t.second()));
  }
  return QString::fromStdString(counter_.Text(Clock::now()));
}

void TTimeClockForm::Tick() {
  const QString text = FaceText();
  // The timer fires more often than most texts change: at 100 ms the clock is checked about ten
  // times a second but repainted about once.
  if (text == shown_) return;
  shown_ = text;
  face_->setAccessibleDescription(text);
  face_->update();
}

void TTimeClockForm::ShowStartPicture(bool running) {
  buttonStart_->setIcon(StartPicture(running));
  const QString hint = running ? QStringLiteral("暂停") : QStringLiteral("启动");
  buttonStart_->setToolTip(hint);
  buttonStart_->setAccessibleName(hint);
}

void TTimeClockForm::buttonStartClick() {
  const auto now = Clock::now();
  // With no time left there is nothing to start, so the setting panel opens and the wish to start
  // is remembered for its OK button.
  if (Mode() == TTimeClockMode::CountDown && !counter_.IsRunning() && counter_.RemainingMs(now) == 0) {
    startAfterSetting_ = true;
    panelSetting_->show();
    panelSetting_->raise();
    return;
  }
  if (counter_.IsRunning())
    counter_.Pause(now);
  else
    counter_.Start(now);
  ShowStartPicture(counter_.IsRunning());
  Tick();
}

// Resets rather than pauses: a running count carries on from zero, which is why the start button's
// picture is left alone.
void TTimeClockForm::buttonPauseClick() {
  counter_.Reset(Clock::now());
  Tick();
}

void TTimeClockForm::buttonSettingClick() {
  panelSetting_->setVisible(!panelSetting_->isVisible());
  if (panelSetting_->isVisible()) panelSetting_->raise();
}

void TTimeClockForm::buttonSettingOkClick() {
  panelSetting_->hide();
  // For example 1 hour, 2 minutes and 5 seconds give 3600 + 120 + 5 = 3725. Each box goes up to
  // 60, so the largest sum is 219660.
  const int seconds = Spin(QStringLiteral("seHour"))->value() * 3600 + Spin(QStringLiteral("seMinute"))->value() * 60 +
                      Spin(QStringLiteral("seSecond"))->value();
  const auto now = Clock::now();
  // A running count is stopped, given the new time and started again, so it goes on from the full
  // new time; a paused one stays paused here.
  const bool wasRunning = counter_.IsRunning();
  if (wasRunning) counter_.Pause(now);
  counter_.SetCountDown(seconds, now);
  if (wasRunning) counter_.Start(now);
  Tick();
  // With zero seconds the flag stays set, so a later OK with a real time still starts the count.
  // By now the remaining time is above zero, so buttonStartClick starts instead of opening the
  // panel again.
  if (startAfterSetting_ && seconds > 0) {
    startAfterSetting_ = false;
    if (!counter_.IsRunning()) buttonStartClick();
  }
}

void TTimeClockForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  // The grip point relative to the window's corner keeps the window from jumping to the pointer.
  // Moving is not limited to the screen.
  dragOffset_ = e->globalPosition().toPoint() - pos();
}

void TTimeClockForm::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) move(e->globalPosition().toPoint() - dragOffset_);
}

// Releasing any button ends the drag, not just the left one.
void TTimeClockForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace trv::desktop
