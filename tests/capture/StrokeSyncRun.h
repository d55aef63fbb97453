#pragma once
// A lesson recorded through the real main window, with its own buttons, while a pen stroke is
// drawn on the page at the instant a tone is heard from the microphone (the null sink's monitor),
// several times; then where each tone and each stroke begin in the file. Used by the test through
// the main window and by the benchmark that repeats it.
#include <xcb/xcb.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "AvSyncProbe.h"
#include "DrawUnit.h"
#include "LessonWiring.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"
#include "WindowsRectUnit.h"
#include "mainFormUnit.h"

namespace trv::test {

struct StrokeSyncRun {
  std::string error;  // why the run could not be measured; empty when it could
  std::string file;
  std::vector<double> soundOn, pictureOn, pictureBefore;  // file milliseconds, one per event
  std::vector<double> offsets;                             // sound - picture
  std::vector<double> inkMs;   // from the start of each stroke until the X server had drawn it
  std::vector<double> lateMs;  // from the instant the tone was heard until the stroke began
};

namespace strokesync {

// Processes events until done() holds or ms milliseconds pass; returns done().
template <typename F>
bool RunUntil(F done, int ms) {
  const double end = MonotonicMs() + ms;
  while (MonotonicMs() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

inline void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

// A mouse event at a point of w with the left button, as the mouse sends it.
inline void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace strokesync

// The settings a teacher has made before: this microphone, this frame rate, this folder.
inline void ChooseRecordingSettings(const std::string& microphone, int frameRate, const std::string& folder) {
  WriteSetting(keys::CaptureDirectSoundGUID, microphone);
  WriteSetting(keys::CaptureDirectSoundName, microphone);
  WriteSetting(keys::CaptureDirectSoundIndex, "1");
  WriteSetting(keys::CaptureVideoIndex, "-1");
  WriteSetting(keys::AutoShowCaptureVideo, "0");
  WriteSetting(keys::ScreenFPS, std::to_string(frameRate));
  WriteSetting(keys::SaveAsDirectory, folder);
}

// True once the main window is ready for drawing and recording.
inline bool MainWindowReady(shell::TLessonWiring& wiring) {
  wb::TWhiteboard& board = wiring.Board();
  return board.SectionCount() >= 3 && board.CurrentSection() && board.Tool.ToolMode == wb::ToolPen &&
         wiring.Recording().Frame();
}

// Waits (processing events) until the toolkit's requests so far have been carried out by the X
// server: the ink sent for a stroke is then on the screen.
inline void RoundTripToXServer() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Triggers a command of the window as its button would; false when it is missing or disabled.
inline bool TriggerCommand(shell::TmainForm& form, const char* name) {
  form.UpdateCommands();
  QAction* a = form.Action(QLatin1String(name));
  if (!a || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

// Starts a recording with the window's own buttons on a new blank page of the lesson ("下页" on
// the last page adds one; "开始录课" arms the frame around the page, the frame's own "开始录课"
// starts), and waits until the recording's clock has counted warmMs (the microphone needs a
// moment to reach its steady state). "" or why it could not.
inline std::string BeginRecordingOnANewPage(shell::TmainForm& form, shell::TLessonWiring& wiring, int warmMs = 2000) {
  using strokesync::RunUntil;
  TRecordingControl& recording = wiring.Recording();
  wb::TWhiteboard& board = wiring.Board();
  while (board.SelectedIndex() + 1 < board.SectionCount())
    if (!TriggerCommand(form, "actNextSection")) break;
  if (!TriggerCommand(form, "actNextSection") || !RunUntil([&] { return MainWindowReady(wiring); }, 10000))
    return "no new page";
  if (!TriggerCommand(form, "actBeginClassRoom") ||
      !RunUntil([&] { return recording.Frame() && recording.Frame()->isVisible(); }, 10000))
    return "the recording frame did not appear";
  recording.Frame()->ButtonBeginRecord->click();
  if (!recording.IsRecording()) return "the recording did not start";
  if (!RunUntil([&] { return recording.StatusBar()->Counter() >= warmMs; }, 30000))
    return "the recording's clock did not run";
  return {};
}

// "下课保存" ends the recording; "" or why it did not.
inline std::string EndRecording(shell::TmainForm& form, shell::TLessonWiring& wiring) {
  TriggerCommand(form, "actBeginClassRoom");
  if (!strokesync::RunUntil([&] { return !wiring.Recording().IsRecording(); }, 30000)) return "the recording did not stop";
  return {};
}

// Records `events` strokes, each drawn when a tone is heard, on a new page of the lesson.
inline StrokeSyncRun RecordStrokesWithTones(shell::TmainForm& form, shell::TLessonWiring& wiring, TonePlayer& player,
                                            int events) {
  using strokesync::Mouse;
  using strokesync::RunFor;
  using strokesync::RunUntil;
  StrokeSyncRun run;
  TRecordingControl& recording = wiring.Recording();
  if (run.error = BeginRecordingOnANewPage(form, wiring); !run.error.empty()) return run;
  wb::TDrawForm& page = *wiring.Board().CurrentSection();
  const QRect area = recording.Frame()->RecordedRect();

  QWidget* view = page.PaintBox;
  std::vector<QRect> strokes;  // in the recorded picture
  for (int k = 0; k < events; ++k) {
    const QPoint from(60, 60 + 45 * k), to(360, 60 + 45 * k);
    const double heardAt = player.BeginTone();
    while (MonotonicMs() < heardAt) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double t0 = MonotonicMs();
    run.lateMs.push_back(t0 - heardAt);
    Mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i) Mouse(view, QEvent::MouseMove, from + (to - from) * i / 8, Qt::LeftButton);
    RoundTripToXServer();
    run.inkMs.push_back(MonotonicMs() - t0);
    Mouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    const QPoint a = view->mapToGlobal(from) - area.topLeft(), b = view->mapToGlobal(to) - area.topLeft();
    strokes.push_back(QRect(a, b).normalized());
    // The tone lasts 300 ms; quiet follows, a little longer each time so that the events fall
    // on different places between two pictures.
    RunFor(300);
    player.EndTone();
    RunFor(700 + 37 * k);
  }
  if (run.error = EndRecording(form, wiring); !run.error.empty()) return run;
  run.file = recording.LastFileName().toStdString();
  if (const std::string errors = DecodeErrors(run.file); !errors.empty()) {
    run.error = "the file does not decode cleanly: " + errors;
    return run;
  }

  // Ink: the cells of a quarter-size picture along each stroke darken.
  const auto streams = ProbeStreams(run.file);
  if (streams.empty()) {
    run.error = "ffprobe finds no streams";
    return run;
  }
  const int w = std::stoi(streams[0].Get("width")) / 4, h = std::stoi(streams[0].Get("height")) / 4;
  const GreyVideo video = DecodeGrey(run.file, w, h);
  if (video.Frames() < 2) {
    run.error = "the pictures could not be decoded";
    return run;
  }
  // The page as it was before the first stroke (the recording had run for two seconds then).
  size_t before = 0;
  while (before + 1 < video.Frames() && video.timesMs[before] < 1000) ++before;
  for (const QRect& s : strokes) {
    const int x0 = s.left() / 4 + 2, x1 = s.right() / 4 - 2, y0 = (s.top() - 2) / 4, y1 = (s.top() + 5) / 4;
    const double blank = video.Mean(before, x0, y0, x1, y1), inked = video.Mean(video.Frames() - 1, x0, y0, x1, y1);
    if (inked > blank - 10) {
      run.error = "a stroke does not show in the recording (at " + std::to_string(s.left()) + "," +
                  std::to_string(s.top()) + " of the picture: grey " + std::to_string(blank) + " before, " +
                  std::to_string(inked) + " at the end)";
      return run;
    }
    for (size_t i = before + 1; i < video.Frames(); ++i) {
      if (video.Mean(i, x0, y0, x1, y1) <= (blank + inked) / 2) {
        run.pictureOn.push_back(video.timesMs[i]);
        run.pictureBefore.push_back(video.timesMs[i - 1]);
        break;
      }
    }
  }
  run.soundOn = ToneOnsetsMs(run.file);
  if (run.soundOn.size() != static_cast<size_t>(events) || run.pictureOn.size() != static_cast<size_t>(events)) {
    const auto list = [](const std::vector<double>& v) {
      std::string text;
      for (double t : v) text += " " + std::to_string(static_cast<int>(t));
      return text;
    };
    run.error = "found " + std::to_string(run.soundOn.size()) + " tones and " + std::to_string(run.pictureOn.size()) +
                " strokes of " + std::to_string(events) + " (tones at" + list(run.soundOn) + " ms, strokes at" +
                list(run.pictureOn) + " ms)";
    return run;
  }
  run.offsets = SyncOffsets(run.soundOn, run.pictureOn, run.lateMs);
  return run;
}

}  // namespace trv::test
