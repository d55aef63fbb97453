#pragma once
// The whiteboard as a lesson file sees it: CaptureLesson copies every section (pictures are
// shared with the canvas until it draws again, so taking a copy costs the window next to
// nothing) and ApplyLesson puts a lesson read from a file on the whiteboard in place of the one
// there.
//
// A section showing a running slide show keeps its canvas only: the show itself is another
// program's window and cannot be kept in a file.
#include "LessonFile.h"

namespace trv::wb {

class TWhiteboard;

TLesson CaptureLesson(const TWhiteboard& board);
// Replaces every section of the board with the lesson's; the lesson's current section is shown.
void ApplyLesson(TWhiteboard& board, TLesson&& lesson);

}  // namespace trv::wb
