#pragma once
// The scale factor tools apply to screen pixels, from the screen's dots per inch.
namespace trv::shell {

// 96 -> 1, 120 -> 1.25, 144 -> 1.5, 168 -> 1.75, 192 -> 2, 216 -> 2.25, 240 -> 2.5, above
// 240 -> 2.7; any other value -> 1.
double DpiScaleFor(int dotsPerInch);

}  // namespace trv::shell
