// The lesson window as the program assembles it at start: the main window with its real wiring,
// shown, once its start-up is over. For the test programs that link the shell.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DisplayEnvironment.h"
#include "LessonWiring.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::test {

// Builds the window and its wiring (owned by the window), runs beforeShow (to listen to what the
// window says from its first showing on), shows it and waits for the start-up tick about a second
// later: it makes the recording frame, raises the window, closes the splash and takes the pen.
// A test's first command must come after it: on a busy machine the tick could otherwise come
// between two steps of the test and undo a tool or mode the test had chosen.
inline ::testing::AssertionResult OpenLessonWindow(std::unique_ptr<shell::TmainForm>& form,
                                                   shell::TLessonWiring*& wiring,
                                                   const std::function<void()>& beforeShow = {}) {
  form = std::make_unique<shell::TmainForm>();
  wiring = new shell::TLessonWiring(*form);
  if (beforeShow) beforeShow();
  form->show();
  if (!PumpUntil([&] { return form->StartUpDone(); }, 60000))
    return ::testing::AssertionFailure() << "the lesson window's start-up did not finish";
  if (wiring->Board().SectionCount() != 3 || !wiring->Board().CurrentSection())
    return ::testing::AssertionFailure() << "the lesson window has " << wiring->Board().SectionCount()
                                         << " sections, not the 3 of a new lesson";
  return ::testing::AssertionSuccess();
}

}  // namespace trv::test
