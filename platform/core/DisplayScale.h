#pragma once
// How much larger than its logical size the screen draws everything, from its dots per inch.
namespace trv::platform {

// 96 -> 1, 120 -> 1.25, 144 -> 1.5, 168 -> 1.75, 192 -> 2, 216 -> 2.25, 240 -> 2.5, above
// 240 -> 2.7; any other value -> 1.
double DpiScaleFactor(int dotsPerInch);

}  // namespace trv::platform
