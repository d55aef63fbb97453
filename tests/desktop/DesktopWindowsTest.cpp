// The desktop tools' windows on a real X server, driven with xdotool and checked on
// screenshots: the screen pen, the curtain (with and without a compositor), the spotlight, the
// magnifier and the clocks.
#include <gtest/gtest.h>

#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "DesktopTestScreen.h"
#include "DragScreenUnit.h"
#include "LensMagnifierUnit.h"
#include "LightScreenUnit.h"
#include "ScreenPenControlUnit.h"
#include "ScreenPenToolsUnit.h"
#include "TimeClockUnit.h"

namespace trv::desktop {
namespace {

using test::DifferentPixels;
using test::Drag;
using test::Pump;
using test::PumpUntil;
using test::Screenshot;
using test::Xdo;

// Opens the real tool windows, moves them with xdotool or direct calls to their button handlers,
// and compares screenshots and geometry with values worked out beforehand. GoogleTest owns the
// environment registered here and sets it up before the first test, so Xvfb and the QApplication
// exist by the time a window is made. The tests share that one screen, so each closes its tool
// window at the end. Clicks and drags take effect while the event loop runs, which is why a Pump
// or PumpUntil stands between an action and its check.
const testing::Environment* const kScreen = testing::AddGlobalTestEnvironment(new test::DesktopScreen);

QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

void Press(TScreenPenToolsForm* t, const char* name) {
  QToolButton* b = t->Button(QLatin1String(name));
  // A failed ASSERT leaves this helper, not the test that called it; the return keeps the null
  // button from being clicked.
  ASSERT_NE(b, nullptr) << name;
  b->click();
  Pump(100);
}

// ---------------------------------------------------------------- screen pen

TEST(ScreenPen, DrawsOverTheFrozenDesktopAndTheLiveDesktopComesBack) {
  test::PictureWindow desktop(test::Pattern({test::DesktopScreen::kWidth, test::DesktopScreen::kHeight}));
  desktop.show();
  // The reference picture below must show the pattern, not the bare root window, so wait until the
  // server has the window viewable.
  ASSERT_TRUE(PumpUntil([&] { return platform::WindowViewable(desktop.winId()); }));
  Pump(200);
  // Taken before the toolbar opens: the later checks measure against this picture.
  const QImage live = Screenshot();

  TScreenPenToolsForm* tools = TScreenPenToolsForm::Open(QPoint(600, 68));
  TScreenPenToolsForm::Open(QPoint(600, 68));  // pressed twice: still one toolbar
  Pump(300);
  ASSERT_EQ(tools, TScreenPenToolsForm::Existing());
  int toolbars = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    toolbars += qobject_cast<TScreenPenToolsForm*>(w) && w->isVisible() ? 1 : 0;
  EXPECT_EQ(toolbars, 1);
  EXPECT_EQ(tools->geometry(), QRect(600, 68, 330, 35));
  TScreenPenControlForm* overlay = tools->Overlay();
  ASSERT_TRUE(overlay->isVisible());
  const QRect bar = tools->geometry();
  QImage shot = Screenshot();
  // The toolbar hides the desktop beneath it, so its rectangle is left out here. The next check
  // looks at just that rectangle, in the overlay's own picture of the desktop.
  EXPECT_EQ(DifferentPixels(shot, live, shot.rect(), bar), 0) << "outside the toolbar the screen is unchanged";
  EXPECT_EQ(DifferentPixels(overlay->Desktop(), live, bar), 0) << "no hole where the toolbar was";

  // A drag draws a red line 3 px wide ("3px", the starting width).
  Drag({100, 400}, {500, 400});
  shot = Screenshot();
  // The pattern can't pass for the line: at (300, 400) it is (52, 208, 52), since 300 * 7 and 700
  // * 3 are both 2100, and 2100 & 255 is 52.
  EXPECT_EQ(At(shot, 300, 400), QColor(255, 0, 0));
  EXPECT_EQ(At(shot, 300, 399), QColor(255, 0, 0));
  // A 3 px line centred on 400 covers rows 399 to 401, so rows 396 and 403 must still show the
  // desktop.
  EXPECT_EQ(At(shot, 300, 403), At(live, 300, 403)) << "3 px wide, no more";
  EXPECT_EQ(At(shot, 300, 396), At(live, 300, 396));

  Press(tools, "buttonDefault");  // "取消"
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_TRUE(tools->isVisible()) << "the toolbar stays";
  shot = Screenshot();
  EXPECT_EQ(DifferentPixels(shot, live, shot.rect(), bar), 0) << "the live desktop, without the line";

  Press(tools, "buttonPen");  // "笔": a new picture, the old strokes over it
  shot = Screenshot();
  EXPECT_EQ(At(shot, 300, 400), QColor(255, 0, 0));
  EXPECT_EQ(DifferentPixels(overlay->Desktop(), live, bar), 0) << "no hole where the toolbar was";

  Press(tools, "sBitBtn3");  // "橡皮": one click removes the whole stroke
  // The click is at x = 150 and the check at x = 300, so erasing just the spot under the pointer
  // would not pass.
  Xdo({"mousemove", "150", "400", "click", "1"});
  Pump(200);
  shot = Screenshot();
  EXPECT_EQ(At(shot, 300, 400), At(live, 300, 400));
  EXPECT_EQ(overlay->Strokes().Count(), 0u);

  Press(tools, "buttonPen");
  Drag({100, 200}, {500, 200});
  Drag({100, 600}, {500, 650});
  EXPECT_EQ(overlay->Strokes().Count(), 2u);
  Press(tools, "sBitBtn4");  // "清屏"
  shot = Screenshot();
  // Rows 150 to 699 hold both strokes (200 and 600 to 650) and begin below the toolbar, which ends
  // at row 102, so nothing needs to be left out.
  EXPECT_EQ(DifferentPixels(shot, live, QRect(0, 150, 1024, 550)), 0) << "all strokes cleared";

  // The highlighter is wide and see-through; "笔" afterwards is opaque at the menu's width.
  Press(tools, "sBitBtn2");
  Drag({100, 300}, {500, 300});
  shot = Screenshot();
  const QColor under = At(live, 300, 300), h = At(shot, 300, 300);
  // Red is blended in at 35 of 255. The pattern's red here is 52, so 52 + 203 * 35 / 255 gives 79,
  // with 3 allowed for rounding.
  EXPECT_NEAR(h.red(), under.red() + (255 - under.red()) * 35 / 255, 3);
  EXPECT_NE(At(shot, 300, 303), At(live, 300, 303)) << "10 px wide";
  Press(tools, "buttonPen");
  // The highlighter's settings must not stick to the pen: choosing the pen brings back full
  // opacity and the pen's own width.
  EXPECT_EQ(overlay->Transparency, 0);
  EXPECT_EQ(overlay->Width, 150);
  tools->WidthItemClick(7);
  EXPECT_EQ(overlay->Width, 350);

  // Esc always gives the live desktop back.
  overlay->activateWindow();
  // xdotool sends the key to whichever window has the keyboard, so the activation has to be
  // handled first.
  Pump(100);
  Xdo({"key", "Escape"});
  ASSERT_TRUE(PumpUntil([&] { return !overlay->isVisible(); }, 3000)) << "Esc did not cancel";
  EXPECT_TRUE(tools->isVisible());

  Press(tools, "sBitBtn5");  // "关闭"
  EXPECT_FALSE(tools->isVisible());
  // The one left is the highlighter stroke, drawn after the other two were cleared.
  EXPECT_EQ(overlay->Strokes().Count(), 1u) << "strokes survive closing";
}

TEST(ScreenPen, ToolbarNeverLeavesTheScreen) {
  TScreenPenToolsForm* tools = TScreenPenToolsForm::Open(QPoint(5000, -300));
  Pump(100);
  // The point asked for is off the screen both ways, so x is held at 1024 - 330 = 694 and y at 0.
  EXPECT_EQ(tools->geometry(), QRect(1024 - 330, 0, 330, 35));
  // Drag stops the pointer at (0, 767). Held 4 px in and 17 px down, the toolbar would land at
  // (-4, 750), so both the left and the bottom limit are tested.
  Drag(tools->geometry().topLeft() + QPoint(4, 17), QPoint(-800, 2000));
  EXPECT_EQ(tools->geometry(), QRect(0, 768 - 35, 330, 35));
  TScreenPenToolsForm::OpenForScreenRecording(QPoint(100, 100));
  Pump(100);
  // The position passed in, (100, 100), is not used when recording.
  EXPECT_EQ(tools->geometry(), QRect(1024 - 330, 0, 330, 35)) << "recording: top-right corner";
  EXPECT_FALSE(tools->Overlay()->isVisible()) << "recording: the toolbar alone";
  tools->buttonCloseClick();
}

// ---------------------------------------------------------------- curtain

TEST(Curtain, GripsResizeAndKeepTheMinimumAndItIsOpaqueWithoutACompositor) {
  test::PictureWindow page(QImage(1024, 768, QImage::Format_RGB32));
  QImage white(1024, 768, QImage::Format_RGB32);
  white.fill(Qt::white);
  page.SetPicture(white);
  page.show();
  Pump(200);
  TDragScreenForm* curtain = TDragScreenForm::Open(QRect(100, 120, 500, 300));
  Pump(400);
  EXPECT_EQ(curtain->geometry(), QRect(100, 120, 500, 300));
  EXPECT_FALSE(curtain->SeeThrough());
  QImage shot = Screenshot();
  // The page behind is white, so any see-through would make this grey lighter than 176.
  EXPECT_EQ(At(shot, 300, 200), QColor(176, 176, 176)) << "opaque without a compositor";

  // Drag works in screen coordinates, and the grips move along with the curtain, so their position
  // is asked for again before each drag.
  const QPoint bottom = curtain->Grip(TGripEdge::Bottom)->mapToGlobal(QPoint(6, 6));
  Drag(bottom, bottom + QPoint(0, 40));
  EXPECT_EQ(curtain->geometry(), QRect(100, 120, 500, 340)) << "40 px taller";
  const QPoint top = curtain->Grip(TGripEdge::Top)->mapToGlobal(QPoint(6, 6));
  Drag(top, top + QPoint(0, 40));
  // The bottom edge stays at 460 while the top goes from 120 to 160, so the height drops from 340
  // to 300.
  EXPECT_EQ(curtain->geometry(), QRect(100, 160, 500, 300)) << "top edge down 40";
  const QPoint top2 = curtain->Grip(TGripEdge::Top)->mapToGlobal(QPoint(6, 6));
  Drag(top2, top2 + QPoint(0, 600));
  // The bottom edge still holds at 460, and with the minimum height of 100 the top can go no lower
  // than 360.
  EXPECT_EQ(curtain->geometry(), QRect(100, 360, 500, 100)) << "past the bottom: the minimum";
  const QPoint corner = curtain->CornerGrip()->mapToGlobal(QPoint(8, 8));
  // This would make the curtain about 50 by 20. Unlike an edge, the corner doesn't stop at the
  // minimum: the size stays as it was.
  Drag(corner, QPoint(150, 380));
  EXPECT_EQ(curtain->size(), QSize(500, 100)) << "the corner below the minimum leaves the size";
  curtain->close();
  // Closing frees the window, and Existing() returns null once that has happened.
  ASSERT_TRUE(PumpUntil([] { return TDragScreenForm::Existing() == nullptr; }));
}

TEST(Curtain, RaisingTimerNeverTakesTheKeyboard) {
  QWidget typing;
  typing.setGeometry(600, 500, 200, 100);
  typing.show();
  typing.activateWindow();
  // The other window must hold the keyboard before the curtain opens, or there would be nothing to
  // take away.
  ASSERT_TRUE(PumpUntil([&] { return typing.isActiveWindow(); }));
  TDragScreenForm* curtain = TDragScreenForm::Open(QRect(100, 100, 300, 200));
  // Seen running first; otherwise a timer that never started would pass the wait below.
  ASSERT_TRUE(curtain->RaisingTimer()->isActive());
  ASSERT_TRUE(PumpUntil([&] { return !curtain->RaisingTimer()->isActive(); }, 4000)) << "five ticks, then it stops";
  EXPECT_TRUE(typing.isActiveWindow()) << "the keyboard stayed where it was";
  curtain->close();
}

TEST(Curtain, SeeThroughAtItsOpacityWithACompositor) {
  test::ChildProcess compositor;
  ASSERT_TRUE(compositor.Start({"xcompmgr"}, {{"DISPLAY", test::DesktopScreen::xvfb().Display()}}));
  // The compositor has to be up before the curtain opens, as SeeThrough() is checked straight
  // after.
  ASSERT_TRUE(PumpUntil([] { return platform::CompositorPresent(); })) << "xcompmgr did not start";
  QImage white(1024, 768, QImage::Format_RGB32);
  white.fill(Qt::white);
  test::PictureWindow page(white);
  page.show();
  Pump(300);
  TDragScreenForm* curtain = TDragScreenForm::Open(QRect(100, 120, 500, 300));
  ASSERT_TRUE(curtain->SeeThrough());
  Pump(800);
  const QImage shot = Screenshot();
  // 176 at alpha 200 over 255.
  const int expected = (176 * 200 + 255 * 55 + 127) / 255;
  // Works out as (35200 + 14025 + 127) / 255 = 193, well apart from both the opaque 176 and the
  // white 255. Adding 127 rounds to the nearest value.
  const QColor c = At(shot, 300, 250);
  EXPECT_NEAR(c.red(), expected, 3);
  EXPECT_NEAR(c.green(), expected, 3);
  EXPECT_NEAR(c.blue(), expected, 3);
  curtain->close();
  Pump(100);
}

// ---------------------------------------------------------------- spotlight

TEST(Spotlight, ShowsTheCanvasInsideTheLightAndFollowsADrag) {
  // On the heap because the test deletes it while the spotlight is still open.
  auto* canvas = new test::PictureWindow(test::Pattern({700, 500}), QRect(50, 60, 700, 500));
  canvas->show();
  Pump(200);
  // Turns null when the canvas is deleted, so the spotlight's callback then returns null and not a
  // stale pointer.
  QPointer<QWidget> guard(canvas);
  TLightScreenForm* light =
      TLightScreenForm::Open(QRect(51, 61, 600, 400), [guard]() -> QWidget* { return guard.data(); });
  Pump(400);
  const QRect L = light->Light();
  EXPECT_EQ(L.size(), QSize(150, 150));

  auto checkLight = [&](const char* step) {
    const QImage shot = Screenshot();
    const QImage want = test::Pattern({700, 500});
    const QRect onScreen(light->mapToGlobal(light->Light().topLeft()), light->Light().size());
    // The grips sit on the middles of the edges: look inside, away from them.
    const QRect inner = onScreen.adjusted(8, 8, -8, -8);
    int wrong = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x)
        if (shot.pixel(x, y) != want.pixel(x - 50, y - 60)) ++wrong;
    EXPECT_EQ(wrong, 0) << step << ": the canvas 1:1 inside the light";
    const QPoint outside = light->mapToGlobal(QPoint(5, 5));
    // With the window at (51, 61) this is pattern pixel (6, 6), coloured (42, 30, 36): not black,
    // so darkening it must change it.
    EXPECT_NE(shot.pixel(outside), want.pixel(outside.x() - 50, outside.y() - 60)) << step << ": darkened outside";
  };
  checkLight("opened");

