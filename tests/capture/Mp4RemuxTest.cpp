// The MP4 copy of a recording: what ffprobe sees in it against the FLV it came from, and that
// a copy that cannot be made leaves nothing behind and the FLV as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "Mp4Remux.h"
#include "TestServers.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::FirstPacketTime;
using test::ProbeDuration;
using test::ProbeStreams;
using test::RunCommand;

constexpr double kFrameSeconds = 1.0 / 20;

// A 3-second FLV of H.264 at 20 pictures a second and AAC, made by ffmpeg; audioDelay and
// videoDelay (seconds) move the first sound or the first picture away from the start.
std::string MakeFlv(const std::string& dir, double audioDelay, double videoDelay) {
  const std::string out = dir + "/lesson.flv";
  const CommandResult r = RunCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-itsoffset", std::to_string(videoDelay), "-f", "lavfi", "-i",
       "testsrc=size=320x240:rate=20", "-itsoffset", std::to_string(audioDelay), "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "libx264", "-bf", "0", "-g", "20", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-f", "flv", out},
      60);
  return r.exitCode == 0 ? out : std::string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct OffsetCase {
  const char* name;
  double audioDelay, videoDelay;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class Mp4RemuxOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(Mp4RemuxOffsetTest, TheCopyHasBothStreamsTheSameLengthAndTheSameOffsets) {
  const OffsetCase& c = GetParam();
  const std::string dir = test::MakeTempDir("remux");
  const std::string flv = MakeFlv(dir, c.audioDelay, c.videoDelay);
  ASSERT_FALSE(flv.empty()) << "ffmpeg could not make the FLV";
  const std::string before = ReadAll(flv);
  const std::string mp4 = Mp4PathFor(flv);
  EXPECT_EQ(mp4, dir + "/lesson.mp4");

  std::vector<double> progress;
  const TRemuxResult r = RemuxFlvToMp4(flv, mp4, [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"lesson.flv", "lesson.mp4"})) << "no temporary file left";
  EXPECT_EQ(ReadAll(flv), before) << "the FLV is only read";
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);

  EXPECT_EQ(test::DecodeErrors(mp4), "");
  std::map<std::string, std::string> codecs;
  for (const auto& st : ProbeStreams(mp4)) codecs[st.Get("codec_type")] = st.Get("codec_name");
  EXPECT_EQ(codecs, (std::map<std::string, std::string>{{"audio", "aac"}, {"video", "h264"}}));
  EXPECT_NEAR(ProbeDuration(mp4), ProbeDuration(flv), kFrameSeconds + 0.001);
  for (const char* stream : {"v:0", "a:0"}) {
    EXPECT_NEAR(FirstPacketTime(mp4, stream), FirstPacketTime(flv, stream), 0.0015) << stream;
  }
  // The index is at the front, so a player can start before the whole file has arrived.
  const std::string head = ReadAll(mp4).substr(0, 4096);
  ASSERT_NE(head.find("moov"), std::string::npos);
  EXPECT_LT(head.find("moov"), head.find("mdat"));
}

INSTANTIATE_TEST_SUITE_P(Offsets, Mp4RemuxOffsetTest,
                         ::testing::Values(OffsetCase{"together", 0, 0}, OffsetCase{"soundLater", 0.4, 0},
                                           OffsetCase{"pictureLater", 0, 0.3}),
                         [](const ::testing::TestParamInfo<OffsetCase>& i) { return std::string(i.param.name); });

// Ways a copy fails: whatever happens, no MP4 (and no half file under another name) and the
// FLV unchanged.
TEST(Mp4RemuxFailureTest, AFailedCopyLeavesNoFileAndTheFlvAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const std::string& flv)> spoil;  // before the copy
    bool diskFull;
    bool cancel;
  } cases[] = {
      {"FLV cut short inside a tag", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) * 6 / 10); }, false,
       false},
      {"not an FLV", [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "not a recording"; }, false, false},
      {"disk full", {}, true, false},
      {"cancelled", {}, false, true},
  };
  signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    const std::string dir = test::MakeTempDir("remux");
    const std::string flv = MakeFlv(dir, 0, 0);
    ASSERT_FALSE(flv.empty());
    if (c.spoil) c.spoil(flv);
    const std::string before = ReadAll(flv);
    std::atomic<bool> cancel{c.cancel};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (c.diskFull) {
      // No file may grow beyond half the recording: the copy runs out of room part-way.
      rlimit small = old;
      small.rlim_cur = before.size() / 2;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    const TRemuxResult r = RemuxFlvToMp4(flv, Mp4PathFor(flv), {}, &cancel);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.cancelled, c.cancel) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"lesson.flv"}) << c.what;
    EXPECT_EQ(ReadAll(flv), before) << c.what;
  }
}

}  // namespace
}  // namespace trv
