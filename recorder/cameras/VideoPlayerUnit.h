#pragma once
// The video player: a Qt-free playback core on FFmpeg (one reader thread into a bounded packet
// queue, one video thread that decodes, converts with libswscale and presents on the sound
// clock) with sound through the audio-output class, and TVideoPlayerForm, the small player
// window a teacher puts onto a section.
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioOutput.h"

class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace trv::cameras {

// FFmpeg's value for "no time stamp".
inline constexpr int64_t kNoTime = INT64_MIN;

// "01:02:05.405", "01:05.405", "05.405" for microseconds (rounded to the millisecond), "N/A" for
// kNoTime. Negative values are shown as 0.
std::string FormatMediaTime(int64_t us);
// Where the bar's thumb goes for position p of a file of the given duration on a bar whose
// maximum is barMax; clamped to 0..barMax, 0 when there is nothing to divide by.
int BarPositionFor(int64_t p, int64_t duration, int barMax);
// The time a bar position stands for; clamped to 0..duration, kNoTime when the bar or the
// duration is empty (nothing to seek to).
int64_t SeekTargetFor(int position, int barMax, int64_t duration);

struct PictureRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Empty() const { return right <= left || bottom <= top; }
};
// Brightens one 8-bit plane inside r (clamped to the plane): every byte x becomes
// min(255, x + 50).
void BrightenPlane(uint8_t* data, int linesize, int width, int height, PictureRect r);

// Levels 0..1 (-60..0 dB of full scale) of `bands` frequency bands spaced evenly on a log scale from 50 Hz to 16 kHz, for
// the load graph of the sound.
std::vector<double> SpectrumBands(const std::vector<int16_t>& samples, int rate, int bands);

// Playback of one file. Open() starts the threads paused; Close() (or the destructor)
// interrupts blocking reads and joins them.
class TMediaPlayer {
 public:
  TMediaPlayer();
  ~TMediaPlayer();
  TMediaPlayer(const TMediaPlayer&) = delete;
  TMediaPlayer& operator=(const TMediaPlayer&) = delete;

  bool Open(const std::string& file);
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& Error() const { return error_; }
  // Microseconds, kNoTime when the file has no length.
  int64_t Duration() const { return duration_; }
  bool HasVideo() const { return videoStream_ >= 0; }
  bool HasSound() const { return audio_.IsOpen(); }
  int VideoWidth() const { return width_; }
  int VideoHeight() const { return height_; }

  void Play();
  void Pause();
  void TogglePause();
  bool Paused() const { return paused_.load(); }
  // Played to the end of the file.
  bool AtEnd() const;
  void Seek(int64_t us);
  // 0..128; mute keeps the volume.
  void SetVolume(int volume);
  void SetMute(bool mute);
  // The clock pictures follow: the sound heard now, or the wall clock for files without sound
  // and once the sound is lost.
  int64_t PositionUs() const;
  // There was no sound server to play to, or it went away while playing: the file plays on
  // without sound until it is opened again.
  bool SoundLost() const { return soundLost_.load(); }
  // The rectangle brightened in every following picture, in picture coordinates.
  void SetHighlight(PictureRect r);
  // Counts pictures presented; a new value means a new picture.
  uint64_t PictureSerial() const { return pictureSerial_.load(); }
  // The time of the picture shown now (kNoTime before the first).
  int64_t PicturePositionUs() const { return pictureUs_.load(); }
  // Pictures left out while playing because they were due before the sound reached them: the
  // ones decoded too late to show and the ones the decoder skipped to catch up.
  uint64_t DroppedPictures() const { return droppedPictures_.load(); }
  // Decoding threads for the next Open (0: one per core and one more).
  void SetDecoderThreads(int threads) { decoderThreads_ = std::max(0, threads); }
  // Shortcuts while catching up to a seek's target (on by default); off, every picture on the
  // way is decoded exactly.
  void SetFastSeek(bool fast) { fastSeek_ = fast; }
  // The last mono samples heard, for the pictures of the sound.
  std::vector<int16_t> RecentSound(size_t count) const { return audio_.RecentSamples(count); }
  // A copy of the picture shown now (RGB32), null when none yet.
  QImage Picture() const;
  // Called on the decoding thread after each new picture; set before Open.
  void SetPictureCallback(std::function<void()> callback) { onPicture_ = std::move(callback); }

 private:
  struct Media;
  struct Packet;
  // Both start from the generation Open saw.
  void ReadLoop(std::stop_token stop, uint64_t gen);
  void VideoLoop(std::stop_token stop, uint64_t gen);
  void UpdateAudioVolume();
  bool SoundIsClock() const;
  // Moves the clock from the sound to the wall clock, once.
  void LoseSound() const;
  bool WaitUntilDue(int64_t pts, uint64_t gen, std::stop_token& stop);

  std::unique_ptr<Media> media_;
  platform::AudioOutput audio_;
  std::string error_;
  bool open_ = false;
  int64_t duration_ = kNoTime;
  int videoStream_ = -1;
  int width_ = 0, height_ = 0;

