// The real main window with its real wiring (TmainForm + TLessonWiring) on an X server, used as a
// teacher would on a fresh settings file: the pen, the colour and size pictures of the top
// toolbar, the curve buttons, the section hints and the new-lesson question.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <chrono>
#include <thread>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "LineSizeBoxUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

// One X server and one QApplication per test program.
[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "lesson_window_test");

template <typename F>
bool PumpUntil(F done, int ms = 8000) {
  return test::PumpUntil(done, ms);
}

using test::SendMouse;

// Rows of a picture whose pixel in column x is opaque black.
int BlackRows(const QImage& img, int x) {
  int rows = 0;
  for (int y = 0; y < img.height(); ++y) rows += img.pixel(x, y) == qRgba(0, 0, 0, 255) ? 1 : 0;
  return rows;
}

// What the X server shows in rectangle r of widget w (w's coordinates).
QImage OnScreen(QWidget* w, const QRect& r) {
  const QPoint g = w->mapToGlobal(r.topLeft());
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, g.x(), g.y(), r.width(), r.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Columns of the picture that hold at least one pixel of dark ink.
int InkedColumns(const QImage& img) {
  int columns = 0;
  for (int x = 0; x < img.width(); ++x) {
    for (int y = 0; y < img.height(); ++y) {
      if (qGray(img.pixel(x, y)) < 80) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Lays a window over a part of the screen and takes it away again: the X server then has the
// window below show the uncovered part again, which the toolkit sends from its window buffer.
void CoverAndUncover(const QRect& global) {
  QWidget cover(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
  QPalette pal = cover.palette();
  pal.setColor(QPalette::Window, Qt::red);
  cover.setPalette(pal);
  cover.setAutoFillBackground(true);
  cover.setGeometry(global);
  cover.show();
  ASSERT_TRUE(PumpUntil([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }));
  test::Pump(100);
  cover.hide();
}

QImage ActionPicture(QAction* a) {
  const QList<QSize> sizes = a->icon().availableSizes();
  if (sizes.isEmpty()) return {};
  return a->icon().pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32);
}

class LessonWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    ASSERT_EQ(Board().Tool.ToolMode, wb::ToolPen) << "the start-up tick takes the pen";
  }
  void TearDown() override {
    // Closing asks a question; the window is simply destroyed here.
    form_.reset();
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  wb::TDrawForm& Section() { return *Board().CurrentSection(); }
  void Press(const char* action) {
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action;
    QToolButton* b = form_->Button(QLatin1String(action));
    if (b && b->isVisible()) b->click();
    else a->trigger();
  }
  // The pen pressed at `from` and moved in `steps` steps to `to`, each move handled by the event
  // loop as it comes.
  void PenDownAndMove(QPoint from, QPoint to, int steps) {
    QWidget* view = Section().PaintBox;
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    MoveTo(from, to, steps);
  }
  void MoveTo(QPoint from, QPoint to, int steps) {
    for (int i = 1; i <= steps; ++i) {
      SendMouse(Section().PaintBox, QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
      QCoreApplication::processEvents();
    }
  }
  // A drag on the canvas with the left button, as the mouse sends it.
  void Drag(QPoint from, QPoint to) {
    QWidget* view = Section().PaintBox;
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 10; ++i)
      SendMouse(view, QEvent::MouseMove, from + (to - from) * i / 10, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<TmainForm> form_;
  TLessonWiring* wiring_ = nullptr;  // owned by the window
};

TEST_F(LessonWindow, FirstStrokeOnAFreshStartIsBlackAndTwoPixelsWide) {
  Drag({100, 100}, {300, 100});
  const QImage& ink = Section().InkLayer.Bitmap;
  int rows = 0;
  for (int y = 90; y <= 110; ++y) {
    const QRgb p = ink.pixel(200, y);
    if (qAlpha(p) < 200) continue;
    ++rows;
    EXPECT_EQ(p & 0xFFFFFF, 0u) << "the stroke at row " << y << " is not black: " << std::hex << p;
  }
  EXPECT_EQ(rows, 2) << "a mouse stroke of the pressure pen is 1 pixel plus its outline";
}

TEST_F(LessonWindow, PenSizeOnAFreshStartIsTwo) {
  EXPECT_EQ(BlackRows(ActionPicture(form_->Action(QStringLiteral("actPenSize"))), 16), 2) << "the 粗细 bar";
  Press("actPenSize");
  ASSERT_NE(Board().PenSizePopup(), nullptr);
  EXPECT_TRUE(Board().PenSizePopup()->SizeButton(2)->isChecked()) << "the popup marks the current size";
  Board().PenSizePopup()->close();

  // New objects take the pen size as their line width.
  Press("actLinesPanel");
  Press("actLineStraight");
  Drag({100, 200}, {300, 260});
  ASSERT_FALSE(Section().ObjectLayer->Objects().empty());
  EXPECT_EQ(Section().ObjectLayer->Objects().back()->PenWidth, 2);
}

TEST_F(LessonWindow, ColourAndSizePicturesFollowThePen) {
  QAction* more = form_->Action(QStringLiteral("actColorMore"));
  EXPECT_EQ(ActionPicture(more).pixelColor(11, 7), QColor(0, 0, 0)) << "the 更多 swatch starts black";

  Press("actColorBlue");
  EXPECT_EQ(ActionPicture(more).pixelColor(11, 7), QColor(0, 0, 255)) << "the swatch follows the colour";
  Press("actColorGreen");
  EXPECT_EQ(ActionPicture(more).pixelColor(11, 7), QColor(0, 128, 0));

  Press("actPenSize");
  ASSERT_NE(Board().PenSizePopup(), nullptr);
  Board().PenSizePopup()->SizeButton(5)->click();
  EXPECT_EQ(BlackRows(ActionPicture(form_->Action(QStringLiteral("actPenSize"))), 16), 5)
      << "the 粗细 bar follows the size";

  // The stroke uses what the pictures show.
  Press("actsbLine");
  Press("actColorBlue");
  Drag({100, 300}, {300, 300});
  EXPECT_EQ(Section().InkLayer.Bitmap.pixel(200, 300), qRgba(0, 0, 255, 255));
}

// Ink under a moving pen reaches the screen at once, without a repaint through the toolkit's
// window buffer (which waits for the X server), and the buffer catches up before it is shown
// again: when a window over the stroke goes away mid-stroke, and after the pen is lifted.
TEST_F(LessonWindow, PenInkReachesTheScreenAtOnceAndSurvivesUncovering) {
  // Left of the options box that opens over the page when there is no microphone.
  QWidget* view = Section().PaintBox;
  test::Pump(200);
  PaintCounter counter(view);
  PenDownAndMove({20, 300}, {220, 300}, 10);
  EXPECT_EQ(counter.paints, 0) << "pen moves were repainted through the window buffer";
  EXPECT_GE(InkedColumns(OnScreen(view, QRect(20, 290, 200, 20))), 198) << "the ink is not on the screen";

  // Covered and uncovered while the pen is still down. The window below shows the uncovered
  // part again once the toolkit has handled the server's request for it.
  CoverAndUncover(QRect(view->mapToGlobal(QPoint(40, 270)), QSize(160, 60)));
  EXPECT_TRUE(PumpUntil([&] { return InkedColumns(OnScreen(view, QRect(40, 290, 160, 20))) >= 158; }, 3000))
      << "the uncovered part of the stroke came back without its ink";

  MoveTo({220, 300}, {340, 300}, 6);
  SendMouse(view, QEvent::MouseButtonRelease, {340, 300}, Qt::NoButton);
  test::Pump(100);
  CoverAndUncover(QRect(view->mapToGlobal(QPoint(10, 270)), QSize(345, 60)));
  EXPECT_TRUE(PumpUntil([&] { return InkedColumns(OnScreen(view, QRect(20, 290, 320, 20))) >= 316; }, 3000))
      << "after the pen was lifted, the uncovered stroke lost ink";
}

// A widget lying over the canvas (a text box, a clip's controls, the options box) stays on top
// of ink drawn under it, while the pen is down and after.
TEST_F(LessonWindow, PenInkNeverCoversAWidgetLyingOverTheCanvas) {
  QWidget* view = Section().PaintBox;
  QWidget* dock = Section().parentWidget();
  auto* box = new QLabel(dock);
  box->setAutoFillBackground(true);
  QPalette pal = box->palette();
  pal.setColor(QPalette::Window, QColor(0, 200, 0));
  box->setPalette(pal);
  box->setGeometry(QRect(view->mapTo(dock, QPoint(150, 470)), QSize(60, 60)));
  box->show();
  box->raise();
  test::Pump(200);

  PenDownAndMove({20, 500}, {340, 500}, 16);
  const auto notGreen = [&] {
    const QImage shown = OnScreen(box, box->rect());
    int off = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) off += shown.pixel(x, y) != qRgb(0, 200, 0) ? 1 : 0;
    return off;
  };
  EXPECT_EQ(notGreen(), 0) << "ink was drawn over the box while the pen was down";
  EXPECT_GE(InkedColumns(OnScreen(view, QRect(20, 490, 120, 20))), 118) << "the ink beside the box is not shown";
  SendMouse(view, QEvent::MouseButtonRelease, {340, 500}, Qt::NoButton);
  test::Pump(100);
  EXPECT_EQ(notGreen(), 0) << "ink was drawn over the box after the pen was lifted";
  EXPECT_GE(InkedColumns(OnScreen(view, QRect(220, 490, 120, 20))), 118);
  delete box;
}

// The two curve buttons after the six line buttons of the lines flyout: the first makes the
// curve bent by a third point (style 7), the second the smooth curve through four points (style
// 6); neither shows a hint.
TEST_F(LessonWindow, CurveButtonsMakeTheirKindsAndShowNoHint) {
  Press("actLinesPanel");
  QWidget* panel = form_->Flyout(QStringLiteral("LinesPanel"));
  ASSERT_TRUE(panel && panel->isVisible());
  QList<QToolButton*> buttons;
  for (QToolButton* b : panel->findChildren<QToolButton*>())
    if (b->parentWidget() == panel) buttons << b;
  ASSERT_EQ(buttons.size(), 8);
  const struct {
    int index;
    int style;
  } cases[] = {{6, 7}, {7, 6}};
  for (const auto& c : cases) {
    QToolButton* b = buttons[c.index];
    EXPECT_TRUE(b->toolTip().isEmpty()) << "curve button " << c.index - 5 << " shows the hint "
                                        << b->toolTip().toStdString();
    EXPECT_FALSE(b->accessibleName().isEmpty()) << "screen readers still need a name";
    form_->UpdateCommands();
    ASSERT_TRUE(b->isEnabled());
    b->click();
    const auto& objects = Section().ObjectLayer->Objects();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back()->Kind, wb::KindPolygon);
    EXPECT_EQ(objects.back()->Style, c.style) << "curve button " << c.index - 5;
    Drag({100 + 50 * c.index, 100}, {200 + 50 * c.index, 200});
  }
}

// The arrow at the start of the top tool bar puts the section in object mode, as "选 择" does.
TEST_F(LessonWindow, DefaultPointerButtonSelectsObjects) {
  ASSERT_EQ(Board().Tool.ToolMode, wb::ToolPen);
  Press("actMouseDefault");
  EXPECT_EQ(Board().Tool.ToolMode, wb::ToolObject);
}

TEST_F(LessonWindow, SectionHintsShowThePosition) {
  QAction* prev = form_->Action(QStringLiteral("actPrevSection"));
  QAction* next = form_->Action(QStringLiteral("actNextSection"));
  EXPECT_EQ(prev->toolTip(), QStringLiteral("上页(1 / 3)"));
  EXPECT_EQ(next->toolTip(), QStringLiteral("下页(1 / 3)"));
  Press("actNextSection");
  EXPECT_EQ(prev->toolTip(), QStringLiteral("上页(2 / 3)"));
  EXPECT_EQ(next->toolTip(), QStringLiteral("下页(2 / 3)"));
  Press("actNextSection");
  Press("actNextSection");  // at the last one: adds a fourth
  EXPECT_EQ(next->toolTip(), QStringLiteral("下页(4 / 4)"));
}

TEST_F(LessonWindow, NewLessonAsksWithTheInformationIcon) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text;
  bool seen = false;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    icon = box->icon();
    text = box->text();
    box->reject();  // Cancel keeps the lesson
  });
  probe.start();
  Press("actNewLesson");
  ASSERT_TRUE(PumpUntil([&] { return seen; }));
  probe.stop();
  EXPECT_EQ(text, QStringLiteral("确定新建吗？"));
  EXPECT_EQ(icon, QMessageBox::Information);
  EXPECT_EQ(Board().SectionCount(), 3);
}

}  // namespace
}  // namespace trv::shell
