#pragma once
// TRTMPScreenStream: one screen recording. A thread grabs a fixed-size rectangle of the X screen,
// draws the mouse pointer into it and hands each picture to the media encoder at the frame rate;
// the stream also owns the recording's microphone capture and the encoder, which writes the FLV
// file (and publishes live when a live address is given).
//
// Typical use from the user-interface thread:
//
//   TScreenStreamParams p = ScreenStreamParamsFromSettings(x, y, w, h, fileName);
//   auto stream = std::make_unique<TRTMPScreenStream>(p);
//   stream->SetEventHandler([](const TStreamEvent& e) { /* post to the UI thread */ });
//   if (!stream->Start()) show("创建视频失败(" + stream->ErrorText() + ")。");
//   ... stream->Pause(); stream->Resume(); stream->Move(nx, ny); stream->ElapsedMs(); ...
//   stream->Stop();   // or destroy it: the file is finished either way
//
// Every method is meant for one controlling thread (the user-interface thread); none blocks for
// long except Stop(), which waits for the threads to finish (normally well under a second).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "u_LiveHooks.h"

namespace trv {

// Notice shown when the chosen microphone cannot be opened; the recording goes on without sound.
inline constexpr const char* kMicrophoneFailedText = "麦克风连接失败！";
// Notice shown when the microphone is lost while recording (the reason follows it); the
// recording goes on with silence.
inline constexpr const char* kMicrophoneLostText = "麦克风已断开，录课继续，此后声音为静音。";

struct TScreenStreamParams {
  // Logical rectangle of the screen to record. Both sides are lowered to multiples of 4
  // (1001 x 603 records 1000 x 600). Parts outside the screen record black.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int frameRate = 20;        // pictures per second (ScreenFPS); 0 or less is refused by Start()
  int keyFrameSeconds = 12;  // longest distance between key frames, seconds (KeyFrameInterval)
  // Microphone (CaptureDirectSoundGUID): a PulseAudio source name; the all-zero GUID text
  // "{00000000-0000-0000-0000-000000000000}" means the default source; empty means no sound.
  std::string microphone;
  std::string highQualityAudio = "1";  // "1": 44100 Hz sound, otherwise 11025 Hz
  std::string liveAddress;             // rtmp://host[:port]/app/stream, empty: file only
  std::string fileName;                // full path of the FLV file (replaced if it exists)
  bool saveToFile = true;
  // Screen resolution in dots per inch, used for the display scale (dpi / 96: 96 -> 1.0,
  // 144 -> 1.5, 110 -> 1.1458). 0 reads it from the X server (Xft.dpi, else 96).
  int dpi = 0;
  // Logical to physical pixels as the toolkit scales the screen (its device pixel ratio); when
  // above 0 it is used instead of dpi.
  double scale = 0;
  // The rectangle to grab in physical pixels of the X screen, when the caller knows exactly what
  // it shows (the recording frame's hole). Used when sourceWidth and sourceHeight are above 0;
  // on a scaled screen it is grabbed whole and shrunk to the pictures' logical size.
  int sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
  std::string display;  // X display name; empty uses $DISPLAY
};

// Parameters for the rectangle and file name, with the frame rate, key-frame interval,
// microphone and sound quality read from the settings (ScreenFPS 1..60, default 20;
// KeyFrameInterval 1..60 seconds, default 12; a value that is not a number gives the default,
// one outside the range is clamped to it).
TScreenStreamParams ScreenStreamParamsFromSettings(int x, int y, int width, int height,
                                                   const std::string& fileName);

// Where a logical rectangle is grabbed and how big its pictures are.
struct TScreenGeometry {
  int X = 0, Y = 0;                       // source top-left (physical pixels when Scaled)
  int SourceWidth = 0, SourceHeight = 0;  // multiples of 4
  int Width = 0, Height = 0;              // recorded picture size, multiples of 4
  double ScaleFactor = 1.0;
  bool Scaled = false;
};
TScreenGeometry ComputeScreenGeometry(int x, int y, int width, int height, double scaleFactor);
// The geometry for a known physical source rectangle: on a scaled screen the whole rectangle is
// grabbed (not lowered to multiples of 4: the shrinking takes any size); unscaled, only its
// top-left is taken and the picture size is grabbed 1:1.
void UsePhysicalSource(TScreenGeometry& g, int x, int y, int width, int height);

enum class TStreamState {
  Created,   // constructed, not started (or Start() failed: see ErrorText())
  Running,   // recording
  Paused,    // paused: pictures and sound are not written, the file's time line has no gap
  Failed,    // the recording ended by itself (for example the disk is full): see ErrorText()
  Finished,  // Stop() has finished the file
};

struct TStreamEvent {
  enum Kind {
    MicrophoneFailed,  // message = kMicrophoneFailedText; recording continues without sound
    MicrophoneLost,    // message = kMicrophoneLostText + why; recording continues with silence
    RecordingFailed,   // message says why; nothing more is written, call Stop()
    LiveFailed,        // message says why; the live address is not reached, the file records on
  };
  Kind kind;
  std::string message;
};

class TRTMPScreenStream {
 public:
  explicit TRTMPScreenStream(const TScreenStreamParams& params);
  // Finishes the recording like Stop().
  ~TRTMPScreenStream();
  TRTMPScreenStream(const TRTMPScreenStream&) = delete;
  TRTMPScreenStream& operator=(const TRTMPScreenStream&) = delete;

