#pragma once
// How much larger than its logical size the screen draws everything, from its dots per inch.
namespace trv::platform {

// dots per inch / 96, as the toolkit scales a desktop whose Xft.dpi is set (110 dpi -> 1.1458);
// 0 or less (unknown) -> 1. Where a window exists, its device pixel ratio is the better answer:
// it also follows the toolkit's own scale settings.
double DpiScaleFactor(int dotsPerInch);

}  // namespace trv::platform
