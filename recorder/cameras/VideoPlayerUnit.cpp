#include "VideoPlayerUnit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PictureLoader.h"

namespace trv::cameras {

// ---------------------------------------------------------------- pure rules

std::string FormatMediaTime(int64_t us) {
  if (us == kNoTime) return "N/A";
  const int64_t t = std::max<int64_t>(0, us) + 5000;
  const int64_t s = t / 1000000;
  const int64_t ms = (t % 1000000) * 1000 / 1000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60), static_cast<long long>(ms));
  std::string text = buf;
  if (text.rfind("00:00:", 0) == 0) return text.substr(6);
  if (text.rfind("00:", 0) == 0) return text.substr(3);
  return text;
}

int BarPositionFor(int64_t p, int64_t duration, int barMax) {
  if (barMax <= 0 || duration <= 0 || duration == kNoTime || p == kNoTime) return 0;
  const int64_t clamped = std::clamp<int64_t>(p, 0, duration);
  return static_cast<int>(static_cast<__int128>(barMax) * clamped / duration);
}

int64_t SeekTargetFor(int position, int barMax, int64_t duration) {
  if (barMax <= 0 || duration <= 0 || duration == kNoTime) return kNoTime;
  const int pos = std::clamp(position, 0, barMax);
  return static_cast<int64_t>(static_cast<__int128>(duration) * pos / barMax);
}

void BrightenPlane(uint8_t* data, int linesize, int width, int height, PictureRect r) {
  r.left = std::clamp(r.left, 0, width);
  r.right = std::clamp(r.right, 0, width);
  r.top = std::clamp(r.top, 0, height);
  r.bottom = std::clamp(r.bottom, 0, height);
  if (r.Empty() || !data) return;
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = data + static_cast<ptrdiff_t>(y) * linesize;
    for (int x = r.left; x < r.right; ++x) row[x] = static_cast<uint8_t>(std::min(255, row[x] + 50));
  }
}

std::vector<double> SpectrumBands(const std::vector<int16_t>& samples, int rate, int bands) {
  std::vector<double> out(static_cast<size_t>(std::max(bands, 0)), 0.0);
  if (samples.empty() || rate <= 0 || bands <= 0) return out;
  const double n = static_cast<double>(samples.size());
  for (int b = 0; b < bands; ++b) {
    const double hz = 50.0 * std::pow(16000.0 / 50.0, bands > 1 ? double(b) / (bands - 1) : 0.0);
    if (hz >= rate / 2.0) break;
    // Goertzel: the strength of one frequency over the block, windowed against leakage.
    const double w = 2.0 * M_PI * hz / rate, coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / (n - 1));
      const double s0 = samples[i] / 32768.0 * hann + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Amplitude relative to full scale, shown over 60 dB.
    const double amplitude = std::sqrt(std::max(0.0, power)) / (n / 4.0);
    out[static_cast<size_t>(b)] = amplitude <= 0 ? 0.0 : std::clamp((20.0 * std::log10(amplitude) + 60.0) / 60.0, 0.0, 1.0);
  }
  return out;
}

// ---------------------------------------------------------------- playback core

struct TMediaPlayer::Packet {
  AVPacket* pkt = nullptr;  // null: the reader is past the end
  uint64_t generation = 0;
};

struct TMediaPlayer::Media {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* video = nullptr;
  SwsContext* sws = nullptr;
  // Pictures whose first plane is not one byte of brightness per pixel are brought into this
  // form before they are brightened.
  SwsContext* toPlanar = nullptr;
  AVFrame* planar = nullptr;
  // The file's start in the stream's time base. Pictures and sound count from this one origin,
  // so a stream that begins later (pictures after the sound encoder's priming, say) keeps its
  // place beside the other.
  int64_t StartOf(const AVStream* st) const {
    if (fmt->start_time != AV_NOPTS_VALUE) return av_rescale_q(fmt->start_time, AVRational{1, AV_TIME_BASE}, st->time_base);
    return st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  }
  ~Media() {
    av_frame_free(&planar);
    sws_freeContext(toPlanar);
    sws_freeContext(sws);
    avcodec_free_context(&video);
    avformat_close_input(&fmt);
  }
};

namespace {
int InterruptRequested(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }
constexpr size_t kMaxQueuedPackets = 96;
// While late pictures are left out, one is still shown at least this often.
constexpr int64_t kMaxDroppedSpanUs = 500000;
// A seek's target at least this far past its key frame shows the key frame first.
constexpr int64_t kStandInDistanceUs = 500000;

// Whether a picture's first plane holds one byte of brightness per pixel (planar YUV, grey): the
// plane the highlight brightens. Packed, paletted, 1-bit and deeper pictures do not.
bool HasByteLumaPlane(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d) return false;
  const uint64_t odd = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;
  return !(d->flags & odd) && d->comp[0].plane == 0 && d->comp[0].step == 1 && d->comp[0].depth == 8 &&
         d->comp[0].shift == 0;
}

// The picture in a decoded form the player may write into for brightening: the frame itself when
// its first plane is a byte-per-pixel brightness plane (made writable, as the decoder may keep it
// as a reference), else a planar copy; null when neither can be had.
AVFrame* WritablePlanar(AVFrame* frame, SwsContext*& toPlanar, AVFrame*& planar) {
  if (HasByteLumaPlane(frame->format)) return av_frame_make_writable(frame) == 0 ? frame : nullptr;
  toPlanar = sws_getCachedContext(toPlanar, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  frame->width, frame->height, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr);
  if (!toPlanar) return nullptr;
  if (!planar || planar->width != frame->width || planar->height != frame->height) {
    av_frame_free(&planar);
    planar = av_frame_alloc();
    if (!planar) return nullptr;
    planar->format = AV_PIX_FMT_YUV444P;
    planar->width = frame->width;
    planar->height = frame->height;
    if (av_frame_get_buffer(planar, 0) < 0) {
      av_frame_free(&planar);
      return nullptr;
    }
  }
  sws_scale(toPlanar, frame->data, frame->linesize, 0, frame->height, planar->data, planar->linesize);
  return planar;
}
}  // namespace