  // Half of the 150 px light. Worked out anew on each call, because the drag moves the light.
  auto middle = [&] { return light->mapToGlobal(light->Light().topLeft() + QPoint(75, 75)); };
  Drag(middle(), QPoint(200, 200));
  EXPECT_EQ(middle(), QPoint(200, 200)) << "follows the drag";
  checkLight("dragged");

  // A cleared canvas shows in the light within a tick.
  QImage white(700, 500, QImage::Format_RGB32);
  white.fill(Qt::white);
  canvas->SetPicture(white);
  QElapsedTimer t;
  t.start();
  const QPoint probe = middle();
  bool cleared = false;
  while (!cleared && t.elapsed() < 1500) {
    Pump(50);
    cleared = Screenshot().pixelColor(probe) == QColor(Qt::white);
  }
  EXPECT_TRUE(cleared);
  // To the 1100 ms are added the 120 ms that Screenshot() pumps and the 50 ms pumped on each turn:
  // 1270 ms. The loop runs to 1500 ms, so a late update is told from none.
  EXPECT_LE(t.elapsed(), 1100 + 120 + 50) << "the light shows the cleared canvas within a tick";

  // The section goes away while the spotlight runs: nothing dangles.
  delete canvas;
  // Long enough for the spotlight to ask for its canvas again and get null; the update() after it
  // forces a repaint in that state.
  Pump(2200);
  light->update();
  Pump(100);
  EXPECT_TRUE(light->isVisible());
  light->close();
}

TEST(Spotlight, LightGripsKeepTheMinimumAndTheLightInsideTheWindow) {
  TLightScreenForm* light = TLightScreenForm::Open(QRect(100, 100, 400, 300), [] { return nullptr; });
  Pump(300);
  light->SetLight(QRect(100, 50, 150, 150));
  const QPoint right = light->Grip(TGripEdge::Right)->mapToGlobal(QPoint(5, 5));
  // The pointer stops at the screen's left edge, far past the light's own left edge, so the width
  // has to be held at the minimum rather than turn negative.
  Drag(right, right - QPoint(600, 0));
  EXPECT_EQ(light->Light().size().width(), 20) << "never below 20";
  const QPoint bottom = light->Grip(TGripEdge::Bottom)->mapToGlobal(QPoint(5, 5));
  Drag(bottom, bottom + QPoint(0, 900));
  EXPECT_TRUE(light->rect().contains(light->Light())) << "the light stays inside the window";
  // The light began 50 px down and 150 px tall, so a window 110 px high can't hold it as it is: it
  // must move or shrink.
  light->ResizeTo(QSize(120, 110));
  EXPECT_TRUE(light->rect().contains(light->Light()));
  light->close();
}

TEST(Spotlight, WithACompositorTheLightStillShowsTheCanvas) {
  test::ChildProcess compositor;
  ASSERT_TRUE(compositor.Start({"xcompmgr"}, {{"DISPLAY", test::DesktopScreen::xvfb().Display()}}));
  ASSERT_TRUE(PumpUntil([] { return platform::CompositorPresent(); })) << "xcompmgr did not start";
  auto* canvas = new test::PictureWindow(test::Pattern({700, 500}), QRect(50, 60, 700, 500));
  canvas->show();
  Pump(300);
  QPointer<QWidget> guard(canvas);
  TLightScreenForm* light = TLightScreenForm::Open(QRect(51, 61, 600, 400), [guard]() -> QWidget* { return guard.data(); });
  ASSERT_TRUE(light->SeeThrough());
  Pump(800);
  const QImage shot = Screenshot();
  const QImage want = test::Pattern({700, 500});
  const QRect onScreen(light->mapToGlobal(light->Light().topLeft()), light->Light().size());
  // Where the light lets the canvas through, the same colour is mixed with itself, which gives
  // that colour again; the 2 allowed below is for rounding.
  int worst = 0;
  for (int y = onScreen.top() + 8; y < onScreen.bottom() - 8; ++y)
    for (int x = onScreen.left() + 8; x < onScreen.right() - 8; ++x) {
      const QColor a = shot.pixelColor(x, y), b = QColor(want.pixel(x - 50, y - 60));
      worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    }
  EXPECT_LE(worst, 2) << "the canvas blended over itself stays the canvas";
  light->close();
  delete canvas;
  Pump(100);
}

TEST(Spotlight, SettingsPanelSizesTheLightAndSetsTheOpacity) {
  TLightScreenForm* light = TLightScreenForm::Open(QRect(100, 100, 400, 300), [] { return nullptr; });
  Pump(200);
  light->ToggleLightSettings();
  ASSERT_TRUE(light->SettingsPanel()->isVisible());
  // The panel starts from the light's present size, so pressing OK without a change keeps it.
  EXPECT_EQ(light->LightConfig()->size(), light->Light().size());
  light->Slider()->setValue(120);
  // The slider acts at once, while the size waits for OK.
  EXPECT_EQ(light->Alpha(), 120);
  light->LightConfig()->resize(60, 40);
  light->ButtonOkClick();
  EXPECT_FALSE(light->SettingsPanel()->isVisible());
  EXPECT_EQ(light->Light().size(), QSize(60, 40));
  light->ToggleLightSettings();
  // Each side is raised to 20 by itself, so 5 by 3 becomes 20 by 20.
  light->LightConfig()->resize(5, 3);
  light->ButtonOkClick();
  EXPECT_EQ(light->Light().size(), QSize(20, 20)) << "never below the minimum";
  light->close();
  Pump(100);
}

// ---------------------------------------------------------------- magnifier

TEST(Magnifier, ShowsTenPixelSquaresAsTwentyAndADoubleClickCloses) {
  test::PictureWindow board(test::Checkerboard({1024, 768}, 10));
  board.show();
  Pump(300);
  TLensMagnifierForm* lens = TLensMagnifierForm::Open();
  Pump(400);
  ASSERT_TRUE(lens->isVisible());
  const QImage shot = Screenshot();
  // Along the middle row of the lens, colour runs are 20 px long.
  const int y = lens->y() + 100 + 5;
  std::vector<int> runs;
  // Counts equal neighbours along the row; a run is stored when the colour changes, so the one
  // still open at the end is not.
  int run = 1;
  for (int x = lens->x() + 40; x < lens->x() + 160; ++x) {
    if (shot.pixel(x, y) == shot.pixel(x + 1, y)) {
      ++run;
    } else {
      runs.push_back(run);
      run = 1;
    }
  }
  ASSERT_GE(runs.size(), 4u);
  // The scan may begin in the middle of a square, so the first run can be short and is skipped.
  // With at least four runs, two or more are checked.
  for (size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 20) << "run " << i;
  const QRgb c = shot.pixel(lens->x() + 100, y);
  EXPECT_TRUE(c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255)) << "only the board's colours: no lens in the lens";

