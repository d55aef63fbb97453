// The camera layer against the fake USB camera behind the V4L2 seam: format lists, negotiation,
// streaming, damaged frames, a busy or unplugged device; and frame decoding against ffmpeg.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CameraFrames.h"
#include "CameraTestSupport.h"
#include "FakeV4L2.h"
#include "V4L2Capture.h"
#include "V4L2Devices.h"
#include "V4L2Io.h"

namespace trv::platform {
namespace {

using test::ScopedEnv;

// Joins each format to text such as "640x480", keeping the list's order and any repeats, so a
// comparison with a literal list checks the order and that no size comes twice.
std::vector<std::string> Sizes(const std::vector<V4L2Format>& formats) {
  std::vector<std::string> out;
  for (const auto& f : formats) out.push_back(std::to_string(f.width) + "x" + std::to_string(f.height));
  return out;
}

// The range steps by 16 and 8 from 320x240. 640x360 fits, at 20 steps across and 15 down, while
// 960x540 would need 37.5 steps down and drops out.
TEST(CameraFormats, EachSizeOnceAndRangesExpandedToStandardSizes) {
  const std::string cfg = test::WriteFakeCameraConfig(
      "[Desk Camera]\n"
      "format = YUYV 640x480 320x240 1280x720\n"
      "format = MJPG 1280x720 640x480 1920x1080\n"
      "[Range Camera]\n"
      "format = MJPG 320x240-1280x720/16x8\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  const auto cams = ListV4L2Cameras();
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0].name, "Desk Camera");
  // Sizes keep the order in which they first appear. The three YUYV sizes lead, and of the MJPG
  // line only 1920x1080 is new. The other two just add MJPG to the description of a size already
  // listed.
  const auto formats = ListV4L2Formats(cams[0].device);
  EXPECT_EQ(Sizes(formats), (std::vector<std::string>{"640x480", "320x240", "1280x720", "1920x1080"}));
  EXPECT_EQ(formats[0].description, "640 x 480 (YUYV, MJPG)");
  EXPECT_EQ(formats[3].description, "1920 x 1080 (MJPG)");
  // Standard sizes on the range's 16 x 8 grid between 320x240 and 1280x720 (960x540 is off the grid).
  EXPECT_EQ(Sizes(ListV4L2Formats(cams[1].device)),
            (std::vector<std::string>{"320x240", "352x288", "640x360", "640x480", "800x448", "800x600", "848x480",
                                      "1024x576", "1280x720"}));
}

// Format tables as typical USB cameras report them (sizes and fastest rates per format).
struct NegotiationCase {
  // Also becomes the last part of the gtest name, so it has to be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<V4L2FormatOffer> offers;
  // The requested size and rate. The fields after them are the expected answer.
  int width, height;
  double fps;
  uint32_t fourcc;
  int gotWidth, gotHeight;
};

// Short names keep the tables readable as rows of format, width, height and fastest rate.
const uint32_t Y = V4L2_PIX_FMT_YUYV, M = V4L2_PIX_FMT_MJPEG;
// A 720p USB 2 webcam: YUYV is too slow above 640x480.
const std::vector<V4L2FormatOffer> k720pWebcam = {
    {Y, 640, 480, 30}, {Y, 160, 120, 30}, {Y, 320, 240, 30}, {Y, 800, 600, 20}, {Y, 1280, 720, 10},
    {M, 640, 480, 30}, {M, 160, 120, 30}, {M, 320, 240, 30}, {M, 800, 600, 30}, {M, 1280, 720, 30}};
// A 1080p conference camera.
const std::vector<V4L2FormatOffer> k1080pCamera = {
    {Y, 640, 480, 30}, {Y, 1280, 720, 10}, {Y, 1920, 1080, 5}, {M, 640, 480, 30}, {M, 1280, 720, 30},
    {M, 1920, 1080, 30}};
// A laptop's built-in camera with YUYV only.
const std::vector<V4L2FormatOffer> kLaptopCamera = {{Y, 640, 480, 30}, {Y, 1280, 720, 10}, {Y, 320, 240, 30}};

// gtest finds this overload through the argument's namespace and prints the case name in messages,
// instead of the raw bytes of the struct.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class Negotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, ChoosesFormatAndSize) {
  const NegotiationCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const auto got = ChooseOffer(c.offers, c.width, c.height, c.fps);
  // Has to be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(got.has_value());
  // Compared as names, so a failure prints readable format names rather than two large numbers.
  EXPECT_EQ(FourccName(got->fourcc), FourccName(c.fourcc));
  EXPECT_EQ(got->width, c.gotWidth);
  EXPECT_EQ(got->height, c.gotHeight);
}

