// The recording frame on a real X server: see-through and click-through inside, its layout
// commands, blinking, handles and the region menus.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

#include "RecordingControlUnit.h"
#include "RecordingFrameGeometry.h"
#include "RecordingGuiSupport.h"
#include "RecordingHostWindow.h"
#include "SettingsUnit.h"
#include "WindowsRectSelectedUnit.h"
#include "WindowsRectUnit.h"
#include "XDisplayModes.h"
#include "XWindowTree.h"

namespace trv::test {
namespace {

class RecordingFrameTest : public RecordingHostTest {
 protected:
  // The host window needs the base setup first. A fatal failure inside ShowHost would only leave
  // that function, so the macro passes it on and ends the setup here.
  void SetUp() override {
    RecordingGuiTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(ShowHost(100, 80, 900, 650));
  }

  // The control hands out the frame, and the tests only borrow it. It remains usable after the
  // frame has been closed, as the last test reads its geometry then.
  TWindowsRectForm* Frame() const { return host_->Control()->Frame(); }

  // Arms through the main window's record button, as a teacher would.
  void Arm() {
    ASSERT_TRUE(ClickWidget(host_->ButtonBeginClassRoom()));
    // The click alone does not prove that recording is armed, so the state is awaited before the
    // tests read the frame's geometry and texts.
    ASSERT_TRUE(WaitFor([&] { return host_->Control()->CurrentState() == TRecordingControl::State::Armed; }));
    Pump(200);
  }

