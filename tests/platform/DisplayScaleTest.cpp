#include <gtest/gtest.h>

#include "DisplayScale.h"

namespace trv::platform {
namespace {

// The factor by which the toolkit scales: dots per inch over 96, also between the round values.
TEST(DisplayScale, DotsPerInchOver96) {
  const struct {
    int dpi;
    double scale;
  } cases[] = {{96, 1.0},        {120, 1.25},         {144, 1.5}, {192, 2.0}, {110, 110 / 96.0},
               {100, 100 / 96.0}, {288, 3.0},          {0, 1.0},   {-5, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(DpiScaleFactor(c.dpi), c.scale) << c.dpi << " dpi";
}

}  // namespace
}  // namespace trv::platform