TMediaPlayer::TMediaPlayer() = default;
TMediaPlayer::~TMediaPlayer() { Close(); }

bool TMediaPlayer::Open(const std::string& file) {
  Close();
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
  stopping_ = false;
  // Pictures say their size in the header: one too large for the program is refused, or decoded
  // reduced where the decoder can, before anything is decoded. Videos and pictures Qt cannot read
  // meet the same limit in the decoder.
  int lowres = 0;
  {
    QImageReader header(QString::fromStdString(file));
    const QSize declared = header.size();
    lowres = wb::PictureReduction(declared, header.format() == "jpeg");
    if (lowres < 0) {
      error_ = wb::PictureTooLargeText(declared, QFileInfo(QString::fromStdString(file)).fileName()).toStdString();
      return false;
    }
  }
  AVDictionary* decodeLimits = nullptr;
  av_dict_set_int(&decodeLimits, "max_pixels", wb::kMaxPixels, 0);
  if (lowres > 0) av_dict_set_int(&decodeLimits, "lowres", lowres, 0);
  struct FreeDict {
    AVDictionary** d;
    ~FreeDict() { av_dict_free(d); }
  } freeLimits{&decodeLimits};
  auto m = std::make_unique<Media>();
  m->fmt = avformat_alloc_context();
  m->fmt->interrupt_callback.callback = InterruptRequested;
  m->fmt->interrupt_callback.opaque = &stopping_;
  if (avformat_open_input(&m->fmt, file.c_str(), nullptr, nullptr) < 0) {
    error_ = "该文件无法打开：不是可以播放的视频、声音或图片文件";
    return false;
  }
  std::vector<AVDictionary*> streamLimits(m->fmt->nb_streams, nullptr);
  for (AVDictionary*& d : streamLimits) av_dict_copy(&d, decodeLimits, 0);
  const int found = avformat_find_stream_info(m->fmt, streamLimits.data());
  for (AVDictionary*& d : streamLimits) av_dict_free(&d);
  if (found < 0) {
    error_ = "该文件无法播放：读不出其中的媒体信息";
    return false;
  }
  const AVCodec* codec = nullptr;
  const int vs = av_find_best_stream(m->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (vs >= 0 && codec) {
    m->video = avcodec_alloc_context3(codec);
    // As many decoding threads as the machine has cores (and one more): catching up from a key
    // frame after a seek is bound by decoding.
    m->video->thread_count = decoderThreads_;
    AVDictionary* opts = nullptr;
    av_dict_copy(&opts, decodeLimits, 0);
    const bool opened = avcodec_parameters_to_context(m->video, m->fmt->streams[vs]->codecpar) >= 0 &&
                        avcodec_open2(m->video, codec, &opts) >= 0;
    av_dict_free(&opts);
    if (!opened || m->video->width <= 0 || m->video->height <= 0) {
      avcodec_free_context(&m->video);
    } else {
      videoStream_ = vs;
      width_ = m->video->width;
      height_ = m->video->height;
    }
  }
  const bool sound = audio_.Open(file);
  if (videoStream_ < 0 && !sound) {
    error_ = "该文件无法播放：其中没有可以解码的图像或声音";
    videoStream_ = -1;
    return false;
  }
  duration_ = (m->fmt->duration != AV_NOPTS_VALUE && m->fmt->duration > 0) ? m->fmt->duration : kNoTime;
  media_ = std::move(m);
  error_.clear();
  open_ = true;
  paused_ = true;
  soundLost_ = false;
  wallPos_ = 0;
  pictureUs_ = kNoTime;
  droppedPictures_ = 0;
  decodedUs_ = kNoTime;
  // Both threads start from this generation: a seek made before one of them first looks is
  // then a seek for both, never the starting point of one and a seek for the other (the decoder
  // would leave every packet of the reader's generation aside and nothing would ever show).
  const uint64_t gen = generation_.load();
  decodedFlushGen_ = gen;
  wallStart_ = std::chrono::steady_clock::now();
  UpdateAudioVolume();
  if (videoStream_ >= 0) {
    reader_ = std::jthread([this, gen](std::stop_token st) { ReadLoop(st, gen); });
    video_ = std::jthread([this, gen](std::stop_token st) { VideoLoop(st, gen); });
  }
  return true;
}

void TMediaPlayer::Close() {
  stopping_ = true;
  for (std::jthread* t : {&reader_, &video_}) t->request_stop();
  queueChanged_.notify_all();
  clockChanged_.notify_all();
  for (std::jthread* t : {&reader_, &video_})
    if (t->joinable()) t->join();
  reader_ = std::jthread();
  video_ = std::jthread();
  for (Packet& p : queue_) av_packet_free(&p.pkt);
  queue_.clear();
  readerDone_ = false;
  audio_.Close();
  media_.reset();
  open_ = false;
  videoStream_ = -1;
  width_ = height_ = 0;
  duration_ = kNoTime;
  paused_ = true;
  {
    std::lock_guard lock(pictureLock_);
    picture_ = QImage();
  }
}

bool TMediaPlayer::SoundIsClock() const { return audio_.IsOpen() && !soundLost_.load(); }

void TMediaPlayer::LoseSound() const {
  std::lock_guard lock(clockLock_);
  if (soundLost_) return;
  // The wall clock goes on from where the sound stood.
  wallPos_ = audio_.PositionUs();
  wallStart_ = std::chrono::steady_clock::now();
  soundLost_ = true;
}

int64_t TMediaPlayer::PositionUs() const {
  int64_t p;
  // A sound server that went away while playing leaves the sound clock standing: the pictures
  // go on by the wall clock.
  if (SoundIsClock() && !paused_ && audio_.SoundLost()) LoseSound();
  if (SoundIsClock() && !audio_.Finished()) {
    p = audio_.PositionUs();
  } else {
    std::lock_guard lock(clockLock_);
    p = paused_ ? wallPos_
                : wallPos_ + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wallStart_).count();
  }
  return duration_ != kNoTime ? std::min(p, duration_) : p;
}

