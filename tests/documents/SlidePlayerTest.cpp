// The slide player's calls and replies, the viewer's size arithmetic and the refusal of the old
// movie format, against PDFs written by the test and read with Poppler.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "DocumentFixtures.h"
#include "DocumentPages.h"
#include "SlideFrame.h"
#include "SlidePlayer.h"
#include "SlideRenderer.h"
#include "TestServers.h"

namespace trv::docs {
namespace {

// The player tests talk to SlidePlayer in its own XML text: Control builds a call, Ask sends it,
// expects success and returns the reply's text, while calls that may fail go straight to Call. The
// viewer and panel tests that follow are pure arithmetic on sizes and need no player. The
// SlideRenderer tests at the end involve a second thread: the renderer draws there and passes
// pictures to a callback, which stores them in a Handed object where the test thread waits. That
// object must outlive the renderer, so it is declared first.
std::string Control(const std::string& what) { return BuildPlayerCall({"setControl", {what}}); }

// A refused call is recorded as a failure but does not end the test, and what names the control
// that failed.
std::string Ask(SlidePlayer& p, const std::string& what) {
  const PlayerAnswer a = p.Call(Control(what));
  EXPECT_TRUE(a.ok) << what << ": " << a.error;
  return PlayerReplyText(a.reply);
}

// The deck gets one page per colour. EXPECT is used because gtest's ASSERT macros return without a
// value and cannot stand in a function that returns a string.
std::string ThreePageA4(const std::string& name) {
  const std::string path = trv::test::MakeTempDir("player") + "/" + name;
  EXPECT_TRUE(trv::test::WriteColourPdf(path, trv::test::kSlideColours));
  return path;
}

TEST(PlayerCallTest, GoToPageSevenReadsExactly) {
  EXPECT_EQ(BuildPlayerCall({"setControl", {std::string("5"), 7}}),
            "<invoke name=\"setControl\"><arguments><string>5</string><number>7</number></arguments></invoke>");
  PlayerCall back;
  ASSERT_TRUE(ParsePlayerCall(BuildPlayerCall({"setControl", {std::string("5"), 7}}), &back));
  EXPECT_EQ(back.name, "setControl");
  ASSERT_EQ(back.arguments.size(), 2u);
  // The argument's type has to survive the round trip: std::get<int> throws if 7 came back as
  // text.
  EXPECT_EQ(std::get<int>(back.arguments[1]), 7);
}

TEST(PlayerCallTest, MarkupInTextTravelsIntact) {
  const std::string path = "/tmp/a & b <c> \"d\".pdf";
  PlayerCall back;
  ASSERT_TRUE(ParsePlayerCall(BuildPlayerCall({"setURL", {path}}), &back));
  EXPECT_EQ(std::get<std::string>(back.arguments.at(0)), path);
  EXPECT_EQ(PlayerReplyText(BuildPlayerReply("1 < 2 & 3")), "1 < 2 & 3");
  // A call with a bare ampersand and missing closing tags is refused as a whole.
  EXPECT_FALSE(ParsePlayerCall("<invoke name=\"setURL\"><arguments><string>a & b</string>", &back));
}

TEST(SlidePlayerTest, AnswersForAThreePageA4Pdf) {
  SlidePlayer p;
  EXPECT_FALSE(p.Call(Control("0")).ok) << "nothing is loaded yet";
  const PlayerAnswer loaded = p.Call(BuildPlayerCall({"setURL", {ThreePageA4("deck.pdf")}}));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(Ask(p, "0"), "3");
  // The page size is answered as width_height, the form that ParseFrameReply takes apart.
  EXPECT_EQ(Ask(p, "8"), "595_842");
  EXPECT_EQ(Ask(p, "10"), "1");
  Ask(p, "3");
  EXPECT_EQ(Ask(p, "10"), "1") << "stepping back from the first page stays there";
  // Three steps from page 1 would reach page 4 of a three-page deck, so the last one must have no
  // effect.
  for (int i = 0; i < 3; ++i) Ask(p, "4");
  EXPECT_EQ(Ask(p, "10"), "3") << "stepping past the last page stays there";
  ASSERT_TRUE(p.Call(BuildPlayerCall({"setControl", {std::string("5"), 2}})).ok);
  EXPECT_EQ(Ask(p, "10"), "2");
  // A page number out of range is no error: the call succeeds and goes to the nearest page, 99 to
  // the last and -4 to the first.
  ASSERT_TRUE(p.Call(BuildPlayerCall({"setControl", {std::string("5"), 99}})).ok);
  EXPECT_EQ(Ask(p, "10"), "3");
  ASSERT_TRUE(p.Call(BuildPlayerCall({"setControl", {std::string("5"), -4}})).ok);
  EXPECT_EQ(Ask(p, "10"), "1");
}

TEST(SlidePlayerTest, NamesWithUrlAndMarkupCharactersLoad) {
  // Besides the # and ? that have a meaning in URLs, %41 would turn into A if the plain path were
  // decoded as though it were already encoded.
  const std::string path = ThreePageA4("a & b <1> #2 ?x=%41.pdf");
  // A decoy that a URL built by concatenation would open instead ("#..." cut off as a fragment).
  std::ofstream(std::filesystem::path(path).parent_path() / "a & b <1> ", std::ios::binary) << "%PDF-1.4 junk";
  const QUrl url = DocumentUrl(path);
  EXPECT_EQ(url.toLocalFile().toStdString(), path);
  // The player takes either a plain path or an encoded URL, and both must end at the same local
  // path.
  for (const std::string& arg : {path, url.toString(QUrl::FullyEncoded).toStdString()}) {
    SlidePlayer p;
    const PlayerAnswer a = p.Call(BuildPlayerCall({"setURL", {arg}}));
    ASSERT_TRUE(a.ok) << arg << ": " << a.error;
    EXPECT_EQ(p.DocumentPath(), path);
    EXPECT_EQ(Ask(p, "0"), "3");
  }
}

TEST(SlidePlayerTest, OldMovieFormatIsRefusedByItsBytes) {
  const std::string dir = trv::test::MakeTempDir("movie");
  for (const char* sig : {"FWS", "CWS", "ZWS"}) {
    const std::string path = dir + "/lesson-" + sig + ".pdf";  // the name lies; the bytes decide
    // The length is passed explicitly because the bytes include zeros, at which a plain C string
    // would end.
    std::ofstream(path, std::ios::binary) << sig << std::string("\x0a\x10\x00\x00", 4);
    EXPECT_TRUE(IsMovieFile(path)) << sig;
    SlidePlayer p;
    const PlayerAnswer a = p.Call(BuildPlayerCall({"setURL", {path}}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, MovieFileMessage(path));
    // A refused file must leave the player empty, not half loaded.
    EXPECT_FALSE(p.Loaded());
  }
  EXPECT_NE(MovieFileMessage(dir + "/x.swf").find("无法播放"), std::string::npos);
  const std::string named = dir + "/real.swf";
  ASSERT_TRUE(trv::test::WriteColourPdf(named, {0xff0000}));
  EXPECT_FALSE(IsMovieFile(named)) << "a PDF named .swf is a PDF";
  SlidePlayer p;
  EXPECT_TRUE(p.Call(BuildPlayerCall({"setURL", {named}})).ok);
}

TEST(SlidePlayerTest, OnlyPresentationContainersGoToTheConverter) {
  const std::string dir = trv::test::MakeTempDir("container");
  // Every file is named .pptx, so only the bytes can tell the cases apart. PK alone is too short
  // for a ZIP header, and an empty file is refused as well. Entries with zero bytes need their
  // length given.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string("PK\x03\x04\x14\x00\x06\x00", 8), true},           // .pptx, .odp
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), true},   // .ppt
      {"<?xml version=\"1.0\"?><office:document/>", true},                // .fodp
      {std::string("\x8f\x13\xfe\x00random bytes", 16), false},
      {"PK", false},
      {"", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir + "/deck" + std::to_string(i) + ".pptx";
    std::ofstream(path, std::ios::binary) << cases[i].first;
    EXPECT_EQ(IsPresentationContainer(path), cases[i].second) << "case " << i;
  }
}

struct FrameCase {
  const char* reply;
  bool presentationBorn;
  int viewerWidth;
  int width, height;  // the viewer after loading
};

class LoadedViewerTest : public testing::TestWithParam<FrameCase> {};

// A presentation is shown 800 wide whatever viewerWidth says; other documents take viewerWidth.
// The height follows the frame's ratio, so 960_540 gives 800 * 540 / 960 = 450. Each unusable side
// falls back to its own default: 960_0 becomes 960 x 600 and gives 500. A width too large for an
// int still leaves a height of 1, not 0.
TEST_P(LoadedViewerTest, TakesTheFramesRatio) {
  const FrameCase& c = GetParam();
  const FrameSize v = LoadedViewerSize(c.presentationBorn, c.viewerWidth, ParseFrameReply(c.reply));
  EXPECT_EQ(v.width, c.width) << c.reply;
  EXPECT_EQ(v.height, c.height) << c.reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LoadedViewerTest,
    testing::Values(FrameCase{"960_540", true, 1100, 800, 450}, FrameCase{"1240_1754", false, 1100, 1100, 1556},
                    FrameCase{"700", true, 1100, 800, 700},          // no "_": 800 wide, 700 high
                    FrameCase{"960_0", true, 1100, 800, 500},         // height <= 0: the default 600
                    FrameCase{"0_0", false, 1100, 1100, 825},         // both defaults: 800 x 600
                    FrameCase{"-5_x", false, 1000, 1000, 750},        // unreadable: defaults
                    FrameCase{"1_100000", false, 1100, 1100, kMaxPageSide},  // clamped, not huge
                    FrameCase{"99999999999_1", true, 1100, 800, 1}));

TEST(SlideFrameTest, OpeningHeights) {
  // Before a frame size is known, a document opens at the height an A4 page of 1240 x 1754 will
  // need at this width, and a presentation at three quarters of the width.
  EXPECT_EQ(InitialViewerHeight(false, 1100), 1556);
  EXPECT_EQ(InitialViewerHeight(true, 1100), 825);
  EXPECT_TRUE(IsPresentationBorn("/cloud/lesson.ppt.swf"));
  EXPECT_FALSE(IsPresentationBorn("/home/PPTlab/report.swf")) << "only the file name counts";
}

TEST(SizePanelTest, KeepsTheSlidesRatio) {
  const double ratio = 405.0 / 720.0;  // a 720 x 405 pt slide
  EXPECT_EQ(PanelSizeText({1100, PanelHeightForWidth(ratio, 1100)}), "1100 x 619");
  // Panel heights are rounded up: 900 * 0.5625 is 506.25 and gives 507, where rounding to the
  // nearest would give 506.
  EXPECT_EQ(PanelSizeText({900, PanelHeightForWidth(ratio, 900)}), "900 x 507");
  EXPECT_EQ(PanelSizeText({PanelWidthForHeight(ratio, 500), 500}), "889 x 500");
  EXPECT_EQ(PanelHeightForWidth(0.75, 800), 600) << "an exact product is not rounded up";
  // With a ratio of 0 the width is returned as the height, so the panel does not collapse to
  // nothing.
  EXPECT_EQ(PanelHeightForWidth(0.0, 800), 800) << "a slide without size keeps the panel usable";
}

}  // namespace
}  // namespace trv::docs