// The 720p webcam shows the rule at 1280x720. YUYV reaches 10 fps there, so a request for 30 goes
// to MJPG and a request for 10 stays with YUYV. The laptop has no MJPG, so the size wins over the
// rate and the 10 fps YUYV offer is taken. 1280x800 and 100x80 are offered by nobody and go to the
// nearest size, 1280x720 and 320x240.
INSTANTIATE_TEST_SUITE_P(
    RealCameraTables, Negotiation,
    testing::Values(NegotiationCase{"Webcam720pSmallIsYuyv", k720pWebcam, 640, 480, 30, Y, 640, 480},
                    NegotiationCase{"Webcam720pLargeIsMjpg", k720pWebcam, 1280, 720, 30, M, 1280, 720},
                    NegotiationCase{"Webcam720pSlowRateKeepsYuyv", k720pWebcam, 1280, 720, 10, Y, 1280, 720},
                    NegotiationCase{"Camera1080pFullHd", k1080pCamera, 1920, 1080, 18, M, 1920, 1080},
                    NegotiationCase{"Camera1080pUnofferedSizeNearest", k1080pCamera, 1280, 800, 30, M, 1280, 720},
                    NegotiationCase{"LaptopOnlyYuyvEvenWhenSlow", kLaptopCamera, 1280, 720, 30, Y, 1280, 720},
                    NegotiationCase{"LaptopTinyRequest", kLaptopCamera, 100, 80, 30, Y, 320, 240}),
    [](const testing::TestParamInfo<NegotiationCase>& i) { return std::string(i.param.name); });

TEST(CameraFormats, NothingOfferedGivesNoChoice) { EXPECT_FALSE(ChooseOffer({}, 640, 480, 30).has_value()); }

