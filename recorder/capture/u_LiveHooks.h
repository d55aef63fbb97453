#pragma once
// The encoder's four live hooks: start, video message, audio message, disconnect. When the
// encoder settings carry a live address, the encoded pictures and AAC frames of a recording are
// also published to an RTMP server. With an empty address nothing touches the network.
//
// The video and audio hooks only queue a copy of the frame: a sender thread does the network
// work, so a slow or silent server never holds up the encoder or the audio capture. When the
// queue is full, frames are dropped and counted (video then resumes at the next key frame).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trv {

struct TLiveMediaInfo {
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  int audioSampleRate = 44100;
  int audioChannels = 1;
  std::vector<uint8_t> audioSpecificConfig;  // the AAC decoder configuration (2 bytes for AAC-LC)
};

// Where live publishing stands.
enum class TLivePhase {
  Off,         // no address, or disconnected
  Connecting,  // the background connection is being made; the hooks drop what they are given
  Live,        // connected and published: frames go out
  Failed,      // the connection could not be made, or was lost; the recording goes on without it
};

// One per TMediaEncoder, living as long as it.
class TLiveState {
 public:
  TLiveState();
  ~TLiveState();
  TLiveState(const TLiveState&) = delete;
  TLiveState& operator=(const TLiveState&) = delete;

  // Start hook: connect, publish, send the metadata, and only then return. True when connected
  // and published; an empty address gives false and opens nothing. For a recording whose live
  // stream is all there is.
  bool LiveStart(const std::string& address, const TLiveMediaInfo& info);
  // Start hook for a recording that also writes a file: returns at once (true when an address
  // was given) and connects on the live state's own thread, which then sends. The stream joins
  // the recording as a late joiner: audio and video sequence headers first, pictures from a key
  // frame on (LiveTakeKeyFrameRequest asks the encoder for one). A failure goes to the event
  // handler; LiveDisconnect gives up a connect under way without waiting for its time-outs.
  // A connection lost later is made again in the background, after pauses growing from 1 s to
  // 5 s, and joins again the same way; the handler hears once that it was lost and once that it
  // is back.
  bool LiveStartInBackground(const std::string& address, const TLiveMediaInfo& info);
  // Receives a sentence for the user, on the live state's thread, when a background connect
  // fails or a live connection is lost. Not called after LiveDisconnect began. Set before starting.
  void SetEventHandler(std::function<void(const std::string& message)> handler);
  TLivePhase LivePhase() const;
  // True once after the live stream joined: the next picture should be a key frame.
  bool LiveTakeKeyFrameRequest();
  // Video hook, on the encoder thread: one encoded picture as an Annex B stream (start codes),
  // with the recording's time stamp of that picture in milliseconds.
  void LiveVideo(const uint8_t* data, size_t size, bool keyFrame, uint32_t timeMs);
  // Audio hook, on the audio thread: one raw AAC frame (no ADTS header) and its time stamp.
  void LiveAudio(const uint8_t* data, size_t size, uint32_t timeMs);
  // Disconnect hook, at the encoder's stop before the file closes. Waits at most about a second
  // for queued frames to go out.
  void LiveDisconnect();

  bool LiveConnected() const;
  // Frames dropped because the network did not keep up, since the last start.
  uint64_t LiveDropped() const;
  // How long the audio hook held up the audio thread, over the calls since the last start that
  // had a frame to queue: the 99th percentile and the largest, in microseconds (to 10 us).
  struct THookTimes {
    uint64_t calls = 0;
    double p99Us = 0;
    double maxUs = 0;
  };
  THookTimes LiveAudioHookTimes() const;
  // The server's last status code ("NetStream.Publish.BadName", ...) for telling the user why
  // live publishing did not start; empty when it never answered.
  std::string LiveLastStatus() const;
  // The live clock's origin: added to every recording time stamp before it goes on the wire.
  // Lets tests start a stream near the wrap of the 24-bit time stamp field.
  void SetLiveClockOrigin(uint32_t ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trv
