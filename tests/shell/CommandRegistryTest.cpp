// The command table against the real main window with its real wiring (TmainForm +
// TLessonWiring): every command the window shows (toolbars, flyouts, menus, tablet hot keys) has
// exactly one handler, every command with a handler is shown somewhere, and no two commands share
// an action name. A command whose owner forgets to register it would otherwise stay disabled
// without a word.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <map>
#include <set>
#include <string>

#include "CommandId.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "HotKeyTable.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "command_registry_test");

void AddMenu(const QMenu* menu, std::map<QAction*, std::string>& shown, const std::string& where) {
  for (QAction* a : menu->actions()) {
    if (a->menu()) AddMenu(a->menu(), shown, where + "/" + a->text().toStdString());
    else if (!a->isSeparator()) shown.emplace(a, where);
  }
}

class CommandRegistry : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
  }
  void TearDown() override { form_.reset(); }

  // Every action the window shows, with where it shows it.
  std::map<QAction*, std::string> ShownActions() const {
    std::map<QAction*, std::string> shown;
    for (QToolButton* b : form_->findChildren<QToolButton*>())
      if (b->defaultAction()) shown.emplace(b->defaultAction(), "button " + b->objectName().toStdString());
    for (const QMenu* m : form_->findChildren<QMenu*>()) AddMenu(m, shown, "menu " + m->objectName().toStdString());
    for (std::string_view name : HotKeyNamesWithCommands()) {
      if (const auto command = HotKeyCommandFor(name).command)
        if (QAction* a = form_->Action(*command)) shown.emplace(a, "hot key " + std::string(name));
    }
    return shown;
  }

  std::unique_ptr<TmainForm> form_;
  TLessonWiring* wiring_ = nullptr;  // owned by the window
};

TEST_F(CommandRegistry, EveryShownCommandHasExactlyOneHandler) {
  for (const auto& [action, where] : ShownActions()) {
    const TCommandId id = CommandByName(action->objectName().toStdString());
    if (id == kNoCommand) {
      // Only a few menu entries live outside the table ("屏幕录制"); no window command does.
      EXPECT_FALSE(action->objectName().startsWith(QLatin1String("act")))
          << action->objectName().toStdString() << " (" << where << ") is missing from the command table";
      continue;
    }
    EXPECT_EQ(form_->Registrations(id), 1) << Command(id).name << " (" << where << ")";
  }
}

TEST_F(CommandRegistry, EveryCommandIsShownSomewhere) {
  const std::map<QAction*, std::string> shown = ShownActions();
  for (const TCommandRow& row : CommandTable())
    EXPECT_TRUE(shown.count(form_->Action(row.id)))
        << row.name << (form_->Registrations(row.id) ? " has a handler but" : "") << " is shown nowhere";
}

TEST_F(CommandRegistry, EveryCommandHasItsOwnActionAndName) {
  std::set<std::string> names;
  std::set<QAction*> actions;
  for (const TCommandRow& row : CommandTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " names two commands";
    QAction* a = form_->Action(row.id);
    ASSERT_NE(a, nullptr) << row.name;
    EXPECT_TRUE(actions.insert(a).second) << row.name;
    EXPECT_EQ(a->objectName().toStdString(), row.name);
    EXPECT_EQ(form_->Action(QString::fromUtf8(row.name)), a) << row.name;
  }
  EXPECT_EQ(form_->Action(QStringLiteral("actNoSuchCommand")), nullptr);
}

// The whiteboard offers each window command once; its other entries (the section menu, the
// polygon list) name none.
TEST_F(CommandRegistry, WhiteboardCommandsNameEachWindowCommandOnce) {
  std::set<TCommandId> ids;
  for (const wb::TWhiteboardCommand& c : wiring_->Board().Commands())
    if (c.id != kNoCommand) {
      EXPECT_TRUE(ids.insert(c.id).second) << c.name << ": " << Command(c.id).name;
    }
}

// The polygon list of the shapes flyout has no window commands: its items carry their corners.
TEST_F(CommandRegistry, PolygonListItemAddsItsRegularPolygon) {
  ASSERT_TRUE(test::PumpUntil([&] { return wiring_->Board().CurrentSection() != nullptr; }));
  form_->UpdateCommands();
  form_->Action(QStringLiteral("actShapesPanel"))->trigger();
  form_->Action(QStringLiteral("actPolygon"))->trigger();
  QListWidget* list = form_->PolygonVertexList();
  ASSERT_TRUE(test::PumpUntil([&] { return list->isVisible(); }));
  QListWidgetItem* five = list->item(2);
  ASSERT_EQ(five->text(), QStringLiteral("5 边形"));
  const QPoint at = list->visualItemRect(five).center();
  test::SendMouse(list->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
  test::SendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
  const auto& objects = wiring_->Board().CurrentSection()->ObjectLayer->Objects();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back()->Kind, wb::KindRegularPolygon);
  EXPECT_EQ(objects.back()->Style, 5);
  EXPECT_FALSE(list->isVisible());
}

}  // namespace
}  // namespace trv::shell