bool TMediaPlayer::AtEnd() const {
  if (!open_ || duration_ == kNoTime) return false;
  const int64_t p = PositionUs();
  return (!SoundIsClock() || audio_.Finished()) && p >= duration_;
}

void TMediaPlayer::Play() {
  if (!open_ || !paused_) return;
  if (AtEnd()) Seek(0);  // played to the end: from the start again
  {
    std::lock_guard lock(clockLock_);
    wallStart_ = std::chrono::steady_clock::now();
    paused_ = false;
  }
  // Without a sound server the file plays on without sound, by the wall clock.
  if (SoundIsClock() && !audio_.Play()) LoseSound();
  clockChanged_.notify_all();
}

void TMediaPlayer::Pause() {
  if (!open_ || paused_) return;
  const int64_t now = PositionUs();
  if (SoundIsClock()) audio_.Pause();
  {
    std::lock_guard lock(clockLock_);
    wallPos_ = now;
    paused_ = true;
  }
  clockChanged_.notify_all();
}

void TMediaPlayer::TogglePause() { paused_ ? Play() : Pause(); }

void TMediaPlayer::Seek(int64_t us) {
  if (!open_) return;
  if (duration_ != kNoTime) us = std::min(us, duration_);
  us = std::max<int64_t>(0, us);
  if (SoundIsClock()) audio_.Seek(us / 1000);
  {
    // The threads wait on the generation under these locks: changed under them, a thread that
    // has just found it unchanged is already waiting when the wake-up comes.
    std::scoped_lock lock(clockLock_, queueLock_);
    wallPos_ = us;
    wallStart_ = std::chrono::steady_clock::now();
    seekTarget_ = us;
    ++generation_;
  }
  queueChanged_.notify_all();
  clockChanged_.notify_all();
}

void TMediaPlayer::SetVolume(int volume) {
  volume_ = std::clamp(volume, 0, 128);
  UpdateAudioVolume();
}

void TMediaPlayer::SetMute(bool mute) {
  mute_ = mute;
  UpdateAudioVolume();
}

void TMediaPlayer::UpdateAudioVolume() { audio_.SetVolume(mute_ ? 0 : volume_.load() * 100 / 128); }

void TMediaPlayer::SetHighlight(PictureRect r) {
  std::lock_guard lock(highlightLock_);
  highlight_ = r;
}

QImage TMediaPlayer::Picture() const {
  std::lock_guard lock(pictureLock_);
  return picture_;
}

namespace {
// Queue markers: a seek (the decoder flushes) and a forward seek that goes on from where the
// decoder is (no flush); the generation is in the low bits.
constexpr uint64_t kSeekMark = 1ull << 63;
constexpr uint64_t kGoOnMark = 1ull << 62;
constexpr uint64_t kGenerationBits = kGoOnMark - 1;
}  // namespace

// Reads the video stream's packets into the bounded queue. A seek (a new generation) empties
// the queue and moves the file back to the key frame before the target, unless the target lies
// ahead of the decoder with no key frame in between: then decoding simply goes on.
void TMediaPlayer::ReadLoop(std::stop_token stop, uint64_t gen) {
  AVFormatContext* fmt = media_->fmt;
  AVStream* st = fmt->streams[videoStream_];
  const int64_t start = media_->StartOf(st);
  const int64_t frameUs =
      st->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), AVRational{1, AV_TIME_BASE}) : 40000;
  AVPacket* pkt = av_packet_alloc();
  AVPacket* pending = nullptr;  // read, waiting for room in the queue
  uint64_t flushGen = gen;          // the last seek that moved the file
  int64_t readTs = AV_NOPTS_VALUE;  // the last packet read, in the stream's time base
  bool atEnd = false;
  while (!stop.stop_requested()) {
    const uint64_t want = generation_.load();
    if (want != gen) {
      gen = want;
      const int64_t target = seekTarget_.load();
      const int64_t ts = av_rescale_q(target, AVRational{1, AV_TIME_BASE}, st->time_base) + start;
      std::unique_lock lock(queueLock_);
      // Going on needs the decoder on this side of the last file seek, the picture at the target
      // still to come out of it, and the key frame before the target no later than the decoder:
      // known from the index when the file has been read past the target or the index reaches
      // beyond it.
      bool goOn = false;
      if (fastSeek_.load() && !atEnd && decodedFlushGen_ == flushGen && decodedUs_ != kNoTime &&
          target > decodedUs_ + frameUs) {
        const int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* key = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
        const bool indexCovers = (readTs != AV_NOPTS_VALUE && readTs >= ts) || i + 1 < avformat_index_get_entries_count(st);
        goOn = key && indexCovers &&
               av_rescale_q(key->timestamp - start, st->time_base, AVRational{1, AV_TIME_BASE}) <= decodedUs_;
      }
      if (goOn) {
        for (Packet& p : queue_)
          if (!(p.generation & (kSeekMark | kGoOnMark))) p.generation = gen;
        queue_.push_front(Packet{nullptr, gen | kSeekMark | kGoOnMark});
        queueChanged_.notify_all();
        continue;
      }
      lock.unlock();
      av_packet_free(&pending);
      if (av_seek_frame(fmt, videoStream_, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(fmt, -1, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      atEnd = false;
      readTs = AV_NOPTS_VALUE;
      flushGen = gen;
      lock.lock();
      for (Packet& p : queue_) av_packet_free(&p.pkt);
      queue_.clear();
      readerDone_ = false;
      queue_.push_back(Packet{nullptr, gen | kSeekMark});  // marks the seek for the decoder
      queueChanged_.notify_all();
      continue;
    }
    if (atEnd) {
      std::unique_lock lock(queueLock_);
      queueChanged_.wait(lock, stop, [&] { return generation_.load() != gen; });
      continue;
    }
    if (!pending) {
      const int r = av_read_frame(fmt, pkt);
      if (r < 0) {
        atEnd = true;
        std::lock_guard lock(queueLock_);
        queue_.push_back(Packet{nullptr, gen});
        readerDone_ = true;
        queueChanged_.notify_all();
        continue;
      }
      if (pkt->stream_index != videoStream_) {
        av_packet_unref(pkt);
        continue;
      }
      if (pkt->pts != AV_NOPTS_VALUE) readTs = std::max(readTs, pkt->pts);
      pending = av_packet_clone(pkt);
      av_packet_unref(pkt);
      if (!pending) continue;
    }
    std::unique_lock lock(queueLock_);
    queueChanged_.wait(lock, stop,
                       [&] { return queue_.size() < kMaxQueuedPackets || generation_.load() != gen; });
    // A seek first: the packet stays in hand in case decoding goes on.
    if (stop.stop_requested() || generation_.load() != gen) continue;
    queue_.push_back(Packet{pending, gen});
    pending = nullptr;
    queueChanged_.notify_all();
  }
  av_packet_free(&pending);
  av_packet_free(&pkt);
}

// Waits until the clock reaches pts; false when a seek or the close came first.
bool TMediaPlayer::WaitUntilDue(int64_t pts, uint64_t gen, std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested() || generation_.load() != gen) return false;
    const int64_t ahead = pts - PositionUs();
    if (ahead <= 2000) return true;
    std::unique_lock lock(clockLock_);
    // Paused: sleep until something changes; playing: sleep a short step and look again, since
    // the sound clock moves on its own.
    // Playing wakes it at once: a picture due right after the start is not held back a step.
    const bool wasPaused = paused_;
    const auto step = wasPaused ? std::chrono::milliseconds(200)
                                : std::chrono::milliseconds(std::clamp<int64_t>(ahead / 1000, 1, 10));
    clockChanged_.wait_for(lock, stop, step, [&] { return generation_.load() != gen || paused_ != wasPaused; });
  }
}