namespace trv::docs {
namespace {

// Collects what the renderer hands over, for the test thread to wait on.
class Handed {
 public:
  // Runs on the renderer's thread. A later picture of the same page replaces the earlier one.
  void Put(int page, const QImage& picture) {
    std::lock_guard lock(lock_);
    pictures_[page] = picture;
    changed_.notify_all();
  }
  // The condition is checked before sleeping, so a picture that came earlier is returned at once.
  // There is no time limit: use this only for a page that is sure to come, and WaitAtMost
  // otherwise.
  QImage Wait(int page) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return pictures_.count(page) > 0; });
    return pictures_[page];
  }
  // The picture of page, or null when it has not come within the limit.
  QImage WaitAtMost(int page, std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, limit, [&] { return pictures_.count(page) > 0; });
    // count is asked first because operator[] would insert a null picture for a missing page, and
    // later waits would take that entry for a delivered one.
    return pictures_.count(page) ? pictures_[page] : QImage();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, QImage> pictures_;
};

TEST(SlideRendererTest, HandsOverTheShownSlideAndRendersTheNextAhead) {
  const std::string pdf = trv::test::MakeTempDir("render") + "/deck.pdf";
  ASSERT_TRUE(trv::test::WriteColourPdf(pdf, trv::test::kSlideColours, 720, 405));
  // Declared before the renderer so that it is destroyed after it; the worker may call back until
  // the renderer's destructor has joined it.
  Handed handed;
  SlideRenderer renderer(pdf, kSlidePageWidth, [&](int page, const QImage& p) { handed.Put(page, p); });
  renderer.Show(1);
  const QImage first = handed.Wait(1);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(1100, 619));
  // The mask drops the alpha byte, and the point lies near the middle of the slide, away from
  // blended edges.
  EXPECT_EQ(first.pixel(550, 300) & 0xffffff, 0xff0000u);
  // Stepping on finds the next slide rendered ahead or on its way; either way it arrives blue.
  renderer.Show(2);
  EXPECT_EQ(handed.Wait(2).pixel(550, 300) & 0xffffff, 0x0000ffu);
  renderer.Show(3);
  EXPECT_EQ(handed.Wait(3).pixel(550, 300) & 0xffffff, 0x00ff00u);
}