  std::atomic<bool> stopping_{false};  // read by the interrupt callback
  std::atomic<uint64_t> generation_{0};
  std::atomic<int64_t> seekTarget_{kNoTime};

  std::mutex queueLock_;  // guards queue_, readerDone_, decodedUs_ and decodedFlushGen_
  std::condition_variable_any queueChanged_;
  std::deque<Packet> queue_;
  bool readerDone_ = false;
  // The last picture out of the decoder and the seek the decoder last flushed for.
  int64_t decodedUs_ = kNoTime;
  uint64_t decodedFlushGen_ = 0;

  // Guards the wall clock, which the clock reading itself takes over when the sound is lost.
  mutable std::mutex clockLock_;
  std::condition_variable_any clockChanged_;
  std::atomic<bool> paused_{true};
  mutable std::atomic<bool> soundLost_{false};
  mutable int64_t wallPos_ = 0;
  mutable std::chrono::steady_clock::time_point wallStart_;

  std::atomic<int> volume_{128};
  std::atomic<bool> mute_{false};

  std::mutex highlightLock_;
  PictureRect highlight_;

  mutable std::mutex pictureLock_;
  QImage picture_;
  std::atomic<uint64_t> pictureSerial_{0};
  std::atomic<int64_t> pictureUs_{kNoTime};
  std::atomic<uint64_t> droppedPictures_{0};
  int decoderThreads_ = 0;
  std::atomic<bool> fastSeek_{true};
  std::function<void()> onPicture_;

  std::jthread reader_;
  std::jthread video_;
};

// The position bar: a click jumps to the point clicked.
class TPositionBar : public QSlider {
 public:
  explicit TPositionBar(QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

class TVideoPanel;

class TVideoPlayerForm : public QWidget {
  Q_OBJECT
 public:
  // With a parent the window lives inside it (a section's scroll box); without one it is a tool
  // window of its own.
  explicit TVideoPlayerForm(QWidget* parent = nullptr);
  ~TVideoPlayerForm() override;

  // The file dialog's filter, in the toolkit's form.
  static QString FileFilter();
  // Asks for a file with the dialog; empty when none was chosen.
  static QString ChooseFile(QWidget* parent);

  bool OpenFile(const QString& file);
  const QString& FileName() const { return file_; }
  TMediaPlayer& Player() { return player_; }
  QLabel* TimeLabel() const { return lbTime_; }
  TPositionBar* PositionBar() const { return tbPosition_; }
  QSlider* VolumeBar() const { return tbVolume_; }
  QToolButton* PlayButton() const { return btPlay_; }
  QToolButton* PauseButton() const { return btPause_; }
  QWidget* VideoPanel() const;
  QLabel* MessageLabel() const { return lbMessage_; }
  // 1 video, 2 sound waves, 3 load graph.
  int ShowMode() const { return showMode_; }
  // What the panel shows: files without pictures show their sound.
  int EffectiveShowMode() const;
  void SetShowMode(int mode);
  // 0 original size, -1 fit, otherwise width / height.
  void SetAspect(double aspect);
  double Aspect() const { return aspect_; }
  // Repaints of the video panel so far.
  uint64_t Repaints() const;

  void Play();
  void TogglePause();
  void SetHighlightFromPanel(QPoint start, QPoint end);

 signals:
  void Closed();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class TVideoPanel;
  void Tick();
  void WarnSoundLost();
  // Takes a new picture from the player (with the icon drawn on) and repaints; false when none.
  bool TakePicture();
  void ShowDuration();
  void ShowPosition(int64_t p);
  void BarMoved(int value);
  void ShowMenu(QPoint global);
  QRect PictureTarget() const;

  TMediaPlayer player_;
  QString file_;
  int64_t duration_ = kNoTime;
  bool updating_ = false;
  int showMode_ = 1;
  double aspect_ = -1;
  uint64_t shownSerial_ = 0;
  QImage shown_;
  QPoint highlightStart_{-1, -1}, highlightEnd_{-1, -1};
  QPoint dragOrigin_;
  bool movingWindow_ = false;

  TVideoPanel* panel_ = nullptr;
  QWidget* cover_ = nullptr;
  QToolButton* btCover_ = nullptr;
  QLabel* lbMessage_ = nullptr;
  QWidget* titleStrip_ = nullptr;
  QLabel* lbTitle_ = nullptr;
  QWidget* controlStrip_ = nullptr;
  TPositionBar* tbPosition_ = nullptr;
  QToolButton* btPlay_ = nullptr;
  QToolButton* btPause_ = nullptr;
  QLabel* lbTime_ = nullptr;
  QToolButton* btSpeaker_ = nullptr;
  QSlider* tbVolume_ = nullptr;
  QTimer* timer_ = nullptr;
  bool muted_ = false;
  bool soundWarned_ = false;
};

}  // namespace trv::cameras