void TMediaPlayer::VideoLoop(std::stop_token stop, uint64_t gen) {
  AVCodecContext* dec = media_->video;
  const AVStream* st = media_->fmt->streams[videoStream_];
  const int64_t start = media_->StartOf(st);
  const int64_t frameUs =
      st->avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), AVRational{1, AV_TIME_BASE}) : 40000;
  AVFrame* frame = av_frame_alloc();
  QImage out;
  // After a seek, frames before the target are decoded but not shown, and the first one at the
  // target shows at once; opening counts as a seek to the start, so the paused window has its
  // first picture even when the pictures begin a little after the sound.
  int64_t dropBefore = 0;
  bool draining = false;
  // The times of the last picture out of the decoder and of the last one shown.
  int64_t lastUs = kNoTime, lastShownUs = kNoTime;
  bool standInDue = false;
  while (!stop.stop_requested()) {
    // Everything the decoder has ready first.
    int r = avcodec_receive_frame(dec, frame);
    if (r == 0) {
      int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = frame->pts;
      const int64_t us = pts == AV_NOPTS_VALUE ? PositionUs() : av_rescale_q(pts - start, st->time_base, AVRational{1, AV_TIME_BASE});
      {
        std::lock_guard lock(queueLock_);
        decodedUs_ = us;
      }
      // Far from a seek's target, the first picture decoded (the key frame) shows at once as a
      // stand-in while the decoder catches up to the exact one.
      bool standIn = false;
      if (dropBefore != kNoTime && us + frameUs / 2 < dropBefore) {
        if (!standInDue || dropBefore - us < kStandInDistanceUs) {
          av_frame_unref(frame);
          continue;
        }
        standIn = true;
      }
      standInDue = false;
      // The first picture at the target of a seek shows at once, paused or not.
      const bool showNow = dropBefore != kNoTime;
      if (!standIn) dropBefore = kNoTime;
      if (!showNow && !paused_.load()) {
        // Pictures the decoder skipped while catching up leave a gap in the times.
        if (lastUs != kNoTime && us - lastUs > frameUs * 3 / 2)
          droppedPictures_ += static_cast<uint64_t>((us - lastUs + frameUs / 2) / frameUs - 1);
        // Decoding fell behind the sound: a picture already late by more than a frame period is
        // neither converted nor shown, so the next ones come on time again. One shows at least
        // every half second, so a machine that cannot keep up at all still shows pictures.
        if (PositionUs() - us > frameUs && (lastShownUs == kNoTime || us - lastShownUs < kMaxDroppedSpanUs) &&
            us >= lastShownUs) {
          ++droppedPictures_;
          lastUs = us;
          av_frame_unref(frame);
          continue;
        }
      }
      lastUs = us;
      // The decoder keeps this frame as a reference for the next ones: brighten a copy.
      PictureRect hl;
      {
        std::lock_guard lock(highlightLock_);
        hl = highlight_;
      }
      const AVFrame* shown = frame;
      if (!hl.Empty()) {
        if (AVFrame* planar = WritablePlanar(frame, media_->toPlanar, media_->planar)) {
          BrightenPlane(planar->data[0], planar->linesize[0], planar->width, planar->height, hl);
          shown = planar;
        }
      }
      media_->sws = sws_getCachedContext(media_->sws, shown->width, shown->height, static_cast<AVPixelFormat>(shown->format),
                                         shown->width, shown->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (media_->sws) {
        if (out.width() != shown->width || out.height() != shown->height || !out.isDetached())
          out = QImage(shown->width, shown->height, QImage::Format_RGB32);
        uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {static_cast<int>(out.bytesPerLine()), 0, 0, 0};
        sws_scale(media_->sws, shown->data, shown->linesize, 0, shown->height, dst, dstStride);
      }
      av_frame_unref(frame);
      if (showNow ? generation_.load() != gen : !WaitUntilDue(us, gen, stop)) continue;
      {
        // The picture shown before comes back to be written next time, unless the window still
        // holds it: no copy of the picture is made here.
        std::lock_guard lock(pictureLock_);
        std::swap(picture_, out);
      }
      lastShownUs = us;
      pictureUs_ = us;
      ++pictureSerial_;
      if (onPicture_) onPicture_();
      continue;
    }
    if (r == AVERROR_EOF) {
      // Past the last picture: nothing more comes until a seek.
      std::unique_lock lock(queueLock_);
      for (;;) {
        while (!queue_.empty() && !(queue_.front().generation & kSeekMark)) {
          av_packet_free(&queue_.front().pkt);
          queue_.pop_front();
        }
        if (!queue_.empty() || stop.stop_requested()) break;
        queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); });
      }
    }
    Packet p;
    {
      std::unique_lock lock(queueLock_);
      queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) continue;
      p = queue_.front();
      queue_.pop_front();
      queueChanged_.notify_all();
    }
    if (p.generation & kSeekMark) {
      gen = p.generation & kGenerationBits;
      if (!(p.generation & kGoOnMark)) {
        avcodec_flush_buffers(dec);
        draining = false;
        std::lock_guard lock(queueLock_);
        decodedFlushGen_ = gen;
        decodedUs_ = kNoTime;
      }
      dropBefore = seekTarget_.load();
      lastUs = lastShownUs = kNoTime;
      standInDue = fastSeek_.load() && !(p.generation & kGoOnMark);
      continue;
    }
    if (p.generation != gen) {
      av_packet_free(&p.pkt);
      continue;
    }
    if (!p.pkt) {
      avcodec_send_packet(dec, nullptr);
      draining = true;
      continue;
    }
    if (draining) {
      avcodec_flush_buffers(dec);
      draining = false;
    }
    // Catching up to a seek's target: pictures no other picture refers to are skipped while they
    // lie wholly before the target (the one shown is decoded as usual, so it stays exact).
    const bool beforeTarget = dropBefore != kNoTime && p.pkt->pts != AV_NOPTS_VALUE &&
                              av_rescale_q(p.pkt->pts - start, st->time_base, AVRational{1, AV_TIME_BASE}) + 2 * frameUs < dropBefore;
    // Playing behind the sound clock: pictures no other refers to are skipped until the decoder
    // is on time again (the reference pictures are still decoded, so the next shown is whole).
    const bool behind = dropBefore == kNoTime && !paused_.load() && p.pkt->pts != AV_NOPTS_VALUE &&
                        av_rescale_q(p.pkt->pts - start, st->time_base, AVRational{1, AV_TIME_BASE}) + frameUs < PositionUs();
    dec->skip_frame = beforeTarget || behind ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // Pictures on the way to the target are only references: they are decoded without the
    // deblocking filter, which costs a little sharpness in the picture at the target but a good
    // part of the catching up.
    dec->skip_loop_filter = beforeTarget && fastSeek_.load() ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    avcodec_send_packet(dec, p.pkt);
    av_packet_free(&p.pkt);
  }
  av_frame_free(&frame);
}

