// Global hot keys through key grabs on a real X server, pressed with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestServers.h"
#include "XKeyGrab.h"

namespace trv::platform {
namespace {

// Each test gets a new fixture, so grabs and the Caps Lock state of one test cannot reach the
// next. A key press goes from xdotool, itself a separate X client, through the private server to
// grab_, and Collect reads it back as an id.
class XKeyGrabTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(320, 240)) << "Xvfb did not start";
    ASSERT_TRUE(grab_.Open(xvfb_.Display().c_str()));
  }
  void Press(const std::string& keys) {
    auto r = test::RunCommand({"xdotool", "key", keys}, 10, {{"DISPLAY", xvfb_.Display()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Every hot key pressed within a bounded wait.
  std::vector<int> Collect(size_t want) {
    std::vector<int> all;
    // At most 100 rounds of 20 ms, about two seconds, so a lost key gives a short list and not a
    // hang. The last batch is added whole, so the result can hold more than want.
    for (int i = 0; i < 100 && all.size() < want; ++i) {
      auto got = grab_.TakePressed();
      all.insert(all.end(), got.begin(), got.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return all;
  }

  // Declared before grab_ and so destroyed after it: the server still runs while grab_ is torn
  // down.
  test::XvfbServer xvfb_;
  XKeyGrab grab_;
  static constexpr uint16_t kMods = XKeyGrab::Control | XKeyGrab::Alt | XKeyGrab::Shift;
};

TEST_F(XKeyGrabTest, GrabbedCombinationsReportTheirIds) {
  const int up = grab_.Grab("F11", kMods);
  const int down = grab_.Grab("F12", kMods);
  ASSERT_GT(up, 0);
  ASSERT_GT(down, 0);
  ASSERT_NE(up, down);
  Press("ctrl+alt+shift+F12");
  Press("F11");  // without the modifiers: not ours
  Press("ctrl+alt+shift+F11");
  // The ids come in the order of the presses, not of the grabs.
  EXPECT_EQ(Collect(2), (std::vector<int>{down, up}));
}

TEST_F(XKeyGrabTest, CapsLockDoesNotHideTheKey) {
  const int id = grab_.Grab("F11", kMods);
  ASSERT_GT(id, 0);
  // X matches a grab's modifiers exactly and counts Caps Lock as one, so a grab for kMods alone
  // would miss this press.
  Press("Caps_Lock");
  Press("ctrl+alt+shift+F11");
  Press("Caps_Lock");
  EXPECT_EQ(Collect(1), std::vector<int>{id});
}

TEST_F(XKeyGrabTest, RefusesUnknownNamesAndTakenKeys) {
  EXPECT_EQ(grab_.Grab("NoSuchKey", kMods), 0);
  EXPECT_EQ(grab_.Grab("", kMods), 0);
  ASSERT_GT(grab_.Grab("F11", kMods), 0);
  // A second connection counts as another client, which is what makes the server refuse the same
  // combination.
  XKeyGrab other;
  ASSERT_TRUE(other.Open(xvfb_.Display().c_str()));
  EXPECT_EQ(other.Grab("F11", kMods), 0) << "another client holds Ctrl+Alt+Shift+F11";
  grab_.UngrabAll();
  EXPECT_GT(other.Grab("F11", kMods), 0) << "free again after UngrabAll";
}

TEST(XKeyNameTest, Keysyms) {
  // Function keys count up from F1: F11 is 0xffbe + 10 = 0xffc8, and F35, the last accepted, is
  // 0xffbe + 34 = 0xffe0. Zero means an unknown name.
  const struct {
    const char* name;
    uint32_t keysym;
  } cases[] = {{"F1", 0xffbe}, {"F11", 0xffc8}, {"F12", 0xffc9}, {"f12", 0xffc9}, {"F35", 0xffe0},
               {"F36", 0},      {"F0", 0},       {"Fx", 0},       {"a", 'a'},       {"A", 'a'},
               {"7", '7'},      {"Pause", 0xff13}, {"Page_Down", 0xff56}, {"", 0}, {"ab", 0}};
  for (const auto& c : cases) EXPECT_EQ(XKeyGrab::KeysymFromName(c.name), c.keysym) << c.name;
}

TEST(XKeyGrabNoServerTest, OpenFailsCleanly) {
  XKeyGrab grab;
  EXPECT_FALSE(grab.Open(":4099"));
  EXPECT_EQ(grab.Fd(), -1);
  EXPECT_EQ(grab.Grab("F11", XKeyGrab::Control), 0);
  EXPECT_TRUE(grab.TakePressed().empty());
}

}  // namespace
}  // namespace trv::platform
