// The main window on a real X server: its commands and controls, start-up, keys, notices,
// moving and sizing, the tablet hot keys and the helpers it offers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "DisplayEnvironment.h"
#include "HotKeyConfigUnit.h"
#include "HotKeyTable.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

// One X server and one QApplication per test program.
test::DisplayEnvironment* g_env = test::AddDisplayEnvironment(1024, 600, "mainform_test");

using test::PumpUntil;

using test::SendMouse;

// googletest builds a new fixture object for each test, so every test starts with a freshly
// constructed main window that has not been shown yet. Tests that need sections or a laid-out
// window call ShowAndSettle first.
class MainFormTest : public testing::Test {
 protected:
  void SetUp() override { form_ = std::make_unique<TmainForm>(); }
  // The sections are not there right after show(), so this pumps events until the window is
  // visible and its three sections exist.
  void ShowAndSettle() {
    form_->show();
    ASSERT_TRUE(PumpUntil([&] { return form_->isVisible() && form_->Sections().SectionCount() == 3; }));
  }
  std::unique_ptr<TmainForm> form_;
};

TEST_F(MainFormTest, EveryControlCarriesItsNameAndUnbuiltCommandsAreDisabled) {
  const QList<QToolButton*> buttons = form_->findChildren<QToolButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  for (QToolButton* b : buttons) EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
  // The names are compared exactly, including the inner space in "暂 停" or "选 择", so a change of
  // spacing in a caption fails here too.
  for (const char* name : {"笔", "清屏", "开始录课", "暂 停", "选 择", "线 条", "资源库", "小节管理", "关闭",
                           "最小化", "红色", "图像粘贴", "上步"}) {
    bool found = false;
    for (QToolButton* b : buttons) found |= b->accessibleName() == QString::fromUtf8(name);
    EXPECT_TRUE(found) << name;
  }
  // These actions exist but nobody has called SetCommand for them in this test, and a command
  // without a handler has to stay disabled.
  for (const char* name : {"actsbLine", "actBeginClassRoom", "actPauseResume", "actOptions", "actInsertPointView",
                           "actUndo", "ItemSetting", "actPPTNext"}) {
    QAction* a = form_->Action(QLatin1String(name));
    ASSERT_NE(a, nullptr) << name;
    EXPECT_FALSE(a->isEnabled()) << name << " has no handler yet";
  }
  for (const char* name : {"actClose", "actExit", "actMenu", "actLinesPanel", "actPlay", "actRecordOptions"})
    EXPECT_TRUE(form_->Action(QLatin1String(name))->isEnabled()) << name;
  EXPECT_EQ(form_->Action(QStringLiteral("actBeginClassRoom"))->text(), QStringLiteral("开始录课"));
  // An unknown name gives a null pointer, which is why the loop above asserts on the pointer
  // before using it.
  EXPECT_EQ(form_->Action(QStringLiteral("actNoSuchCommand")), nullptr);
}

// SetCommand takes the handler and a condition that tells whether the command is allowed. The test
// reaches the same handler by two routes, the button actOptions and the menu item ItemSetting, so
// one click and one trigger give runs == 2.
TEST_F(MainFormTest, SetCommandEnablesAndRunsACommandAndItsMenuItem) {
  int runs = 0;
  bool allowed = true;
  form_->SetCommand(trv::TCommandId::Options, [&] { ++runs; }, [&] { return allowed; });
  form_->UpdateCommands();
  QAction* item = form_->Action(QStringLiteral("ItemSetting"));
  ASSERT_TRUE(item->isEnabled()) << "the menu item follows its command";
  form_->Button(QStringLiteral("actOptions"))->click();
  item->trigger();
  EXPECT_EQ(runs, 2);
  // The condition captures this variable by reference, and UpdateCommands is what carries the new
  // answer over to the menu item.
  allowed = false;
  form_->UpdateCommands();
  EXPECT_FALSE(item->isEnabled());
  // Triggering a disabled action must not reach the handler, so the count stays at 2.
  item->trigger();
  EXPECT_EQ(runs, 2);
}

