// The real main window with its real wiring (TmainForm + TLessonWiring) on an X server, used as a
// teacher would on a fresh settings file: the pen, the colour and size pictures of the top
// toolbar, the curve buttons, the section hints and the new-lesson question.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <thread>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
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

QImage ActionPicture(QAction* a) {
  const QList<QSize> sizes = a->icon().availableSizes();
  if (sizes.isEmpty()) return {};
  return a->icon().pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32);
}

class LessonWindow : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TmainForm>();
    wiring_ = new TLessonWiring(*form_);
    form_->show();
    // The pen is chosen by the start timer, once the recording frame exists.
    ASSERT_TRUE(PumpUntil([&] {
      return Board().SectionCount() == 3 && Board().CurrentSection() && Board().Tool.ToolMode == wb::ToolPen &&
             form_->hooks().recordingFrameExists && form_->hooks().recordingFrameExists();
    })) << "the whiteboard is not ready for drawing";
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