// The fake driver's answers through the seam, as a capture program sees them.
TEST(FakeCamera, SnapsSizesReportsRowsAndNearestInterval) {
  // The log gets a folder of its own, and its path goes into the configuration ahead of the [Cam]
  // section.
  const std::string log = test::MakeTempDir("log") + "/fake.log";
  const std::string cfg = test::WriteFakeCameraConfig("log = " + log +
                                                      "\n[Cam]\nformat = YUYV 640x480 320x240\n"
                                                      "format = MJPG 160x120-1280x720/16x8\n"
                                                      "intervals = 1/30 1/15 1/5\npad = 64\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  // at(0) throws when the list is empty, so a camera that was not found fails the test instead of
  // reading past the end.
  V4L2Fd fd(ListV4L2Cameras().at(0).device);
  ASSERT_TRUE(fd.valid());
  // Each row is a request and the answer it should get. YUYV rows are two bytes a pixel plus the
  // 64 of padding, so 640 gives 1344. MJPG sizes lie on a grid from 160x120: 1000 is 52.5 steps of
  // 16 and comes down to 52, which is 992, and 700 is 72.5 steps of 8 and comes down to 696.
  // 4000x4000 is cut to the range's upper end. Compressed frames have no row length, hence 0.
  struct {
    uint32_t fourcc, w, h, gotW, gotH, bytesPerLine;
  } cases[] = {{Y, 630, 470, 640, 480, 640 * 2 + 64}, {Y, 300, 200, 320, 240, 320 * 2 + 64},
               {M, 1000, 700, 992, 696, 0},         {M, 4000, 4000, 1280, 720, 0}};
  for (const auto& c : cases) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = c.w;
    f.fmt.pix.height = c.h;
    f.fmt.pix.pixelformat = c.fourcc;
    // The driver writes the format it settled on back into the same struct, so the checks below
    // read its answer and not the request.
    ASSERT_EQ(fd.Ioctl(VIDIOC_S_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.width, c.gotW) << c.w << "x" << c.h;
    EXPECT_EQ(f.fmt.pix.height, c.gotH) << c.w << "x" << c.h;
    EXPECT_EQ(f.fmt.pix.bytesperline, c.bytesPerLine);
    // For MJPG bytesperline is 0, so the width stands in and the buffer must hold at least one
    // byte a pixel, 992 x 696 = 690432 for the third row.
    EXPECT_GE(f.fmt.pix.sizeimage, c.gotH * std::max(c.bytesPerLine, c.gotW));
  }
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // 1/18 s is about 56 ms. The offered intervals are about 33, 67 and 200 ms, so 1/15 is the
  // closest.
  p.parm.capture.timeperframe = {1, 18};
  ASSERT_EQ(fd.Ioctl(VIDIOC_S_PARM, &p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 15u) << "18 fps is nearest to 15";
  // No frame before streaming; then EAGAIN until the first one is due.
  v4l2_requestbuffers req{};
  // Buffers are requested only after the format and rate are set, since their size follows from
  // the format.
  req.count = 3;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(fd.Ioctl(VIDIOC_REQBUFS, &req), 0);
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = 0;
  // One queued buffer is enough here, because no frame is ever taken out.
  ASSERT_EQ(fd.Ioctl(VIDIOC_QBUF, &b), 0);
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(fd.Ioctl(VIDIOC_STREAMON, &type), 0);
  // Cleared first, so that the value checked below can only come from this DQBUF call.
  errno = 0;
  EXPECT_EQ(fd.Ioctl(VIDIOC_DQBUF, &b), -1);
  EXPECT_EQ(errno, EAGAIN);
  // A second user cannot take the buffers while the first holds them.
  V4L2Fd second(ListV4L2Cameras().at(0).device);
  // Opening the device a second time must work. The refusal comes only when the second user tries
  // to change the format.
  ASSERT_TRUE(second.valid());
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = 640;
  f.fmt.pix.height = 480;
  f.fmt.pix.pixelformat = Y;
  errno = 0;
  EXPECT_EQ(second.Ioctl(VIDIOC_S_FMT, &f), -1);
  EXPECT_EQ(errno, EBUSY);
  ASSERT_EQ(fd.Ioctl(VIDIOC_STREAMOFF, &type), 0);
  // Read after STREAMOFF so that the whole run is in the log. The S_FMT line holds the size as
  // requested, 1000x700, not the 992x696 that was granted.
  const std::string text = test::ReadText(log);
  EXPECT_NE(text.find("S_FMT MJPG 1000x700\n"), std::string::npos) << text;
  EXPECT_NE(text.find("STREAMON\n"), std::string::npos) << text;
  EXPECT_NE(text.find("STREAMOFF\n"), std::string::npos) << text;
}

// Frames from a capture, collected until enough came or the capture stopped.
struct Collector {
  // Guards frames, format and stoppedWith, which the capture's callbacks write while the test
  // waits on them.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> frames;
  V4L2StreamFormat format;
  // -1 means still running. Any value from 0 up is the code passed to Stopped(), which is why the
  // waits test for >= 0.
  int stoppedWith = -1;

  // Copies the bytes, so the collected frames do not depend on the capture's buffer after the
  // callback returns.
  void Frame(const uint8_t* d, size_t n, const V4L2StreamFormat& f) {
    std::lock_guard l(lock);
    frames.emplace_back(d, d + n);
    format = f;
    changed.notify_all();
  }
  void Stopped(int e) {
    std::lock_guard l(lock);
    stoppedWith = e;
    changed.notify_all();
  }
  // Wakes on enough frames or on a stop, so a capture that dies early does not use up the whole
  // time limit. The second test of the count turns a timeout or an early stop into false, yet a
  // stop after n frames still counts as success.
  bool WaitFrames(size_t n, int ms = 30000) {
    std::unique_lock l(lock);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames.size() >= n || stoppedWith >= 0; }) &&
           frames.size() >= n;
  }
  bool WaitStopped(int ms = 30000) {
    std::unique_lock l(lock);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return stoppedWith >= 0; });
  }
};

int StartCollecting(V4L2Capture& cap, Collector& c) {
  // Both callbacks hold c by reference, so the collector has to stay alive until the capture has
  // stopped.
  return cap.Start([&c](const uint8_t* d, size_t n, const V4L2StreamFormat& f) { c.Frame(d, n, f); },
                   [&c](int e) { c.Stopped(e); });
}