// ---------------------------------------------------------------- window

TPositionBar::TPositionBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void TPositionBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && maximum() > minimum()) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (!handle.contains(e->position().toPoint())) {
      const int span = std::max(1, width() - handle.width());
      const int x = static_cast<int>(e->position().x()) - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span));
    }
  }
  QSlider::mousePressEvent(e);
}

class TVideoPanel : public QWidget {
 public:
  explicit TVideoPanel(TVideoPlayerForm* form) : QWidget(form), form_(form) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
  }
  uint64_t repaints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++repaints;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int mode = form_->EffectiveShowMode();
    if (mode == 2 || mode == 3) {
      PaintSound(p, mode);
      return;
    }
    if (form_->shown_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(form_->PictureTarget(), form_->shown_);
  }
  void PaintSound(QPainter& p, int mode) {
    const std::vector<int16_t> sound = form_->player_.RecentSound(2048);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect().adjusted(8, 8, -8, -8);
    if (r.isEmpty()) return;
    if (mode == 2) {
      // Sound waves: the last 2048 samples across the panel.
      QPainterPath path;
      for (int x = 0; x < r.width(); ++x) {
        const size_t i = static_cast<size_t>(x) * sound.size() / static_cast<size_t>(r.width());
        const double y = r.center().y() - sound[i] / 32768.0 * r.height() / 2.0;
        x == 0 ? path.moveTo(r.left(), y) : path.lineTo(r.left() + x, y);
      }
      p.setPen(QPen(QColor(0, 220, 0), 1.5));
      p.drawPath(path);
      return;
    }
    // Load graph: bars of the sound's frequency bands.
    const int bands = 32;
    const std::vector<double> levels = SpectrumBands(sound, platform::AudioOutput::kRate, bands);
    const double w = double(r.width()) / bands;
    for (int b = 0; b < bands; ++b) {
      const int h = static_cast<int>(levels[static_cast<size_t>(b)] * r.height());
      p.fillRect(QRectF(r.left() + b * w + 1, r.bottom() - h, w - 2, h), QColor(0, 200, 255));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint pt = e->position().toPoint();
    form_->highlightStart_ = form_->highlightEnd_ = pt;
    form_->SetHighlightFromPanel(pt, pt);
    if (e->button() == Qt::LeftButton && form_->parentWidget() && form_->windowType() != Qt::Tool) {
      form_->movingWindow_ = true;
      form_->dragOrigin_ = e->globalPosition().toPoint() - form_->pos();
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (form_->movingWindow_ && e->buttons() == Qt::LeftButton) {
      form_->move(e->globalPosition().toPoint() - form_->dragOrigin_);
      return;
    }
    if (e->buttons() == Qt::LeftButton) form_->SetHighlightFromPanel(form_->highlightStart_, e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    form_->movingWindow_ = false;
    form_->SetHighlightFromPanel(form_->highlightStart_, e->position().toPoint());
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (!form_->file_.isEmpty()) form_->TogglePause();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // The right button marks the bright rectangle; the menu comes with the keyboard's menu key.
    if (e->reason() == QContextMenuEvent::Keyboard) form_->ShowMenu(e->globalPos());
  }

 private:
  TVideoPlayerForm* form_;
};

namespace {
QToolButton* MakeButton(QWidget* parent, const QString& text, QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(parent);
  const QIcon picture = parent->style()->standardIcon(icon);
  // Without an icon theme some standard pictures are empty: show the caption instead.
  if (picture.availableSizes().isEmpty() && picture.pixmap(16).isNull()) {
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  } else {
    b->setIcon(picture);
  }
  b->setToolTip(text);
  b->setAccessibleName(text);
  b->setAutoRaise(true);
  return b;
}
}  // namespace

TVideoPlayerForm::TVideoPlayerForm(QWidget* parent) : QWidget(parent, parent ? Qt::Widget : Qt::Tool) {
  setObjectName(QStringLiteral("VideoPlayerForm"));
  resize(601, 326);
  setMinimumSize(240, 120);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  panel_ = new TVideoPanel(this);
  panel_->setContextMenuPolicy(Qt::DefaultContextMenu);

  cover_ = new QWidget(this);
  cover_->setAutoFillBackground(true);
  cover_->setPalette(pal);
  btCover_ = MakeButton(cover_, QStringLiteral("播放"), QStyle::SP_MediaPlay);
  btCover_->setIconSize(QSize(64, 64));
  lbMessage_ = new QLabel(cover_);
  lbMessage_->setStyleSheet(QStringLiteral("color: white"));
  lbMessage_->setAlignment(Qt::AlignCenter);
  lbMessage_->setWordWrap(true);
  lbMessage_->hide();
  connect(btCover_, &QToolButton::clicked, this, &TVideoPlayerForm::Play);

  titleStrip_ = new QWidget(this);
  titleStrip_->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d8d8d8);"));
  auto* tl = new QHBoxLayout(titleStrip_);
  tl->setContentsMargins(6, 0, 2, 0);
  lbTitle_ = new QLabel(titleStrip_);
  auto* btClose = MakeButton(titleStrip_, QStringLiteral("关闭"), QStyle::SP_TitleBarCloseButton);
  tl->addWidget(lbTitle_, 1);
  tl->addWidget(btClose);
  connect(btClose, &QToolButton::clicked, this, &QWidget::close);
  titleStrip_->installEventFilter(this);

  controlStrip_ = new QWidget(this);
  controlStrip_->setAutoFillBackground(true);
  QPalette cp = palette();
  cp.setColor(QPalette::Window, QColor(32, 32, 32));
  cp.setColor(QPalette::WindowText, Qt::white);
  cp.setColor(QPalette::ButtonText, Qt::white);
  controlStrip_->setPalette(cp);
  auto* cl = new QVBoxLayout(controlStrip_);
  cl->setContentsMargins(4, 0, 4, 2);
  cl->setSpacing(0);
  tbPosition_ = new TPositionBar(controlStrip_);
  tbPosition_->setAccessibleName(QStringLiteral("位置"));
  tbPosition_->setTickInterval(5);
  tbPosition_->setMaximum(0);
  cl->addWidget(tbPosition_);
  auto* row = new QHBoxLayout();
  btPlay_ = MakeButton(controlStrip_, QStringLiteral("播放"), QStyle::SP_MediaPlay);
  btPause_ = MakeButton(controlStrip_, QStringLiteral("暂停"), QStyle::SP_MediaPause);
  lbTime_ = new QLabel(QStringLiteral("N/A"), controlStrip_);
  btSpeaker_ = MakeButton(controlStrip_, QStringLiteral("静音"), QStyle::SP_MediaVolume);
  tbVolume_ = new QSlider(Qt::Horizontal, controlStrip_);
  tbVolume_->setAccessibleName(QStringLiteral("音量"));
  tbVolume_->setRange(0, 128);
  tbVolume_->setValue(128);
  tbVolume_->setFixedWidth(90);
  for (QToolButton* b : {btPlay_, btPause_}) {
    b->setText(b->accessibleName());
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  row->addWidget(btPlay_);
  row->addWidget(btPause_);
  row->addWidget(lbTime_, 1);
  row->addWidget(btSpeaker_);
  row->addWidget(tbVolume_);
  cl->addLayout(row);

  connect(btPlay_, &QToolButton::clicked, this, &TVideoPlayerForm::Play);
  connect(btPause_, &QToolButton::clicked, this, &TVideoPlayerForm::TogglePause);
  connect(btSpeaker_, &QToolButton::clicked, this, [this] {
    muted_ = !muted_;
    player_.SetMute(muted_);
    btSpeaker_->setIcon(style()->standardIcon(muted_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
  });
  connect(tbVolume_, &QSlider::valueChanged, this, [this](int v) { player_.SetVolume(v); });
  connect(tbPosition_, &QSlider::valueChanged, this, &TVideoPlayerForm::BarMoved);
  connect(tbPosition_, &QSlider::sliderReleased, this, [this] { BarMoved(tbPosition_->value()); });

  // A new picture is painted as soon as it is due rather than at the next beat of the timer.
  player_.SetPictureCallback([this] {
    QMetaObject::invokeMethod(this, [this] { TakePicture(); }, Qt::QueuedConnection);
  });

  timer_ = new QTimer(this);
  timer_->setInterval(10);
  connect(timer_, &QTimer::timeout, this, &TVideoPlayerForm::Tick);
  timer_->start();
}

TVideoPlayerForm::~TVideoPlayerForm() { player_.Close(); }

QWidget* TVideoPlayerForm::VideoPanel() const { return panel_; }

uint64_t TVideoPlayerForm::Repaints() const { return panel_->repaints; }

QString TVideoPlayerForm::FileFilter() {
  const QString video = QStringLiteral(
      "*.3GP *.ASF *.AVI *.AVM *.AVS *.DAT *.FLV *.MKV *.MOV *.MP4 *.MPEG *.MPG *.NSV *.OGM *.RM *.RMVB *.TP *.TS "
      "*.VOB *.WMV");
  const QString audio = QStringLiteral(
      "*.AAC *.AC3 *.APE *.DTS *.FLAC *.M4A *.MKA *.MP2 *.MP3 *.MPA *.MPC *.OFR *.OGG *.RA *.TTA *.WAV *.WMA");
  const QString picture = QStringLiteral("*.BMP *.GIF *.JPEG *.JPG *.PNG");
  return QStringLiteral("Video/Audio/Picture Files (%1 %2 %3);;Video Files (%1);;Audio Files (%2);;Picture Files (%3);;All Files (*)")
      .arg(video, audio, picture);
}

QString TVideoPlayerForm::ChooseFile(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setObjectName(QStringLiteral("OpenVideoDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(FileFilter());
  dialog.setOption(QFileDialog::ReadOnly);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString file = dialog.selectedFiles().first().trimmed();
  return QFileInfo::exists(file) ? file : QString();
}

bool TVideoPlayerForm::OpenFile(const QString& file) {
  file_ = file;
  const QString name = QFileInfo(file).fileName();
  setWindowTitle(name);
  lbTitle_->setText(name);
  shown_ = QImage();
  shownSerial_ = 0;
  const bool ok = player_.Open(file.toStdString());
  duration_ = ok ? player_.Duration() : kNoTime;
  if (!ok) {
    lbMessage_->setText(QString::fromStdString(player_.Error()));
    lbMessage_->show();
    btCover_->hide();
    cover_->show();
  } else {
    lbMessage_->hide();
    btCover_->show();
    player_.SetVolume(tbVolume_->value());
    player_.SetMute(muted_);
  }
  ShowDuration();
  panel_->update();
  return ok;
}

void TVideoPlayerForm::ShowDuration() {
  lbTime_->setText(QString::fromStdString(FormatMediaTime(duration_)));
  updating_ = true;
  tbPosition_->setMaximum(std::max(0, tbPosition_->width()));
  tbPosition_->setTickPosition(QSlider::TicksBelow);
  tbPosition_->setEnabled(duration_ != kNoTime && duration_ > 0);
  tbPosition_->setValue(0);
  updating_ = false;
}

void TVideoPlayerForm::ShowPosition(int64_t p) {
  if (!player_.IsOpen()) return;
  lbTime_->setText(QString::fromStdString(FormatMediaTime(duration_) + " / " + FormatMediaTime(p)));
  if (p < 0 || duration_ == kNoTime || duration_ <= 0) return;
  if (updating_ || (tbPosition_->isSliderDown())) return;
  updating_ = true;
  tbPosition_->setValue(BarPositionFor(p, duration_, tbPosition_->maximum()));
  updating_ = false;
}

void TVideoPlayerForm::BarMoved(int value) {
  if (updating_ || tbPosition_->isSliderDown()) return;
  const int64_t target = SeekTargetFor(value, tbPosition_->maximum(), duration_);
  if (target != kNoTime) player_.Seek(target);
}

void TVideoPlayerForm::Play() {
  if (file_.isEmpty() || !player_.IsOpen()) return;
  player_.Play();
  cover_->hide();
}

void TVideoPlayerForm::TogglePause() {
  if (file_.isEmpty() || !player_.IsOpen()) return;
  player_.TogglePause();
  if (!player_.Paused()) cover_->hide();
}

void TVideoPlayerForm::SetShowMode(int mode) {
  showMode_ = std::clamp(mode, 1, 3);
  panel_->update();
}

void TVideoPlayerForm::SetAspect(double aspect) {
  aspect_ = aspect;
  panel_->update();
}

QRect TVideoPlayerForm::PictureTarget() const {
  const QSize pic = shown_.isNull() ? QSize(player_.VideoWidth(), player_.VideoHeight()) : shown_.size();
  const QRect area = panel_->rect();
  if (pic.isEmpty() || area.isEmpty()) return area;
  QSize size;
  if (aspect_ == 0) {
    size = pic;
  } else {
    const double ratio = aspect_ > 0 ? aspect_ : double(pic.width()) / pic.height();
    size = QSize(area.width(), static_cast<int>(area.width() / ratio));
    if (size.height() > area.height()) size = QSize(static_cast<int>(area.height() * ratio), area.height());
  }
  return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

void TVideoPlayerForm::SetHighlightFromPanel(QPoint start, QPoint end) {
  highlightStart_ = start;
  highlightEnd_ = end;
  const QRect target = PictureTarget();
  const int w = player_.VideoWidth(), h = player_.VideoHeight();
  if (target.isEmpty() || w <= 0 || h <= 0) return;
  auto map = [&](QPoint p) {
    return QPoint(static_cast<int>(int64_t(p.x() - target.left()) * w / target.width()),
                  static_cast<int>(int64_t(p.y() - target.top()) * h / target.height()));
  };
  const QPoint a = map(start), b = map(end);
  player_.SetHighlight(PictureRect{std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                                   std::max(a.y(), b.y())});
}

void TVideoPlayerForm::ShowMenu(QPoint global) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("打开"), this, [this] {
    const QString f = ChooseFile(this);
    if (!f.isEmpty()) OpenFile(f);
  });
  QMenu* scale = menu.addMenu(QStringLiteral("缩放"));
  const std::pair<const char*, double> aspects[] = {{"原始大小", 0},        {"自动适应", -1},       {"4 : 3", 1.3333334},
                                                     {"16 : 9", 1.7777778}, {"185 : 100", 1.85}, {"235 : 100", 2.35}};
  for (const auto& [text, a] : aspects) {
    QAction* act = scale->addAction(QString::fromUtf8(text), this, [this, a = a] { SetAspect(a); });
    act->setCheckable(true);
    act->setChecked(aspect_ == a);
  }
  QMenu* show = menu.addMenu(QStringLiteral("显示模式"));
  const std::pair<const char*, int> modes[] = {{"视频", 1}, {"声波", 2}, {"负载图", 3}};
  for (const auto& [text, m] : modes) {
    QAction* act = show->addAction(QString::fromUtf8(text), this, [this, m = m] { SetShowMode(m); });
    act->setCheckable(true);
    act->setChecked(showMode_ == m);
  }
  menu.addAction(QStringLiteral("关闭"), this, &QWidget::close);
  menu.exec(global);
}

void TVideoPlayerForm::Tick() {
  // Each strip shows only while the mouse is over it, and always while nothing plays (asking
  // the X server for the pointer is then left out, which keeps a paused player idle).
  const bool idle = !player_.IsOpen() || player_.Paused();
  // Nothing moves while idle: a slower beat keeps the paused player near zero CPU.
  timer_->setInterval(idle ? 100 : 10);
  if (idle) {
    titleStrip_->setVisible(true);
    controlStrip_->setVisible(true);
  } else {
    const QPoint m = mapFromGlobal(QCursor::pos());
    titleStrip_->setVisible(titleStrip_->geometry().contains(m));
    controlStrip_->setVisible(controlStrip_->geometry().contains(m));
  }
  if (!player_.IsOpen()) return;
  if (player_.SoundLost() && !soundWarned_) WarnSoundLost();
  if (!player_.Paused() && player_.AtEnd()) player_.Pause();
  ShowPosition(player_.PositionUs());
  if (!TakePicture() && EffectiveShowMode() != 1 && !player_.Paused())
    panel_->update();  // the sound moved on: a new picture of it
}

void TVideoPlayerForm::WarnSoundLost() {
  // Once per window, and without holding anything up: the lesson goes on, the pictures too.
  soundWarned_ = true;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("MirevoV") + QStringLiteral(TRV_VERSION_TEXT),
                              QStringLiteral("没有可用的声音输出，视频将继续播放，但没有声音。\n请检查声音设备或声音服务后重新打开该文件。"),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("SoundLostMessage"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

bool TVideoPlayerForm::TakePicture() {
  if (player_.PictureSerial() != shownSerial_) {
    shownSerial_ = player_.PictureSerial();
    shown_ = player_.Picture();
    if (!shown_.isNull()) {
      // The program's icon in the picture's bottom-right corner, 10 pixels in.
      const QIcon icon = QApplication::windowIcon();
      if (!icon.isNull()) {
        QPainter p(&shown_);
        const int s = std::max(16, std::min(shown_.width(), shown_.height()) / 12);
        icon.paint(&p, QRect(shown_.width() - 10 - s, shown_.height() - 10 - s, s, s));
      }
    }
    panel_->update();
    return true;
  }
  return false;
}

int TVideoPlayerForm::EffectiveShowMode() const {
  if (!player_.IsOpen()) return 1;
  if (!player_.HasSound()) return 1;
  return player_.HasVideo() ? showMode_ : std::max(showMode_, 2);
}

void TVideoPlayerForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  panel_->setGeometry(rect());
  cover_->setGeometry(rect());
  btCover_->adjustSize();
  btCover_->move(cover_->width() / 2 - btCover_->width() / 2, cover_->height() / 2 - btCover_->height() / 2);
  lbMessage_->setGeometry(10, cover_->height() / 2 - 40, cover_->width() - 20, 80);
  titleStrip_->setGeometry(0, 0, width(), 29);
  controlStrip_->setGeometry(0, height() - 56, width(), 56);
  titleStrip_->raise();
  controlStrip_->raise();
  // The bar's maximum is its width in pixels: keep the thumb where it was in time.
  const int64_t p = player_.IsOpen() ? player_.PositionUs() : 0;
  updating_ = true;
  controlStrip_->layout()->activate();
  tbPosition_->setMaximum(std::max(0, tbPosition_->width()));
  tbPosition_->setValue(BarPositionFor(p, duration_, tbPosition_->maximum()));
  updating_ = false;
}

bool TVideoPlayerForm::eventFilter(QObject* watched, QEvent* e) {
  // Dragging the title strip moves the window.
  const bool mouse = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
                     e->type() == QEvent::MouseButtonRelease;
  if (watched == titleStrip_ && mouse) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (e->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
      movingWindow_ = true;
      dragOrigin_ = m->globalPosition().toPoint() - pos();
      return true;
    }
    if (e->type() == QEvent::MouseMove && movingWindow_ && (m->buttons() & Qt::LeftButton)) {
      move(m->globalPosition().toPoint() - dragOrigin_);
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) movingWindow_ = false;
  }
  return QWidget::eventFilter(watched, e);
}

void TVideoPlayerForm::closeEvent(QCloseEvent* e) {
  timer_->stop();
  player_.Close();
  QWidget::closeEvent(e);
  emit Closed();
  deleteLater();
}

}  // namespace trv::cameras