  // Called on whichever thread notices the event (inside Start() for the microphone, on a
  // worker thread for a write error): hand the event over to the user-interface thread (for
  // example with a queued call) and return quickly; do not call back into the stream from it.
  // Set it before Start(). The texts are also kept in NoticeText() and ErrorText().
  void SetEventHandler(std::function<void(const TStreamEvent&)> handler);

  // Opens the file, starts the encoder, the microphone and the capture. False when the
  // recording cannot start (invalid frame rate, empty rectangle, no X display, file not
  // creatable); ErrorText() then says why. A microphone that cannot open is not a failure:
  // NoticeText() is kMicrophoneFailedText and the recording's sound track is silent. A
  // microphone lost later sends a MicrophoneLost event and the sound goes on as silence.
  bool Start();
  void Pause();
  // Continues a paused recording; the pause leaves no gap in the file and the first picture
  // after it is a key frame.
  void Resume();
  // The frame was dragged: new logical top-left. The size never changes during a recording.
  void Move(int x, int y);
  // The same with the new top-left of the grabbed rectangle in physical pixels, as the caller
  // knows it exactly.
  void Move(int x, int y, int physicalX, int physicalY);
  // Stops capturing, delivers the sound still pending, finishes and closes the file (its
  // duration and size are written into its header). Safe to call more than once.
  void Stop();

  // Recorded milliseconds (pauses excluded); 0 before Start().
  int64_t ElapsedMs() const;
  TStreamState State() const;
  std::string ErrorText() const;
  std::string NoticeText() const;
  // Size of the recorded pictures (the rectangle lowered to multiples of 4).
  int Width() const;
  int Height() const;
  const std::string& FileName() const;

  // Counters for diagnostics and benchmarks.
  struct Stats {
    int64_t pictures = 0;       // pictures grabbed
    double grabMs = 0;          // total time in screen grabs (pointer included)
    double convertMs = 0;       // total time converting grabs to the bottom-up BGR pictures
    double encoderConvertMs = 0;  // total time converting pictures to the H.264 input format
    int64_t ticks = 0;          // encoder timer ticks
    int64_t encoded = 0;        // pictures encoded
    double encodeMs = 0;        // total time in the H.264 wrapper (its conversion included)
    int64_t audioBlocks = 0;    // PCM blocks from the microphone encoded
    int64_t silentBlocks = 0;   // silent blocks in place of a missing or lost microphone
    int64_t droppedTicks = 0;   // ticks left without a picture: the encoder fell behind
    int64_t encodeErrors = 0;   // pictures the H.264 encoder failed to encode
    TLiveState::THookTimes liveAudioHook;  // time the audio thread spent in the live hook
  };
  Stats GetStats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace trv
