#pragma once
// Colours of the whiteboard. Settings and controls keep Windows colour values (0x00BBGGRR, a
// negative value names a system colour); canvas bitmaps hold ARGB pixels with alpha on top.
#include <cstdint>

namespace trv::wb {

using TColor32 = uint32_t;  // ARGB

// The ARGB form of a Windows colour value with alpha 255; a negative value is resolved as the
// system colour whose index is its low byte.
TColor32 OpaqueColor(int32_t winColor);
// The low 24 bits of c with alpha min(a, 255), or alpha 0 for a negative a.
TColor32 WithAlpha(TColor32 c, int a);
// Each of red, green and blue replaced by 255 minus the value (the value stays a Windows colour).
int32_t InverseWinColor(int32_t winColor);
// Windows colour value of an ARGB colour (alpha dropped).
int32_t ToWinColor(TColor32 argb);

}  // namespace trv::wb