TEST_F(MainFormTest, FirstShowingMakesThreeSectionsInTheCanvasColour) {
  // The setting is a decimal number with blue in the high byte: 64 * 65536 + 128 * 256 = 4227072.
  // SetUp built its window before this was written, so the test needs a new one.
  WriteSetting(keys::CanvasBGColor, "4227072");  // 0x00408000: green 128, blue 64
  // The reset has to come first. Assigning make_unique directly would construct the second window
  // while the first still existed, and both would want the hot keys.
  form_.reset();  // the hot keys belong to one window at a time
  form_ = std::make_unique<TmainForm>();
  EXPECT_EQ(form_->CurrentSection(), nullptr) << "no section before the first showing";
  ShowAndSettle();
  QListWidget* list = form_->PagesList();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("第 1 节"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("第 3 节"));
  EXPECT_EQ(list->currentRow(), 0);
  ASSERT_NE(form_->CurrentSection(), nullptr);
  EXPECT_TRUE(form_->CurrentSection()->isVisible());
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("MirevoV" TRV_VERSION_TEXT));
  EXPECT_EQ(form_->geometry(), form_->screen()->availableGeometry());

  // Red 0, green 128 and blue 64 are the bytes of the setting above, so this also catches red and
  // blue being swapped. Painting may take a few rounds of events, hence the wait.
  ASSERT_TRUE(PumpUntil([&] { return form_->DockPanel()->grab().toImage().pixelColor(50, 50) == QColor(0, 128, 64); }))
      << "the dock shows the canvas colour";
  // A second showing makes no new sections.
  form_->hide();
  form_->show();
  // Gives work queued by the second showing a chance to run, since sections added late would
  // otherwise escape the count.
  QCoreApplication::processEvents();
  EXPECT_EQ(list->count(), 3);
}

// sendEvent delivers the event before it returns, so the released list can be read straight
// afterwards without pumping. Both halves of the key stroke go to the line edit, as a real Esc
// would.
TEST_F(MainFormTest, KeysTypedIntoADialogNeverReachTheWhiteboard) {
  ShowAndSettle();
  std::vector<int> released;
  QObject::connect(form_.get(), &TmainForm::SectionKeyReleased, [&](int k) { released.push_back(k); });

  QDialog dialog(form_.get());
  auto* edit = new QLineEdit(&dialog);
  (new QVBoxLayout(&dialog))->addWidget(edit);
  dialog.show();
  edit->setFocus();
  QKeyEvent escPress(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent escRelease(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(edit, &escPress);
  QCoreApplication::sendEvent(edit, &escRelease);
  EXPECT_TRUE(released.empty()) << "Esc in a dialog acted on the whiteboard";
  dialog.close();

  // After the dialog closes, focus may sit on a child of the main window, in another window or
  // nowhere. The window itself is the fallback, so the release always has a receiver inside it.
  QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == form_.get()
                        ? QApplication::focusWidget()
                        : form_.get();
  QKeyEvent enterRelease(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enterRelease);
  // Qt hands an unaccepted key event on from child to parent, so one release can pass several
  // widgets. Comparing the whole list catches a key reported twice.
  EXPECT_EQ(released, std::vector<int>{Qt::Key_Return}) << "one release, acted on once";
}

// The press alone runs the command; no release is sent.
TEST_F(MainFormTest, DeleteKeyRunsTheDeleteCommand) {
  ShowAndSettle();
  int deletes = 0;
  form_->SetCommand(trv::TCommandId::DeleteObject, [&] { ++deletes; }, [] { return true; });
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &del);
  EXPECT_EQ(deletes, 1);
}

TEST_F(MainFormTest, FifthNoticeClosesTheEarlierOnes) {
  ShowAndSettle();
  for (int i = 1; i <= 4; ++i) form_->ShowSystemMessage(QStringLiteral("消息 %1").arg(i));
  // Four notices must be open together first, which shows that the later count of 1 is a drop
  // caused by the fifth and not notices replacing one another.
  ASSERT_TRUE(PumpUntil([&] { return form_->OpenNotificationCount() == 4; }));
  form_->ShowSystemMessage(QStringLiteral("消息 5"));
  ASSERT_TRUE(PumpUntil([&] { return form_->OpenNotificationCount() == 1; }));
  // Counts the real top-level windows as well, so the window's own counter is not the only
  // witness.
  int visible = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("TSystemMessageForm") && w->isVisible()) ++visible;
  EXPECT_EQ(visible, 1);
}