TEST(SlideRendererTest, AnUnreadableFileHandsOverNothingAndStopsCleanly) {
  const std::string path = trv::test::MakeTempDir("render") + "/broken.pdf";
  // The header looks like a PDF but there is no document behind it.
  std::ofstream(path, std::ios::binary) << "%PDF-1.4 not really";
  Handed handed;
  SlideRenderer renderer(path, kSlidePageWidth, [&](int page, const QImage& p) { handed.Put(page, p); });
  renderer.Show(1);
  EXPECT_TRUE(renderer.Cached(1).isNull());
}  // the destructor stops and joins a worker that waits for work it can never do


// CPU time in clock ticks that the renderer's thread ("trv-slides") has used so far.
long RendererCpuTicks() {
  // Linux lists each thread of the process as a folder here. The sum stays 0 until a thread with
  // the renderer's name exists, so callers can poll from the start.
  long ticks = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "trv-slides") continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may itself contain spaces or brackets, so fields
    // are counted from after the last closing one. Adding 2 skips the bracket and the space.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // State is field 3 and cmajflt field 13, so eleven reads leave utime and stime next.
    for (int i = 0; i < 11; ++i) rest >> field;  // state .. cmajflt
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks;
}

TEST(SlideRendererTest, APageThatTakesLongToDrawIsGivenUpForTheNextAndOnDestruction) {
  const std::string pdf = trv::test::MakeTempDir("render") + "/slow.pdf";
  ASSERT_TRUE(trv::test::WriteSlowPagePdf(pdf));
  Handed handed;
  // Held by pointer so that the test can choose when, and on which thread, the renderer is
  // destroyed.
  auto renderer =
      std::make_unique<SlideRenderer>(pdf, kSlidePageWidth, [&](int page, const QImage& p) { handed.Put(page, p); });
  renderer->Show(1);
  // Page 1 is being drawn once the renderer's thread has been busy for a while (it takes minutes).
  for (int i = 0; i < 3000 && RendererCpuTicks() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(RendererCpuTicks(), 20);
  renderer->Show(2);
  const QImage second = handed.WaitAtMost(2, std::chrono::seconds(30));
  ASSERT_FALSE(second.isNull()) << "page 2 waited for page 1";
  EXPECT_EQ(second.pixel(600, 800) & 0xffffff, 0xff0000u);
  // A limit of zero only looks and does not wait.
  EXPECT_TRUE(handed.WaitAtMost(1, std::chrono::seconds(0)).isNull()) << "a page given up is not handed over";
  // Back on page 1, the viewer goes while it is drawn: the renderer does not wait for it.
  renderer->Show(1);
  // The ticks add up over the thread's life and already include the first drawing, so the second
  // wait counts 20 more from here.
  const long busy = RendererCpuTicks();
  for (int i = 0; i < 3000 && RendererCpuTicks() < busy + 20; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The reset runs on another thread so that this one can time it. The future is declared last and
  // its destructor waits for the task, so renderer and handed stay alive until the reset has
  // finished, even when the expectation fails.
  auto gone = std::async(std::launch::async, [&] { renderer.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the destructor waited for page 1";
}

}  // namespace
}  // namespace trv::docs
