#include <gtest/gtest.h>

#include "DisplayScale.h"

namespace trv::platform {
namespace {

TEST(DisplayScale, DpiTable) {
  const struct {
    int dpi;
    double scale;
  } cases[] = {{96, 1.0},  {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {216, 2.25},
               {240, 2.5}, {241, 2.7},  {400, 2.7}, {100, 1.0},  {0, 1.0},   {-5, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DpiScaleFactor(c.dpi), c.scale) << c.dpi << " dpi";
}

}  // namespace
}  // namespace trv::platform