TEST_F(MainFormTest, FlyoutOpensBelowItsButtonAndToggles) {
  ShowAndSettle();
  QWidget* lines = form_->Flyout(QStringLiteral("LinesPanel"));
  QToolButton* opener = form_->Button(QStringLiteral("actLinesPanel"));
  ASSERT_TRUE(lines && opener);
  opener->click();
  ASSERT_TRUE(lines->isVisible());
  EXPECT_EQ(lines->x(), 0);
  // The point (0, height) is the first row below the button. Mapped into the window, a button at y
  // 10 with height 40 would give 50. The panel starts at x 0 wherever its button stands.
  EXPECT_EQ(lines->y(), opener->mapTo(form_.get(), QPoint(0, opener->height())).y());
  opener->click();
  EXPECT_FALSE(lines->isVisible());
  // Opens the panel a third time so that its own close button can be tried.
  opener->click();
  for (QToolButton* b : lines->findChildren<QToolButton*>())
    if (b->accessibleName() == QStringLiteral("关闭线条")) b->click();
  EXPECT_FALSE(lines->isVisible());
}

TEST_F(MainFormTest, ToolbarDragMovesTheWindowOnlyWhileNotRecording) {
  ShowAndSettle();
  // The window fills the screen when first shown. At 900 by 500 on a 1024 by 600 screen it has
  // room to move by (30, 20).
  form_->setGeometry(0, 0, 900, 500);
  QCoreApplication::processEvents();
  QWidget* bar = form_->findChild<QWidget*>(QStringLiteral("ToolBarTop"));
  ASSERT_NE(bar, nullptr);
  const QPoint start(bar->width() / 2 + 40, 20);
  auto drag = [&](QPoint by) {
    SendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseMove, start + by, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseButtonRelease, start + by, Qt::NoButton);
    QCoreApplication::processEvents();
  };
  // The refused drag comes first, so the window is still at the origin and the second drag must
  // end exactly at its own offset.
  form_->SetRecordingActive(true);
  drag(QPoint(30, 20));
  EXPECT_EQ(form_->pos(), QPoint(0, 0)) << "moved while recording";
  form_->SetRecordingActive(false);
  drag(QPoint(30, 20));
  EXPECT_EQ(form_->pos(), QPoint(30, 20));
}

TEST_F(MainFormTest, BottomEdgeSizesTheWindow) {
  ShowAndSettle();
  form_->setGeometry(0, 0, 900, 500);
  QCoreApplication::processEvents();
  form_->SetRecordingActive(true);  // sizing stays possible while recording
  QWidget* bar = form_->findChild<QWidget*>(QStringLiteral("ToolBarBottom"));
  // Three pixels above the bottom edge, y 497 in a window 500 high. The bottom toolbar covers that
  // spot and receives the events, so the point is mapped into its coordinates.
  const QPoint inForm(300, form_->height() - 3);
  const QPoint start = bar->mapFrom(form_.get(), inForm);
  SendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton);
  SendMouse(bar, QEvent::MouseMove, start + QPoint(0, -40), Qt::LeftButton);
  SendMouse(bar, QEvent::MouseButtonRelease, start + QPoint(0, -40), Qt::NoButton);
  QCoreApplication::processEvents();
  // Dragging up by 40 takes the height from 500 to 460, while the top left corner and the width
  // stay.
  EXPECT_EQ(form_->geometry(), QRect(0, 0, 900, 460));
}

TEST_F(MainFormTest, TabletButtonRunsTheCommandOfItsSetting) {
  WriteSetting(keys::HotkeyUp, "撤销");
  WriteSetting(keys::HotkeyDown, "");
  form_.reset();  // the hot keys belong to one window at a time
  form_ = std::make_unique<TmainForm>();
  ASSERT_TRUE(form_->HotKeysRegistered());
  ShowAndSettle();
  int undos = 0, others = 0;
  form_->SetCommand(trv::TCommandId::Undo, [&] { ++undos; }, [] { return true; });
  form_->SetCommand(trv::TCommandId::Redo, [&] { ++others; }, [] { return true; });
  // xdotool is a separate process and needs the test server's display. Its keys arrive through the
  // X server, so the hot-key registration is exercised too, unlike in tests that call
  // RunTabletHotKey.
  const std::map<std::string, std::string> env{{"DISPLAY", g_env->xvfb.Display()}};
  ASSERT_EQ(test::RunCommand({"xdotool", "key", "ctrl+alt+shift+F12"}, 10, env).exitCode, 0);
  ASSERT_EQ(test::RunCommand({"xdotool", "key", "ctrl+alt+shift+F11"}, 10, env).exitCode, 0);
  ASSERT_TRUE(PumpUntil([&] { return undos == 1; })) << "the upper button did not undo";
  // The condition is never true, so this pumps for the full time and lets a late or repeated
  // command show up before the counts are checked.
  PumpUntil([] { return false; }, 700);
  EXPECT_EQ(undos, 1);
  EXPECT_EQ(others, 0) << "an empty setting does nothing";
}

