/*
 * Runs TMediaEncoder on small synthetic pictures and sound, then judges it by the FLV file it
 * leaves, read tag by tag with ReadFlv or decoded by ffmpeg. Feed supplies both streams at about
 * real-time speed, while the test of the pause edges does its own timing to control when each
 * block is captured and when it arrives. The caller keeps the picture number and the tone phase,
 * so both run on across several calls of Feed. Files are read only after Stop. The last test
 * exercises the failure counter alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "FlvTestReader.h"
#include "TestServers.h"
#include "u_MediaEncoder.h"

namespace trv {
namespace {

using test::FlvFile;
using test::ReadFlv;

constexpr int kW = 160, kH = 120;

EncoderSettings SmallSettings(const std::string& file) {
  EncoderSettings s;
  s.Width = kW;
  s.Height = kH;
  s.FrameRate = 20;
  // At 20 pictures a second this asks for one key frame a second.
  s.KeyFrameInterval = 20;
  s.FileName = file;
  return s;
}

// A bar that moves with n, so that pictures differ.
std::vector<uint8_t> Picture(int n) {
  std::vector<uint8_t> p(kW * kH * 3, 40);
  // The bar moves 4 pixels per picture and starts over after 40 pictures. It is cut off at the
  // right edge: picture 36 covers columns 144 to 159.
  for (int y = 0; y < kH; ++y)
    for (int x = (n * 4) % kW; x < std::min(kW, (n * 4) % kW + 20); ++x) p[(y * kW + x) * 3 + 2] = 230;
  return p;
}

// One block of 1024 mono samples, 16 bits each, low byte first. The phase goes on from block to
// block, so the joins make no clicks that would blur the measured frequency.
std::vector<uint8_t> ToneBlock(int64_t& phase) {
  std::vector<uint8_t> b(2048);
  for (int i = 0; i < 1024; ++i, ++phase) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * phase / 44100.0));
    b[2 * i] = static_cast<uint8_t>(v & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return b;
}

// Feeds pictures and sound in real time for ms milliseconds.
void Feed(TMediaEncoder& e, int ms, int& n, int64_t& phase) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  double audioDue = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto pic = Picture(n++);
    e.PutVideo(pic.data(), pic.size());
    // 50 ms are 2205 samples: two blocks go out and 157 samples stay due. The remainder adds up
    // until the seventh round sends a third block.
    for (audioDue += 50.0 * 44100 / 1000; audioDue >= 1024; audioDue -= 1024) {
      auto b = ToneBlock(phase);
      e.PutAudio(b.data(), b.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool HasIdr(const std::vector<uint8_t>& body) {
  // The first 5 bytes are the FLV video header. After them each NAL unit follows its 4-byte
  // length, and type 5 in the low five bits of its first byte is an IDR picture.
  for (size_t at = 5; at + 4 < body.size();) {
    const uint32_t n = test::ReadBE(&body[at], 4);
    if ((body[at + 4] & 0x1F) == 5) return true;
    at += 4 + n;
  }
  return false;
}

TEST(MediaEncoder, FileStartsWithHeadersAndTagsMatchFrameKinds) {
  const std::string file = test::MakeTempDir() + "/enc.flv";
  TMediaEncoder e(SmallSettings(file));
  ASSERT_TRUE(e.Start()) << e.Error();
  int n = 0;
  int64_t phase = 0;
  // Sound before the first picture is encoded must not come before the sequence headers.
  for (int i = 0; i < 4; ++i) {
    auto b = ToneBlock(phase);
    e.PutAudio(b.data(), b.size());
  }
  Feed(e, 2500, n, phase);
  e.Stop();
  // A tick the encoder fell more than two periods behind on (a busy machine) is dropped on
  // purpose and counted; none is lost at the stop.
  EXPECT_EQ(e.Encoded() + e.DroppedTicks(), e.Ticks()) << "every tick before the stop is encoded or counted";

  FlvFile f = ReadFlv(file);
  ASSERT_GE(f.tags.size(), 10u);
  EXPECT_EQ(f.flags, 0x05);
  EXPECT_EQ(f.tags[0].type, 18) << "onMetaData first";
  ASSERT_EQ(f.tags[1].type, 9);
  EXPECT_EQ(f.tags[1].body[0], 0x17);
  EXPECT_EQ(f.tags[1].body[1], 0x00) << "AVC sequence header second";
  EXPECT_EQ(f.tags[1].timeMs, 0u);
  ASSERT_EQ(f.tags[2].type, 8);
  // The last two bytes are the AAC configuration: low complexity, 44100 Hz, one channel.
  EXPECT_EQ(f.tags[2].body, (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x08})) << "AAC sequence header third";
  int keys = 0, inter = 0, audio = 0;
  for (size_t i = 3; i < f.tags.size(); ++i) {
    const auto& t = f.tags[i];
    if (t.type == 9) {
      ASSERT_EQ(t.body[1], 0x01);
      // The frame kind announced in the tag has to agree with the NAL units inside it, since
      // players seek by the tag.
      EXPECT_EQ(t.body[0], HasIdr(t.body) ? 0x17 : 0x27) << "video tag " << i;
      (t.body[0] == 0x17 ? keys : inter)++;
    } else if (t.type == 8) {
      EXPECT_EQ(t.body[0], 0xAF);
      EXPECT_EQ(t.body[1], 0x01);
      // Twelve set bits would be the start of an ADTS header; FLV carries bare AAC frames.
      EXPECT_FALSE(t.body.size() > 3 && t.body[2] == 0xFF && (t.body[3] & 0xF0) == 0xF0) << "ADTS header";
      ++audio;
    }
  }
  EXPECT_GE(keys, 2) << "key frame every 20 pictures";
  EXPECT_GT(inter, keys);
  // 2500 ms hold about 107 blocks, so the bound leaves room for a slow machine.
  EXPECT_GT(audio, 50);

  auto streams = test::ProbeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(test::DecodeErrors(file), "");
  auto a = test::AnalyzeAudio(file);
  EXPECT_NEAR(a.dominantHz, 440, 15);
}

TEST(MediaEncoder, WholeAudioBlocksOnly) {
  const std::string file = test::MakeTempDir() + "/blocks.flv";
  TMediaEncoder e(SmallSettings(file));
  ASSERT_TRUE(e.Start()) << e.Error();
  ASSERT_EQ(e.AudioBlockBytes(), 2048);
  const struct {
    size_t length;
    int64_t blocks;
  } cases[] = {{0, 0}, {100, 0}, {2047, 0}, {2048, 1}, {4095, 1}, {6144, 3}, {7000, 3}};
  std::vector<uint8_t> pcm(8192, 0);
  // Remainders are not carried over to the next call: 100 and 2047 bytes together exceed a block,
  // yet neither call yields one. A short piece is still accepted with true.
  for (auto c : cases) {
    const int64_t before = e.AudioBlocks();
    EXPECT_TRUE(e.PutAudio(pcm.data(), c.length));
    EXPECT_EQ(e.AudioBlocks() - before, c.blocks) << c.length << " bytes";
  }
  e.Stop();
  EXPECT_FALSE(e.PutAudio(pcm.data(), 2048)) << "not running after stop";
}

TEST(MediaEncoder, RefusesFrameRateZeroAndUncreatableFile) {
  {
    auto s = SmallSettings(test::MakeTempDir() + "/zero.flv");
    s.FrameRate = 0;
    TMediaEncoder e(s);
    EXPECT_FALSE(e.Start());
    EXPECT_NE(e.Error().find("0"), std::string::npos) << e.Error();
    std::vector<uint8_t> pic(kW * kH * 3);
    // The picture has the right size, so the refusal comes from the failed start.
    EXPECT_FALSE(e.PutVideo(pic.data(), pic.size()));
  }
  {
    TMediaEncoder e(SmallSettings(test::MakeTempDir() + "/no/such/folder/x.flv"));
    EXPECT_FALSE(e.Start());
    EXPECT_FALSE(e.Error().empty());
  }
}

TEST(MediaEncoder, PauseLeavesNoGapAndResumesOnKeyFrame) {
  const std::string file = test::MakeTempDir() + "/pause.flv";
  auto s = SmallSettings(file);
  s.KeyFrameInterval = 1000;  // only the forced key frame can come after the pause
  TMediaEncoder e(s);
  ASSERT_TRUE(e.Start()) << e.Error();
  int n = 0;
  int64_t phase = 0;
  Feed(e, 1200, n, phase);
  e.Pause();
  const auto paused = std::chrono::steady_clock::now();
  // Pictures and sound keep coming during the pause, and the encoder has to discard them itself.
  Feed(e, 1000, n, phase);
  e.Resume(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - paused).count());
  Feed(e, 1200, n, phase);
  const int64_t elapsed = e.ElapsedMs();
  e.Stop();
  // Two stretches of 1200 ms; the pause of 1000 ms does not count.
  EXPECT_NEAR(static_cast<double>(elapsed), 2400, 300);

  FlvFile f = ReadFlv(file);
  uint32_t last = 0;
  uint32_t maxGap = 0;
  int keysAfterFirst = 0;
  bool first = true;
  for (const auto& t : f.tags) {
    // Skips sound, metadata and the sequence header, so that only coded pictures are compared.
    if (t.type != 9 || t.body[1] != 0x01) continue;
    if (!first) {
      maxGap = std::max(maxGap, t.timeMs - last);
      if (t.body[0] == 0x17) ++keysAfterFirst;
    }
    first = false;
    last = t.timeMs;
  }
  // Pictures normally lie 50 ms apart, whereas a pause left in the time stamps would show as a gap
  // of about 1000 ms.
  EXPECT_LT(maxGap, 300u) << "time stamps jump";
  EXPECT_NEAR(static_cast<double>(last), 2400, 300);
  EXPECT_GE(keysAfterFirst, 1) << "no key frame after the pause";
  EXPECT_EQ(test::DecodeErrors(file), "");
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file's sound decoded to 44100 Hz mono samples.
std::vector<int16_t> DecodePcm(const std::string& file) {
  const std::string raw = test::MakeTempDir() + "/sound.raw";
  test::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", file, "-vn", "-f", "s16le", "-ac", "1", "-ar", "44100", raw}, 60);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Loudness of a stretch of the file at 44.1 samples per millisecond. A stretch wholly past the end
// gives 0, so a limit on quietness alone would also pass on a file that is too short.
double Rms(const std::vector<int16_t>& pcm, double fromMs, double toMs) {
  const size_t a = static_cast<size_t>(fromMs * 44.1), b = std::min(pcm.size(), static_cast<size_t>(toMs * 44.1));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
}

// Sound reaches the encoder 100 ms after it was captured. Speech in the 200 ms before "pause"
// belongs in the file even though part of it arrives after the pause began; sound captured during
// the pause does not, even though part of it arrives after the resume.
TEST(MediaEncoder, PauseCutsSoundByItsCaptureTime) {
  const std::string file = test::MakeTempDir() + "/edge.flv";
  TMediaEncoder e(SmallSettings(file));
  ASSERT_TRUE(e.Start()) << e.Error();
  const double blockMs = 1000.0 * 1024 / 44100;
  const double t0 = NowMs(), pauseAt = t0 + 1000, resumeAt = t0 + 2000, end = t0 + 3000;
  bool paused = false, resumed = false;
  int64_t phase = 0;
  std::vector<uint8_t> silence(2048, 0);
  for (int k = 0;; ++k) {
    const double captured = t0 + k * blockMs;
    if (captured >= end) break;
    // A block is complete one block length after its first sample, and 100 ms of delay follow.
    // Block 40 is captured at 928.8 ms but arrives at about 1052 ms, inside the pause; block 84,
    // captured at 1950.5 ms, arrives after the resume.
    const double deliverAt = captured + blockMs + 100;
    // Pause and Resume are called from within the wait, so they fall between deliveries at their
    // own times.
    for (double now = NowMs(); now < deliverAt; now = NowMs()) {
      if (!paused && now >= pauseAt) {
        e.Pause();
        paused = true;
      }
      if (!resumed && now >= resumeAt) {
        e.Resume(1000);
        resumed = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The tone starts 200 ms before the pause and lasts to its end. In the file only those first
    // 200 ms may be heard, from about 800 to 1000 ms.
    const bool tone = captured >= pauseAt - 200 && captured < resumeAt;
    auto tb = ToneBlock(phase);
    const auto& block = tone ? tb : silence;
    ASSERT_TRUE(e.PutAudio(block.data(), block.size(), captured));
  }
  e.Stop();
  ASSERT_EQ(test::DecodeErrors(file), "");
  const auto pcm = DecodePcm(file);
  // In the file the pause sits at about 1000 ms.
  EXPECT_GT(Rms(pcm, 830, 970), 3000) << "speech just before the pause was lost";
  // The measured stretches keep 30 to 40 ms away from the edges of the tone, because a cut falls
  // on whole blocks and the codec smears the edges.
  EXPECT_LT(Rms(pcm, 1040, 1500), 300) << "sound captured during the pause is in the file";
  // 3000 ms of sound less the pause of 1000 ms. This also makes sure that the quiet stretch above
  // really exists in the file.
  EXPECT_NEAR(pcm.size() / 44.1, 2000, 100);
}

TEST(EncodeErrorCount, PersistentFailuresEndTheRecordingOnce) {
  const struct {
    const char* pattern;  // x: a failed picture, o: a good one
    int persistentAt;     // index at which the run becomes persistent, -1: never
  } cases[] = {
      {"xoxoxoxoxoxo", -1}, {"xxxxo", -1}, {"xxxxx", 4}, {"oxxxxxxxx", 5}, {"xxxxoxxxxx", 9},
  };
  for (const auto& c : cases) {
    // Five failures in a row make the run persistent, and one success starts the count again: in
    // "xxxxoxxxxx" the four early failures do not help, and the fifth of the new run is at index
    // 9.
    TEncodeErrorCount count(5);
    int at = -1, reported = 0, failed = 0;
    for (int i = 0; c.pattern[i]; ++i) {
      if (c.pattern[i] == 'o') {
        count.Succeeded();
        continue;
      }
      ++failed;
      if (count.Failed()) {
        ++reported;
        if (at < 0) at = i;
      }
    }
    EXPECT_EQ(at, c.persistentAt) << c.pattern;
    // Failed() returns true at most once in a run, even when failures go on, as in "oxxxxxxxx"
    // with eight of them.
    EXPECT_LE(reported, 1) << c.pattern;
    // The total is not reset by a success, unlike the count of failures in a row.
    EXPECT_EQ(count.Total(), failed) << c.pattern;
  }
}

}  // namespace
}  // namespace trv