  // The limits leave room for shades that are not pure red. White also has a red part of 255, so
  // the green and blue limits are what tell the stroke from the page.
  static bool IsRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90; }

};

TEST_F(RecordingFrameTest, ArmingFramesThePageAndItsInsideIsSeeThroughAndClickThrough) {
  Arm();
  TWindowsRectForm* frame = Frame();
  // The page is a child widget, so its corner is mapped to screen coordinates, the ones in which
  // the top-level frame reports its geometry.
  const QRect page(host_->Page()->mapToGlobal(QPoint(0, 0)), host_->Page()->size());
  EXPECT_EQ(frame->geometry(), QRect(page.x() - 12, page.y() - 12, page.width() + 20, page.height() + 20));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(frame->Blinking()) << "the start button blinks after arming";
  EXPECT_EQ(frame->LabelInfo->text(), ReadyText(frame->size()));
  EXPECT_EQ(frame->LabelCanvasInfo->text(), SizeText(frame->size()));

  // A stroke drawn inside the frame lands on the page below it and shows through the frame.
  const QPoint from = page.topLeft() + QPoint(60, 60), to = page.topLeft() + QPoint(200, 120);
  // Strokes are compared with this starting count: one more after the drag inside the frame, and
  // still only one more after the press on the corner bar.
  const int before = host_->Page()->Strokes();
  ASSERT_TRUE(Drag(from, to));
  EXPECT_EQ(host_->Page()->Strokes(), before + 1) << "the press inside the frame must reach the page";
  const QImage screen = GrabScreen();
  // The drag runs from offset 60,60 to 200,120, so the middle at 130,90 must lie on the line. The
  // white pixel checked below is at offset 400,40, well clear of the stroke.
  const QPoint mid = (from + to) / 2;
  EXPECT_TRUE(IsRed(screen.pixel(mid))) << "the stroke must be visible through the frame";
  EXPECT_EQ(screen.pixel(page.topLeft() + QPoint(400, 40)), qRgb(255, 255, 255)) << "the page shows, not the frame";

  // The corner bars are the frame's own: a press there does not reach the page.
  ASSERT_TRUE(Click(frame->geometry().topLeft() + QPoint(frame->width() - 40, frame->height() - 5)));
  EXPECT_EQ(host_->Page()->Strokes(), before + 1);

  ASSERT_TRUE(WaitFor([&] { return !frame->Blinking(); }, 4000)) << "the blinking stops after eight ticks";
  EXPECT_TRUE(frame->isVisible());
}

TEST_F(RecordingFrameTest, LayoutCommandsShowAndHideTheTools) {
  Arm();
  TWindowsRectForm* frame = Frame();
  // The order of the commands matters. INIT comes once after CLEAR and once after NEW, and it must
  // keep whatever visibility the command before it left.
  struct Case {
    const char* command;
    bool toolsVisible;
  } cases[] = {{"CLEAR", false}, {"INIT", false}, {"NEW", true}, {"INIT", true}};
  for (const Case& c : cases) {
    frame->LayoutCommand(QString::fromLatin1(c.command));
    Pump(100);
    for (const char* name : {"pTop", "pLeft", "pBottom", "pRight", "WindowsRectFormTools", "LabelCanvasInfo",
                             "ImageDrag"}) {
      // The parts are looked up by object name, so renaming one makes this lookup return null. The
      // check that follows stops the test before the pointer is used.
      auto* w = frame->findChild<QWidget*>(QLatin1String(name));
      ASSERT_NE(w, nullptr) << name;
      EXPECT_EQ(w->isVisible(), c.toolsVisible) << c.command << " " << name;
    }
    auto* bar = frame->findChild<QWidget*>(QStringLiteral("RzSeparatorRightBottom"));
    EXPECT_TRUE(bar->isVisible()) << c.command << ": the corner bars always stay";
    // Only what is visible belongs to the window's shape.
    const QPoint toolsCentre = frame->rect().center();
    // The tools sit at the centre of the frame. Once they are hidden, the centre must drop out of
    // the window's mask too, or presses there would still hit the frame instead of what lies
    // below.
    EXPECT_EQ(frame->mask().contains(toolsCentre), c.toolsVisible) << c.command;
  }
}

TEST_F(RecordingFrameTest, HandlesAndGripResizeTheFrame) {
  Arm();
  TWindowsRectForm* frame = Frame();
  // Waiting for the blinking to end keeps its timer ticks out of the drags that follow.
  ASSERT_TRUE(WaitFor([&] { return !frame->Blinking(); }, 4000));
  // The centre is worked out anew for every case, because each drag moves or resizes the frame and
  // its handles with it.
  const auto handleCentre = [&](const char* name) {
    auto* w = frame->findChild<QWidget*>(QLatin1String(name));
    return w->mapToGlobal(w->rect().center());
  };
  // Margins count growth outwards, so the signs differ by side. Moving pLeft by +50 shrinks the
  // frame and is written as -50, while moving pRight by -40 shrinks it as -40. The cases build on
  // each other: after all four the frame is 90 narrower and 50 lower than at the start.
  struct Case {
    const char* handle;
    QPoint move;
    QMargins change;  // left, top, right, bottom growth
  } cases[] = {
      {"pRight", QPoint(-40, 0), QMargins(0, 0, -40, 0)},
      {"pBottom", QPoint(0, -30), QMargins(0, 0, 0, -30)},
      {"pLeft", QPoint(50, 0), QMargins(-50, 0, 0, 0)},
      {"pTop", QPoint(0, 20), QMargins(0, -20, 0, 0)},
  };
  for (const Case& c : cases) {
    const QRect before = frame->geometry();
    const QPoint from = handleCentre(c.handle);
    ASSERT_TRUE(Drag(from, from + c.move, 4));
    ASSERT_TRUE(WaitFor([&] { return frame->geometry() != before; }, 2000)) << c.handle;
    EXPECT_EQ(frame->geometry(), before.marginsAdded(c.change)) << c.handle;
    EXPECT_EQ(frame->LabelCanvasInfo->text(), SizeText(frame->size())) << c.handle;
  }
  // The grip sets the size to the pointer's place in the frame.
  const QPoint grip = frame->ImageDrag->mapToGlobal(frame->ImageDrag->rect().center());
  // The target is given relative to the frame's top-left corner, which stays put during the drag,
  // so the offset 420,330 is also the expected size.
  const QPoint target = frame->geometry().topLeft() + QPoint(420, 330);
  ASSERT_TRUE(Drag(grip, target, 4));
  ASSERT_TRUE(WaitFor([&] { return frame->size() == QSize(420, 330); }, 2000)) << frame->width() << "x" << frame->height();
}

TEST_F(RecordingFrameTest, RegionMenuFullScreenAndDisplayModes) {
  // The mode is added before the frame's menus are opened, because the test later picks 1024 x 768
  // from the list of other regions.
  ASSERT_TRUE(AddDisplayMode(1024, 768));
  const auto modes = platform::PrimaryDisplayModes();
  ASSERT_NE(std::find(modes.begin(), modes.end(), platform::DisplayMode{1024, 768}), modes.end());
  // The comparison looks at width alone, so modes of equal width may stand in any order.
  ASSERT_TRUE(std::is_sorted(modes.begin(), modes.end(), [](auto& a, auto& b) { return a.width < b.width; }));

  Arm();
  TWindowsRectForm* frame = Frame();
  ASSERT_TRUE(WaitFor([&] { return !frame->Blinking(); }, 4000));

  const auto openOptions = [&] {
    EXPECT_TRUE(ClickWidget(frame->SpeedButton1));
    EXPECT_TRUE(WaitFor([&] { return frame->pmOption->isVisible(); }));
  };
  // Items are found by their text, not their position. Their geometry is relative to the menu and
  // must be mapped to the screen for a real click. The lambda returns a value, so a fatal
  // assertion cannot be used in it; a missing item is recorded as a failure and reported to the
  // caller as false.
  const auto clickItem = [&](QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return Click(menu->mapToGlobal(menu->actionGeometry(a).center()));
    }
    ADD_FAILURE() << "no item " << text.toStdString();
    return false;
  };

