#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <vector>

#include "TestServers.h"
#include "XWindowPut.h"
#include "XcbReply.h"

namespace trv::platform {
namespace {

class WindowPut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(640, 480));
    c_ = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }
  xcb_pixmap_t Pixmap(uint8_t depth, int w, int h) {
    const xcb_pixmap_t p = xcb_generate_id(c_);
    xcb_create_pixmap(c_, depth, p, root_, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    return p;
  }
  // The drawable's pixels (4 bytes each), read back from the server.
  std::vector<uint32_t> Read(xcb_drawable_t d, int w, int h) {
    XcbReply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, 0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
        nullptr));
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    if (img && xcb_get_image_data_length(img.get()) >= static_cast<int>(out.size() * 4))
      std::memcpy(out.data(), xcb_get_image_data(img.get()), out.size() * 4);
    return out;
  }

  test::XvfbServer xvfb_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// A piece cut out of a larger picture (its rows further apart than its width) lands where it
// is sent; so does a picture larger than one request may carry, sent in several.
TEST_F(WindowPut, PiecesAndPicturesLargerThanOneRequestArriveWhole) {
  XWindowPut put(c_);
  const struct {
    int w, h;         // the piece
    int stride;       // pixels a row in the source picture
    int atX, atY;     // where it goes
    int pixmapW, pixmapH;
  } cases[] = {
      {30, 20, 100, 5, 7, 64, 40},  // a piece of a 100-pixel-wide picture
      // More bytes than the largest request (BIG-REQUESTS: 16 MiB): sent in parts by rows.
      {2200, 2000, 2200, 0, 0, 2200, 2000},
  };
  for (const auto& c : cases) {
    const size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4;
    if (static_cast<size_t>(c.w) * c.h * 4 > 1000000) {
      ASSERT_GT(static_cast<size_t>(c.w) * c.h * 4, maxBytes) << "the large case no longer needs parts";
    }
    const xcb_pixmap_t target = Pixmap(24, c.pixmapW, c.pixmapH);
    ASSERT_TRUE(put.CanDrawInto(target));
    std::vector<uint32_t> source(static_cast<size_t>(c.stride) * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.stride; ++x) source[static_cast<size_t>(y) * c.stride + x] = (y * 7919u + x * 31u) & 0xFFFFFF;
    ASSERT_TRUE(put.Put(target, reinterpret_cast<const uint8_t*>(source.data()), c.stride * 4, c.w, c.h, c.atX, c.atY));
    put.Flush();
    const std::vector<uint32_t> shown = Read(target, c.pixmapW, c.pixmapH);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint32_t want = source[static_cast<size_t>(y) * c.stride + x];
        const uint32_t got = shown[static_cast<size_t>(y + c.atY) * c.pixmapW + x + c.atX] & 0xFFFFFF;
        if (got != want && wrong++ < 3) ADD_FAILURE() << c.w << "x" << c.h << ": pixel " << x << "," << y << " is " << got;
      }
    }
    EXPECT_EQ(wrong, 0);
    xcb_free_pixmap(c_, target);
  }
}

TEST_F(WindowPut, RefusesDrawablesOfAnotherDepth) {
  XWindowPut put(c_);
  const xcb_pixmap_t mask = Pixmap(1, 8, 8);
  EXPECT_FALSE(put.CanDrawInto(mask));
  const uint32_t pixels[4] = {};
  EXPECT_FALSE(put.Put(mask, reinterpret_cast<const uint8_t*>(pixels), 8, 2, 2, 0, 0));
  EXPECT_FALSE(put.CanDrawInto(0));
  EXPECT_TRUE(put.CanDrawInto(Pixmap(24, 8, 8)));
}

}  // namespace
}  // namespace trv::platform
