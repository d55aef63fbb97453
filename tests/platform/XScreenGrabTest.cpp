#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "TestServers.h"
#include "XScreenGrab.h"

namespace trv::platform {
namespace {

constexpr int kX = 20, kY = 30, kW = 400, kH = 300;

// Grabs that fetch only the changed rows must leave the same picture as a full grab, whatever
// happened on screen: drawing, windows appearing, moving and going away, and the pointer drawn
// into the previous picture.
class ChangedRowsGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(640, 480));
    c_ = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    ASSERT_TRUE(changed_.Open(xvfb_.Display()) && changed_.Reserve(kW, kH)) << changed_.Error();
    ASSERT_TRUE(reference_.Open(xvfb_.Display()) && reference_.Reserve(kW, kH)) << reference_.Error();
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }

  xcb_window_t Window(xcb_window_t parent, int x, int y, int w, int h, uint32_t colour) {
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {colour, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, win);
    return win;
  }
  void Fill(xcb_window_t win, int x, int y, int w, int h, uint32_t colour) {
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, win, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(c_, win, gc, 1, &r);
    xcb_free_gc(c_, gc);
  }
  // Returns once the server has carried out everything sent so far.
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Grabs both ways and compares; returns how many rows the changed-rows grab fetched.
  int GrabAndCompare(const char* step) {
    Sync();
    std::vector<XScreenGrab::RowBand> rows;
    uint8_t* a = changed_.GrabChanged(kX, kY, kW, kH, false, rows);
    EXPECT_NE(a, nullptr) << step;
    if (!a) return 0;
    std::vector<uint8_t> picture(a, a + static_cast<size_t>(kW) * kH * 4);
    uint8_t* b = reference_.Grab(kX, kY, kW, kH);
    EXPECT_NE(b, nullptr) << step;
    if (!b) return 0;
    for (int y = 0; y < kH; ++y) {
      if (std::memcmp(picture.data() + y * kW * 4, b + y * kW * 4, kW * 4) != 0) {
        ADD_FAILURE() << step << ": row " << y << " differs from a full grab";
        break;
      }
    }
    int fetched = 0;
    for (const auto& r : rows) {
      EXPECT_LE(0, r.first) << step;
      EXPECT_LT(r.first, r.end) << step;
      EXPECT_LE(r.end, kH) << step;
      fetched += r.end - r.first;
    }
    last_ = a;
    return fetched;
  }

  test::XvfbServer xvfb_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  XScreenGrab changed_, reference_;
  uint8_t* last_ = nullptr;
};

TEST_F(ChangedRowsGrab, MatchesAFullGrabThroughScreenChanges) {
  const xcb_window_t page = Window(screen_->root, 0, 0, 640, 480, 0xF0F0F0);
  EXPECT_EQ(GrabAndCompare("first grab"), kH) << "the first grab takes the whole area";
  EXPECT_EQ(GrabAndCompare("nothing changed"), 0);

  Fill(page, 100, 100, 30, 8, 0x2040C0);
  const int stroke = GrabAndCompare("a stroke");
  EXPECT_GT(stroke, 0);
  EXPECT_LT(stroke, kH / 4) << "only the rows around the stroke are fetched";

  Fill(page, 0, 0, 640, 20, 0xFF0000);  // above the area: nothing to fetch
  EXPECT_EQ(GrabAndCompare("outside the area"), 0);

  const xcb_window_t dialog = Window(screen_->root, 200, 150, 120, 90, 0x00A000);
  GrabAndCompare("a window appears");
  const xcb_window_t inner = Window(dialog, 10, 10, 40, 30, 0x000000);
  Fill(inner, 5, 5, 10, 10, 0xFFFFFF);
  GrabAndCompare("drawing in a window inside a window");
  const uint32_t to[] = {60, 260};
  xcb_configure_window(c_, dialog, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
  GrabAndCompare("the window moves");
  xcb_unmap_window(c_, dialog);
  GrabAndCompare("the window goes away");

  // The pointer drawn into one picture is gone from the next, though the screen did not change.
  xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, kX + 150, kY + 120);
  Sync();
  GrabAndCompare("pointer moved in");
  const auto pointer = changed_.DrawPointer(last_, kW, kH, kX, kY);
  ASSERT_LT(pointer.first, pointer.end) << "the pointer lies in the area";
  EXPECT_GE(GrabAndCompare("after the pointer was drawn"), pointer.end - pointer.first);

  // A moved area is taken whole.
  std::vector<XScreenGrab::RowBand> rows;
  ASSERT_NE(changed_.GrabChanged(kX + 4, kY, kW, kH, false, rows), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].end - rows[0].first, kH);
}

}  // namespace
}  // namespace trv::platform