  openOptions();
  ASSERT_TRUE(clickItem(frame->pmOption, QStringLiteral("全屏")));
  // The whole screen can be recorded only if the frame's border lies beyond the screen edges.
  ASSERT_TRUE(WaitFor([&] { return frame->RecordedRect() == QRect(0, 0, kScreenWidth, kScreenHeight); }))
      << "全屏 records the whole screen";

  openOptions();
  ASSERT_TRUE(clickItem(frame->pmOption, QStringLiteral("其它区域")));
  // The submenu must be showing before its items have a place on the screen that can be clicked.
  ASSERT_TRUE(WaitFor([&] { return frame->ItemOtherRegions->isVisible(); }));
  QStringList items;
  for (QAction* a : frame->ItemOtherRegions->actions()) items << a->text();
  EXPECT_TRUE(items.contains(QStringLiteral("1024 x 768"))) << items.join(',').toStdString();
  EXPECT_TRUE(items.contains(QStringLiteral("%1 x %2").arg(kScreenWidth).arg(kScreenHeight)));
  ASSERT_TRUE(clickItem(frame->ItemOtherRegions, QStringLiteral("1024 x 768")));
  ASSERT_TRUE(WaitFor([&] { return frame->RecordedRect() == QRect(0, 0, 1004, 748); }))
      << "1024 x 768 records 1004 x 748 at the top-left";
}

TEST_F(RecordingFrameTest, PickerOffersWindowsAndTakesADraggedRectangle) {
  // The window tree knows the host window where it is.
  bool found = false;
  // Right and bottom are edges just past the window, so width and height are plain differences.
  // QRect's own right() would be one less.
  for (const platform::TopLevelWindow& w : platform::TopLevelWindows()) {
    if (w.window == host_->winId()) {
      found = true;
      EXPECT_TRUE(w.viewable);
      EXPECT_EQ(QRect(w.left, w.top, w.right - w.left, w.bottom - w.top), host_->geometry());
    }
  }
  EXPECT_TRUE(found);

  Arm();
  TWindowsRectForm* frame = Frame();
  ASSERT_TRUE(WaitFor([&] { return !frame->Blinking(); }, 4000));
  // The picker runs modally; drive it from inside its own event loop.
  bool drove = false;
  // The timer is declared after the flag its callback changes, so it is destroyed first and cannot
  // fire with a dangling reference.
  QTimer poll;
  poll.setInterval(200);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TWindowsRectSelectedForm* picker = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<TWindowsRectSelectedForm*>(w); p && p->isVisible()) picker = p;
    }
    // Ticks before the picker appears do nothing, and the flag makes sure that it is driven only
    // once.
    if (!picker || drove) return;
    drove = true;
    // The timer is stopped before Pump, which runs events and could otherwise enter this callback
    // again in the middle of the drag.
    poll.stop();
    Pump(300);
    // From 300,200 to 700,500 the difference is 400 x 300, which is the recorded area expected at
    // the end.
    Drag(QPoint(300, 200), QPoint(700, 500));
    // The OK button is awaited because it shows only once a selection has been made.
    WaitFor([&] { return picker->ButtonOk->isVisible(); }, 2000);
    ClickWidget(picker->ButtonOk);
  });
  // Polling must start before the menu item is clicked, since the picker's own event loop then
  // holds control until it is closed.
  poll.start();
  ASSERT_TRUE(ClickWidget(frame->SpeedButton1));
  ASSERT_TRUE(WaitFor([&] { return frame->pmOption->isVisible(); }));
  // The item is taken by position, and its text is checked before the click so that a reordered
  // menu fails here and not later in the picker.
  QAction* custom = frame->pmOption->actions().at(1);
  ASSERT_EQ(custom->text(), QStringLiteral("自定义区域"));
  ASSERT_TRUE(Click(frame->pmOption->mapToGlobal(frame->pmOption->actionGeometry(custom).center())));
  // All three conditions are needed: the picker was really driven, the frame is back on screen,
  // and it surrounds the dragged area.
  ASSERT_TRUE(WaitFor([&] { return drove && frame->isVisible() && frame->RecordedRect() == QRect(300, 200, 400, 300); },
                      8000))
      << "recorded " << frame->RecordedRect().x() << "," << frame->RecordedRect().y() << " "
      << frame->RecordedRect().width() << "x" << frame->RecordedRect().height();
}