// Every name the hot-key dialog offers, and every name with a command, reaches a command the
// main window has; only the empty name and "钢笔" do nothing.
TEST_F(MainFormTest, EveryTabletHotKeyReachesAnExistingCommand) {
  // The set merges names that occur in both lists.
  std::set<std::string_view> names(std::begin(kTabletCommands), std::end(kTabletCommands));
  for (std::string_view name : HotKeyNamesWithCommands()) names.insert(name);
  for (std::string_view name : names) {
    const std::optional<TCommandId> command = HotKeyCommandFor(name).command;
    if (name.empty() || name == "钢笔") {
      EXPECT_FALSE(command) << name;
      continue;
    }
    // Has to be an ASSERT, because the next check dereferences the optional.
    ASSERT_TRUE(command) << name << " has no command";
    EXPECT_NE(form_->Action(*command), nullptr) << name << " names a command the main window does not have";
  }
}

TEST_F(MainFormTest, DocumentStepsNeedTheDocumentBar) {
  WriteSetting(keys::HotkeyUp, "ppt下一步");
  form_.reset();  // the hot keys belong to one window at a time
  form_ = std::make_unique<TmainForm>();
  ShowAndSettle();
  int steps = 0;
  bool document = false;
  form_->hooks().documentShown = [&] { return document; };
  // The command's own condition is always true, so what changes between the two runs is the answer
  // of documentShown, followed by UpdateCommands.
  form_->SetCommand(trv::TCommandId::PPTNext, [&] { ++steps; }, [] { return true; });
  form_->RunTabletHotKey(0);
  EXPECT_EQ(steps, 0) << "no document shown";
  document = true;
  form_->UpdateCommands();
  form_->RunTabletHotKey(0);
  EXPECT_EQ(steps, 1);
}

TEST_F(MainFormTest, DroppedPicturesGoToTheCurrentSection) {
  ShowAndSettle();
  QStringList inserted;
  form_->hooks().insertPicture = [&](QWidget* section, const QString& f) {
    EXPECT_EQ(section, form_->CurrentSection());
    inserted << QFileInfo(f).fileName();
  };
  // The last suffix decides, whatever its case: a.JPG passes, while e.jpg.txt and the name without
  // a suffix are left out. The order of the drop is kept.
  form_->DropFiles({QStringLiteral("/tmp/a.JPG"), QStringLiteral("/tmp/b.PNG"), QStringLiteral("/tmp/c"),
                    QStringLiteral("/tmp/d.bmp"), QStringLiteral("/tmp/e.jpg.txt")});
  EXPECT_EQ(inserted, (QStringList{QStringLiteral("a.JPG"), QStringLiteral("b.PNG"), QStringLiteral("d.bmp")}));
}

TEST_F(MainFormTest, BrowserOpensOnlyWebAddresses) {
  for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "", "http://", "ftp://example.org/"})
    EXPECT_FALSE(TmainForm::OpenInBrowser(QString::fromUtf8(url))) << url;
}

TEST_F(MainFormTest, FoldersArePrivateToTheUser) {
  const QString temp = TmainForm::TempFolder();
  // With the trailing slash a file name can be appended directly.
  EXPECT_TRUE(temp.endsWith(QLatin1Char('/')));
  EXPECT_TRUE(temp.startsWith(QString::fromStdString(test::TestRoot() + "/tmp/")));
  EXPECT_TRUE(QFileInfo(temp).isDir());
  EXPECT_EQ(TmainForm::TempFolder(), temp) << "one folder per run";
}

}  // namespace
}  // namespace trv::shell
