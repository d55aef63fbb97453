#pragma once
// The teaching-aid flyout ("教具") of the main window: one command per aid. Each adds the aid to
// the current section's object layer with the pen colour and hands the mouse to the object layer;
// the next press-drag-release on the canvas shapes it.
//
// Wiring in the main window, once at start-up (it also installs the aids' painters):
//
//   for (const TWhiteboardCommand& c : TeachingAidCommands())
//     SetCommand(c.id, [=] { c.execute(*board); }, [=] { return c.enabled(*board); });
#include <vector>

#include "WhiteboardUnit.h"

namespace trv::wb {

// "直尺", "锐角三角尺", "等腰三角尺", "量角器", "角度器", "圆规".
std::vector<TWhiteboardCommand> TeachingAidCommands();
void AddTeachingAid(TWhiteboard& board, uint8_t kind);

}  // namespace trv::wb