// The camera counts as missing only when its index is -1 and its width is 0 together. Index 0 with
// width 0 gives no camera warning, nor does index -1 with width 640. When both devices are
// missing, the texts are joined by a comma into a single notice.
TEST_F(RecordingFrameTest, DeviceWarningsNameWhatIsMissing) {
  struct Case {
    const char* microphone;
    const char* cameraIndex;
    const char* cameraWidth;
    const char* notice;  // empty: none
  } cases[] = {
      {"", "-1", "0", "麦克风无效,摄像头无效"},
      {"", "0", "0", "麦克风无效"},
      {"lesson.monitor", "-1", "0", "摄像头无效"},
      {"lesson.monitor", "-1", "640", ""},
      {"lesson.monitor", "0", "640", ""},
  };
  for (const Case& c : cases) {
    // Every case writes all three settings, so none of them depends on what the case before it
    // left behind.
    WriteSetting(keys::CaptureDirectSoundGUID, c.microphone);
    WriteSetting(keys::CaptureVideoIndex, c.cameraIndex);
    WriteSetting(keys::CaptureVideoWidth, c.cameraWidth);
    // Notices pile up over the cases, so the count is compared with its value just before the
    // command.
    const int before = host_->Notices().size();
    host_->Control()->StatusCommand(QStringLiteral("DEVICE"));
    if (*c.notice) {
      ASSERT_EQ(host_->Notices().size(), before + 1) << c.notice;
      EXPECT_EQ(host_->Notices().last(), QString::fromUtf8(c.notice));
    } else {
      EXPECT_EQ(host_->Notices().size(), before) << c.microphone << " " << c.cameraIndex << " " << c.cameraWidth;
    }
  }
}

TEST_F(RecordingFrameTest, ScreenRecordingItemMinimisesAndTheCloseButtonRestores) {
  ASSERT_TRUE(ClickWidget(host_->ButtonRecordScreen()));
  QMenu* menu = host_->ButtonRecordScreen()->menu();
  // The button only opens its menu, and the item can be clicked once that menu is on screen.
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  ASSERT_TRUE(Click(menu->mapToGlobal(menu->actionGeometry(host_->ItemRecordScreen()).center())));
  ASSERT_TRUE(WaitFor([&] { return host_->Control()->CurrentState() == TRecordingControl::State::Armed; }));
  EXPECT_TRUE(host_->ItemRecordScreen()->isChecked());
  EXPECT_TRUE(host_->isMinimized()) << "the application makes way for the screen";
  EXPECT_TRUE(Frame()->isVisible());

  ASSERT_TRUE(WaitFor([&] { return !Frame()->Blinking(); }, 4000));
  ASSERT_TRUE(ClickWidget(Frame()->ButtonRecordClose));
  ASSERT_TRUE(WaitFor([&] { return host_->Control()->CurrentState() == TRecordingControl::State::Idle; }));
  EXPECT_FALSE(host_->ItemRecordScreen()->isChecked());
  EXPECT_FALSE(host_->isMinimized()) << "closing the frame brings the application back";
  // Closing shrinks the frame to its 1 x 1 idle place, the same geometry that FitFrameToPage
  // refits to the page.
  EXPECT_EQ(Frame()->geometry(), QRect(1, 1, 1, 1));
}

}  // namespace
}  // namespace trv::test