  const QPoint centre = lens->geometry().center();
  // Both clicks go in one command, 80 ms apart, so that Qt takes them for a double click.
  Xdo({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(PumpUntil([] { return TLensMagnifierForm::Existing() == nullptr; }, 3000)) << "a double click closes it";
}

// ---------------------------------------------------------------- clocks

TEST(Clocks, FiftyOpenAndCloseCyclesWhileRunning) {
  for (int i = 0; i < 50; ++i) {
    // Goes round the modes with the values 1, 2 and 3.
    const auto mode = static_cast<TTimeClockMode>(1 + i % 3);
    QPointer<TTimeClockForm> f = TTimeClockForm::Open(mode, QPoint(10, 10));
    if (mode != TTimeClockMode::Clock) {
      // A count-down with no time set would open its panel instead of running, so OK takes over a
      // time first.
      if (mode == TTimeClockMode::CountDown) f->buttonSettingOkClick();
      f->buttonStartClick();
    }
    Pump(15);
    f->close();
    Pump(5);
    // The QPointer turns null when the window is destroyed, so hiding it would not be enough.
    ASSERT_TRUE(PumpUntil([&] { return f.isNull(); }, 2000)) << "a closed window is freed";
  }
}

TEST(Clocks, CountDownSettingEdgeCases) {
  TTimeClockForm* f = TTimeClockForm::Open(TTimeClockMode::CountDown, QPoint(10, 10));
  EXPECT_EQ(f->FaceText(), QStringLiteral("00:00:00"));
  f->buttonStartClick();  // nothing set: the setting panel opens
  EXPECT_FALSE(f->Counter().IsRunning());
  QWidget* panel = f->findChild<QWidget*>(QStringLiteral("PanelSetting"));
  ASSERT_TRUE(panel && panel->isVisible());
  f->Spin(QStringLiteral("seSecond"))->setValue(0);
  f->buttonSettingOkClick();
  EXPECT_FALSE(f->Counter().IsRunning()) << "0 h 0 m 0 s does not start";
  f->buttonStartClick();
  f->Spin(QStringLiteral("seMinute"))->setValue(1);
  f->buttonSettingOkClick();
  // OK starts the count-down here because the start button had opened the panel. In
  // StopwatchAndCountDownKeepTime OK comes first and a separate start click follows.
  EXPECT_TRUE(f->Counter().IsRunning()) << "1 minute starts it";
  EXPECT_EQ(f->FaceText(), QStringLiteral("00:01:00"));
  Pump(150);
  // The tests below read the time from this description, so it must match the face.
  EXPECT_EQ(f->Face()->accessibleDescription(), f->FaceText()) << "the face describes what it shows";
  f->close();
}

TEST(Clocks, ClockShowsTheTimeOfDay) {
  TTimeClockForm* f = TTimeClockForm::Open(TTimeClockMode::Clock, QPoint(10, 10));
  Pump(300);
  EXPECT_EQ(f->size(), QSize(275, 262));
  const test::CommandResult date = test::RunCommand({"date", "+%T"});
  const QTime shown = QTime::fromString(f->Face()->accessibleDescription(), QStringLiteral("hh:mm:ss"));
  const QTime real = QTime::fromString(QString::fromStdString(date.out).trimmed(), QStringLiteral("hh:mm:ss"));
  // secsTo() returns 0 when either time is invalid, which would pass the check below, so both are
  // tested first.
  ASSERT_TRUE(shown.isValid() && real.isValid()) << f->Face()->accessibleDescription().toStdString() << " / " << date.out;
  EXPECT_LE(std::abs(shown.secsTo(real)), 1);
  f->close();
}

double StopwatchSeconds(const QString& text) {
  const QStringList p = text.split(QLatin1Char(':'));
  // Minutes, seconds and hundredths: "01:02:50" gives 62.5. Text without three parts gives -1,
  // which no measured time comes near.
  return p.size() == 3 ? p[0].toInt() * 60 + p[1].toInt() + p[2].toInt() / 100.0 : -1;
}

TEST(Clocks, StopwatchAndCountDownKeepTime) {
  using Steady = std::chrono::steady_clock;
  auto seconds = [](Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  TTimeClockForm* watch = TTimeClockForm::Open(TTimeClockMode::Stopwatch, QPoint(10, 300));
  TTimeClockForm* down = TTimeClockForm::Open(TTimeClockMode::CountDown, QPoint(300, 300));
  // The counting itself, over long runs and pauses, is the counter's (Counter tests, with an
  // injected clock); here the windows keep the real time: a short run, a pause, a count-down to zero.
  down->Spin(QStringLiteral("seSecond"))->setValue(2);
  down->buttonSettingOkClick();

  const auto t0 = Steady::now();
  watch->buttonStartClick();
  down->buttonStartClick();
  Pump(500);
  watch->buttonStartClick();  // pause after half a second
  const double ran = seconds(t0, Steady::now());
  // A stopwatch that ignored the pause would gain 0.2 s here, twice what the next check allows.
  Pump(200);
  EXPECT_NEAR(StopwatchSeconds(watch->Face()->accessibleDescription()), ran, 0.1);

  // A pause of the count-down loses nothing.
  down->buttonStartClick();
  const auto pausedAt = Steady::now();
  Pump(500);
  down->buttonStartClick();
  const double paused = seconds(pausedAt, Steady::now());

  watch->buttonStartClick();  // the stopwatch runs on; it was paused for the same time and more
  const auto resumedWatch = Steady::now();
  QString last;
  double zeroAt = -1;
  while (seconds(t0, Steady::now()) < 30) {
    Pump(20);
    const QString text = down->Face()->accessibleDescription();
    // The pause is taken off: with 0.5 s of it, a 2 s count-down reaches zero about 2.5 s after
    // t0. If zero is never seen, the -1 fails the check below.
    if (text == QStringLiteral("00:00:00") && zeroAt < 0) zeroAt = seconds(t0, Steady::now()) - paused;
    last = text;
    // Goes on past zero until the stopwatch has run 3 s in all, so `last` also shows that the face
    // stays at 00:00:00.
    if (zeroAt >= 0 && seconds(resumedWatch, Steady::now()) + ran >= 3) break;
  }
  EXPECT_NEAR(zeroAt, 2, 0.3) << "a 2 s count-down reaches 00:00:00 at 2 s of run time";
  EXPECT_EQ(last, QStringLiteral("00:00:00"));
  watch->buttonStartClick();
  const double total = ran + seconds(resumedWatch, Steady::now());
  // Lets the face show the final time before it is read.
  Pump(100);
  const double shown = StopwatchSeconds(watch->Face()->accessibleDescription());
  EXPECT_NEAR(shown, total, 0.1) << "after a run, a pause and a run";
  std::printf("count-down at 00:00:00 after %.3f s of run time; stopwatch shows %.2f s after %.3f s\n", zeroAt,
              shown, total);
  watch->close();
  down->close();
}

}  // namespace
}  // namespace trv::desktop