TEST(CameraCapture, UsesTheSizeTheDriverReturnsAndPaddedRowsDecode) {
  const std::string cfg = test::WriteFakeCameraConfig("[Cam]\nformat = YUYV 640x480 320x240\npad = 96\n"
                                                      "intervals = 1/60\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  V4L2Capture cap;
  // 330x250 is not offered. Open() still succeeds, and Format() has to give the 320x240 that the
  // driver chose, with rows of 640 + 96 = 736 bytes.
  ASSERT_EQ(cap.Open(ListV4L2Cameras().at(0).device, 330, 250, 60), 0);
  EXPECT_EQ(cap.Format().width, 320);
  EXPECT_EQ(cap.Format().height, 240);
  EXPECT_EQ(cap.Format().bytesPerLine, 320 * 2 + 96);
  Collector c;
  ASSERT_EQ(StartCollecting(cap, c), 0);
  ASSERT_TRUE(c.WaitFrames(3));
  // The frames are read below without the lock, which relies on Stop() having ended the callbacks.
  cap.Stop();
  // The colour bars come out in their places: padding shifts nothing.
  std::vector<uint8_t> argb(320 * 240 * 4);
  const auto& frame = c.frames.back();
  ASSERT_TRUE(DecodeYuyvFrame(frame.data(), frame.size(), 320, 240, 320 * 2 + 96, argb.data(), 320 * 4));
  // Eight bars across 320 pixels are 40 wide each. Sampling at the middle, x = 140 for bar 3,
  // keeps clear of the edges, where two neighbouring pixels share their colour values in YUYV.
  for (int bar = 0; bar < 8; ++bar) {
    const int x = bar * 40 + 20, y = 100;
    const uint8_t* px = &argb[(static_cast<size_t>(y) * 320 + x) * 4];
    const unsigned want = kFakeBarColours[bar];
    // Pixels lie in memory as B, G, R, A while the bar colour is 0xRRGGBB, so px[2] is compared
    // with the top byte. The tolerance of 6 allows for rounding on the way through YUV.
    EXPECT_NEAR(px[2], (want >> 16) & 0xFF, 6) << "bar " << bar;
    EXPECT_NEAR(px[1], (want >> 8) & 0xFF, 6) << "bar " << bar;
    EXPECT_NEAR(px[0], want & 0xFF, 6) << "bar " << bar;
  }
}

TEST(CameraCapture, SkipsDamagedFramesAndKeepsStreaming) {
  const std::string cfg = test::WriteFakeCameraConfig("[Cam]\nformat = MJPG 320x240\nintervals = 1/60\n"
                                                      "error_every = 3\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  V4L2Capture cap;
  ASSERT_EQ(cap.Open(ListV4L2Cameras().at(0).device, 320, 240, 60), 0);
  Collector c;
  ASSERT_EQ(StartCollecting(cap, c), 0);
  ASSERT_TRUE(c.WaitFrames(8));
  cap.Stop();
  // With every third frame damaged, the eighth good frame is the eleventh sent, and frames 3, 6
  // and 9 were dropped before it.
  EXPECT_GE(cap.FramesSkipped(), 3u);
  std::vector<uint8_t> argb(320 * 240 * 4);
  // Decoding every delivered frame shows that none of the damaged ones reached the callback.
  for (const auto& f : c.frames) EXPECT_TRUE(DecodeMjpgFrame(f.data(), f.size(), 320, 240, argb.data(), 320 * 4));
}

TEST(CameraCapture, UnplugStopsTheThreadAndClosesTheDevice) {
  const std::string log = test::MakeTempDir("log") + "/fake.log";
  const std::string cfg = test::WriteFakeCameraConfig("log = " + log +
                                                      "\n[Cam]\nformat = YUYV 160x120\nintervals = 1/60\n"
                                                      "unplug_after = 5\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  V4L2Capture cap;
  ASSERT_EQ(cap.Open(ListV4L2Cameras().at(0).device, 160, 120, 60), 0);
  Collector c;
  ASSERT_EQ(StartCollecting(cap, c), 0);
  ASSERT_TRUE(c.WaitStopped());
  EXPECT_EQ(c.stoppedWith, ENODEV);
  // All frames sent before the unplugging must have arrived, and nothing after them.
  EXPECT_EQ(c.frames.size(), 5u);
  // The capture has already ended by itself here. Stop() must still be possible and leave
  // Streaming() false.
  cap.Stop();
  EXPECT_FALSE(cap.Streaming());
  EXPECT_TRUE(ListV4L2Cameras().empty()) << "an unplugged camera leaves the list";
  const std::string text = test::ReadText(log);
  // The two lines must be adjacent: after the unplugging the capture makes no further logged call
  // before it closes the device.
  EXPECT_NE(text.find("UNPLUG\nCLOSE\n"), std::string::npos) << text;
  EXPECT_EQ(cap.Open("/dev/fake-video0", 160, 120, 30), ENODEV);
}

TEST(CameraCapture, BusyDeviceFailsAndIsClosed) {
  const std::string log = test::MakeTempDir("log") + "/fake.log";
  const std::string cfg = test::WriteFakeCameraConfig("log = " + log + "\n[Cam]\nformat = YUYV 320x240\nbusy = 1\n");
  ScopedEnv env("TRV_FAKE_V4L2", cfg);
  V4L2Capture cap;
  // A busy camera is still listed, so the failure shows up only in Open(), which returns the errno
  // value.
  EXPECT_EQ(cap.Open(ListV4L2Cameras().at(0).device, 320, 240, 30), EBUSY);
  const std::string text = test::ReadText(log);
  // The last six characters are the final log line, so a failed Open() must not keep the device
  // open.
  EXPECT_EQ(text.substr(text.size() - 6), "CLOSE\n") << text;
}

// Decoding against ffmpeg's own decoding of the same frames.
class FrameDecoding : public testing::Test {
 protected:
  // A fresh folder for each test, so the fixed file names below cannot clash between tests.
  void SetUp() override { dir_ = test::MakeTempDir("dec"); }
  std::string dir_;
  static constexpr int kW = 320, kH = 240;
  // Decodes the first frame of input to packed RGB24 with ffmpeg. inputArgs go before -i because
  // ffmpeg applies options to the file that follows them. Raw video has no header and needs its
  // format and size given this way, while a JPEG needs nothing. A failed run returns an empty
  // vector, which the callers' size checks catch.
  std::vector<uint8_t> Reference(const std::string& input, const std::vector<std::string>& inputArgs) {
    std::vector<std::string> args = inputArgs;
    args.insert(args.end(), {"-i", input, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo"});
    return test::Ffmpeg(args, dir_ + "/ref.rgb");
  }
};

TEST_F(FrameDecoding, YuyvWithin40dBOfFfmpeg) {
  const auto yuyv = test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", "-pix_fmt",
                                  "yuyv422", "-f", "rawvideo"},
                                 dir_ + "/f.yuv");
  // YUYV takes two bytes a pixel, 153600 in all. The check also catches a failed ffmpeg run before
  // the data is used.
  ASSERT_EQ(yuyv.size(), static_cast<size_t>(kW * kH * 2));
  const auto ref = Reference(dir_ + "/f.yuv", {"-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "320x240"});
  ASSERT_EQ(ref.size(), static_cast<size_t>(kW * kH * 3));
  std::vector<uint8_t> argb(kW * kH * 4);
  ASSERT_TRUE(DecodeYuyvFrame(yuyv.data(), yuyv.size(), kW, kH, kW * 2, argb.data(), kW * 4));
  const double psnr = test::PsnrArgbVsRgb(argb.data(), kW * 4, ref, kW, kH);
  EXPECT_GE(psnr, 40.0);
  RecordProperty("psnr_yuyv", std::to_string(psnr));
  // The same frame with every row padded by 64 bytes decodes to the same picture.
  std::vector<uint8_t> padded(static_cast<size_t>(kW * 2 + 64) * kH, 0xEE);
  // Source rows are 640 bytes apart and target rows 704. The 64 bytes between keep their 0xEE
  // filling, so a decoder that took padding for picture would give different pixels.
  for (int y = 0; y < kH; ++y) std::copy_n(&yuyv[static_cast<size_t>(y) * kW * 2], kW * 2, &padded[static_cast<size_t>(y) * (kW * 2 + 64)]);
  std::vector<uint8_t> argb2(kW * kH * 4);
  ASSERT_TRUE(DecodeYuyvFrame(padded.data(), padded.size(), kW, kH, kW * 2 + 64, argb2.data(), kW * 4));
  EXPECT_EQ(argb, argb2);
  // Comes after the comparison, since argb is handed in again as the output buffer.
  EXPECT_FALSE(DecodeYuyvFrame(yuyv.data(), yuyv.size() - 1, kW, kH, kW * 2, argb.data(), kW * 4)) << "short frame";
}

// Drops every Huffman table segment (DHT, 0xFFC4) from a JPEG.
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
  // The first two bytes are the start-of-image marker, which has no length field and so cannot go
  // through the loop. The input has to be a well-formed JPEG.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker's two, hence 2 +
    // len for the whole segment. Bytes 0x01 0x10 give 272, so 274 bytes are copied or skipped.
    const size_t len = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + static_cast<long>(i), jpeg.begin() + static_cast<long>(i + 2 + len));
    i += 2 + len;
    // Tested after the copy, so the scan header itself is kept. What follows has no segment
    // lengths to walk by.
    if (marker == 0xDA) break;  // the entropy-coded data follows
  }
  // Everything from the scan data to the end goes over unchanged.
  out.insert(out.end(), jpeg.begin() + static_cast<long>(i), jpeg.end());
  return out;
}

// FrameDecoding already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MjpgDecoding : public FrameDecoding, public testing::WithParamInterface<const char*> {};

// 4:2:0 and 4:2:2 as ffmpeg lays them out (its 4:2:2 uses sampling factors libyuv does not take).
INSTANTIATE_TEST_SUITE_P(Sampling, MjpgDecoding, testing::Values("yuvj420p", "yuvj422p", "yuvj444p"));

TEST_P(MjpgDecoding, Within35dBOfFfmpegAndWithoutHuffmanTablesTheSame) {
  // "-huffman default" makes ffmpeg use the standard tables. Only then can a decoder fill them in
  // for a frame that lacks them. With tables fitted to the picture, the stripped frame could not
  // decode to the same pixels.
  const auto jpeg = test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", "-pix_fmt",
                                  GetParam(), "-huffman", "default", "-q:v", "3", "-f", "mjpeg"},
                                 dir_ + "/f.jpg");
  ASSERT_FALSE(jpeg.empty());
  const auto ref = Reference(dir_ + "/f.jpg", {});
  ASSERT_EQ(ref.size(), static_cast<size_t>(kW * kH * 3));
  std::vector<uint8_t> argb(kW * kH * 4);
  ASSERT_TRUE(DecodeMjpgFrame(jpeg.data(), jpeg.size(), kW, kH, argb.data(), kW * 4));
  const double psnr = test::PsnrArgbVsRgb(argb.data(), kW * 4, ref, kW, kH);
  EXPECT_GE(psnr, 35.0);
  RecordProperty("psnr_mjpg", std::to_string(psnr));

  const auto bare = WithoutHuffmanTables(jpeg);
  // Without this check a JPEG that had no tables to begin with would pass the comparison below and
  // prove nothing.
  ASSERT_LT(bare.size(), jpeg.size()) << "the frame had Huffman tables to drop";
  std::vector<uint8_t> argb2(kW * kH * 4);
  ASSERT_TRUE(DecodeMjpgFrame(bare.data(), bare.size(), kW, kH, argb2.data(), kW * 4));
  EXPECT_EQ(argb, argb2);

  // Cut short, wrong size, or not a JPEG at all: refused, nothing else happens.
  EXPECT_FALSE(DecodeMjpgFrame(jpeg.data(), jpeg.size() / 2, kW, kH, argb.data(), kW * 4));
  // The JPEG is 320x240 and argb has room for just that, so the mismatch has to be noticed before
  // any pixel is written.
  EXPECT_FALSE(DecodeMjpgFrame(jpeg.data(), jpeg.size(), 640, 480, argb.data(), 640 * 4));
  std::vector<uint8_t> junk(4000, 0x5A);
  // Valid start and end markers around filler, so looking at the two ends alone is not enough to
  // refuse it.
  junk[0] = 0xFF, junk[1] = 0xD8, junk[3998] = 0xFF, junk[3999] = 0xD9;
  EXPECT_FALSE(DecodeMjpgFrame(junk.data(), junk.size(), kW, kH, argb.data(), kW * 4));
}

}  // namespace
}  // namespace trv::platform
