/*
 * Exercises the settings store through its public functions against a real file in a temporary
 * folder that TRV_CONFIG_DIR names. The fixture makes the folder, and its helpers reach the file
 * behind the store's back, so a test can compare the bytes on disk with what the store returns.
 * Later tests turn to change announcements, to writers in another process and to several threads
 * at once. The parse counter and the list of listeners are shared by the whole process, so the
 * counter is compared with an earlier reading and listeners are unsubscribed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "SettingsUnit.h"
#include "TestServers.h"

using namespace trv;

namespace {

// env_ is a pointer because the folder's name is known only once SetUp has made it.
class SettingsTest : public ::testing::Test {
 protected:
  // Makes the folder but no settings file, so a test starts with every key missing.
  void SetUp() override {
    dir_ = test::MakeTempDir("cfg");
    env_ = std::make_unique<test::ScopedEnv>("TRV_CONFIG_DIR", dir_);
  }
  // Rewrites the file in place, as an editor would, without telling the store. The temporary
  // stream closes at the end of the statement, so the bytes are out before the next read.
  void WriteFile(const std::string& text) {
    std::ofstream(SettingsPath(), std::ios::binary) << text;
  }
  // Returns the raw bytes, so tests can pin the exact layout; a missing file gives an empty
  // string.
  std::string FileText() {
    std::ifstream in(SettingsPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST_F(SettingsTest, PathFollowsConfigFolder) { EXPECT_EQ(SettingsPath(), dir_ + "/trvOnline.ini"); }

TEST_F(SettingsTest, NoFileGivesTheDefaultsOfAFreshStart) {
  EXPECT_EQ(ReadSettingInt(keys::PenSize, 2), 2);
  EXPECT_EQ(ReadSettingInt(keys::PenColor, 0), 0);
  // 16777215 is 0xFFFFFF, white.
  EXPECT_EQ(ReadCanvasBGColor(), 16777215);
  EXPECT_EQ(ReadSettingInt(keys::CanvasSizeStyle, 0), 0);
  // This reader takes its default as text: with the key missing, "0" gives false here and "1"
  // gives true two lines below.
  EXPECT_FALSE(ReadSettingFlagUnlessZero(keys::BGGridDisplay, "0"));
  EXPECT_EQ(ReadSetting(keys::LogoFile, ""), "");
  EXPECT_TRUE(ReadSettingFlagUnlessZero(keys::DocWritePath, "1"));
  EXPECT_EQ(ReadCursorDefault(), "3");
  EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "reading must not create the file";
}

TEST_F(SettingsTest, WriteThenReadRoundTripsAndCreatesTheFile) {
  ASSERT_TRUE(WriteSetting("SaveAsDirectory", "/home/t/视频/"));
  EXPECT_EQ(ReadSetting("SaveAsDirectory", "x"), "/home/t/视频/");
  // Comparing the whole text pins the section header, the lack of blanks around the equals sign
  // and the UTF-8 bytes of the value.
  EXPECT_EQ(FileText(), "[trv_recorder]\nSaveAsDirectory=/home/t/视频/\n");
  ASSERT_TRUE(WriteSetting("SaveAsDirectory", "/v/"));
  EXPECT_EQ(FileText(), "[trv_recorder]\nSaveAsDirectory=/v/\n") << "a rewrite replaces the line in place";
}

// A key stored with nothing after the equals sign counts as present; the default is for a missing
// key. The clamped number readers differ: an empty ScreenFPS gives 20.
TEST_F(SettingsTest, EmptyValueIsNotTheDefault) {
  ASSERT_TRUE(WriteSetting("cbHotkeyUp", ""));
  EXPECT_EQ(ReadSetting("cbHotkeyUp", "default"), "");
}

TEST_F(SettingsTest, KeysAreCaseInsensitiveAndOtherSectionsSurvive) {
  // The same key stands in two sections. The read has to pass over the 5 in [other], match section
  // and key in any case, and strip the blanks around 255.
  WriteFile("; note\n[other]\npencolor=5\n[TRV_Recorder]\nPENCOLOR = 255 \n");
  EXPECT_EQ(ReadSetting("penColor", ""), "255");
  ASSERT_TRUE(WriteSetting("penColor", "16711680"));
  // Just the matching line changes: it takes the caller's spelling of the key and loses its
  // blanks, while the section header keeps its own capitals and the note stays.
  EXPECT_EQ(FileText(), "; note\n[other]\npencolor=5\n[TRV_Recorder]\npenColor=16711680\n");
}

TEST_F(SettingsTest, ReaderRules) {
  struct Case {
    const char* file;
    // A function rather than a value, because the read must happen after the case's file has been
    // written.
    std::function<bool()> check;
    const char* what;
  };
  // The plain integer reader is strict but has no range: "12px" and 99999999999 fall back to the 2
  // passed in, while -7 comes through. The two flag readers treat odd text in opposite ways: "no"
  // leaves DocWritePath on, and "yes" leaves UseWindowsInk off.
  const std::vector<Case> cases = {
      {"CanvasBGColor=39", [] { return ReadCanvasBGColor() == 16777215; }, "stored 39 means white"},
      {"CanvasBGColor=red", [] { return ReadCanvasBGColor() == 16777215; }, "garbage colour means white"},
      {"CanvasBGColor=255", [] { return ReadCanvasBGColor() == 255; }, "a real colour stays"},
      {"CanvasSizeWidth=abc", [] { return ReadSettingInt(keys::CanvasSizeWidth, 1100) == 1100; }, "abc width"},
      {"PenSize=99999999999", [] { return ReadSettingInt(keys::PenSize, 2) == 2; }, "out of 32-bit range"},
      {"PenSize=-7", [] { return ReadSettingInt(keys::PenSize, 2) == -7; }, "negative integers parse"},
      {"PenSize=12px", [] { return ReadSettingInt(keys::PenSize, 2) == 2; }, "trailing junk"},
      {"DocWritePath=no", [] { return ReadSettingFlagUnlessZero(keys::DocWritePath, "1"); }, "only 0 turns off"},
      {"DocWritePath=0", [] { return !ReadSettingFlagUnlessZero(keys::DocWritePath, "1"); }, "0 turns off"},
      {"UseWindowsInk=yes", [] { return !ReadSettingFlag(keys::UseWindowsInk); }, "only 1 turns on"},
      {"UseWindowsInk=1", [] { return ReadSettingFlag(keys::UseWindowsInk); }, "1 turns on"},
      {"BGGridDisplay=on", [] { return ReadSettingFlagUnlessZero(keys::BGGridDisplay, "0"); }, "grid on"},
      {"CursorDefault=4", [] { return ReadCursorDefault() == "4"; }, "stored cursor"},
  };
  for (const auto& c : cases) {
    // Replaces the whole file, so no key from an earlier case remains. It also means the store has
    // to notice a change it did not make itself.
    WriteFile(std::string("[trv_recorder]\n") + c.file + "\n");
    EXPECT_TRUE(c.check()) << c.file << ": " << c.what;
  }
}

struct ClampedCase {
  // Becomes the test's suffix, so it must be unique and hold only letters, digits or underscores.
  const char* name;
  std::string_view key;
  const char* stored;  // nullptr: the key is missing
  int32_t (*read)();
  int32_t expected;
};

// Uses WithParamInterface rather than TestWithParam, since SettingsTest already brings in the Test
// base class.
class ClampedReaders : public SettingsTest, public ::testing::WithParamInterface<ClampedCase> {};

TEST_P(ClampedReaders, StayInTheirRange) {
  const ClampedCase& c = GetParam();
  // A null pointer leaves the file absent; an empty string is still written, so "missing" and
  // "empty" are separate cases.
  if (c.stored) {
    ASSERT_TRUE(WriteSetting(c.key, c.stored));
  }
  EXPECT_EQ(c.read(), c.expected) << c.key << "=" << (c.stored ? c.stored : "(missing)");
}

// Text that is no number gives the default, while a number out of range gives the nearest limit.
// So width "abc" reads as 1100 but 99999999999 as 10000, where plain ReadSettingInt would return
// its default for both. The rows sit on and beside the limits: 10000 and 10001 for the height, 61
// for a frame rate, 0 and 256 for the alpha.
INSTANTIATE_TEST_SUITE_P(
    Settings, ClampedReaders,
    ::testing::Values(
        ClampedCase{"WidthMissing", keys::CanvasSizeWidth, nullptr, ReadCanvasSizeWidth, 1100},
        ClampedCase{"WidthZero", keys::CanvasSizeWidth, "0", ReadCanvasSizeWidth, 1},
        ClampedCase{"WidthNegative", keys::CanvasSizeWidth, "-5", ReadCanvasSizeWidth, 1},
        ClampedCase{"WidthHuge", keys::CanvasSizeWidth, "99999", ReadCanvasSizeWidth, 10000},
        ClampedCase{"WidthBeyond32Bits", keys::CanvasSizeWidth, "99999999999", ReadCanvasSizeWidth, 10000},
        ClampedCase{"WidthText", keys::CanvasSizeWidth, "abc", ReadCanvasSizeWidth, 1100},
        ClampedCase{"WidthTyped", keys::CanvasSizeWidth, " 800 ", ReadCanvasSizeWidth, 800},
        ClampedCase{"HeightMissing", keys::CanvasSizeHeight, nullptr, ReadCanvasSizeHeight, 620},
        ClampedCase{"HeightLimit", keys::CanvasSizeHeight, "10000", ReadCanvasSizeHeight, 10000},
        ClampedCase{"HeightHuge", keys::CanvasSizeHeight, "10001", ReadCanvasSizeHeight, 10000},
        ClampedCase{"ScreenFPSMissing", keys::ScreenFPS, nullptr, ReadScreenFPS, 20},
        ClampedCase{"ScreenFPSZero", keys::ScreenFPS, "0", ReadScreenFPS, 1},
        ClampedCase{"ScreenFPSTyped", keys::ScreenFPS, "25", ReadScreenFPS, 25},
        ClampedCase{"ScreenFPSHigh", keys::ScreenFPS, "120", ReadScreenFPS, 60},
        ClampedCase{"ScreenFPSEmpty", keys::ScreenFPS, "", ReadScreenFPS, 20},
        ClampedCase{"CameraFPSMissing", keys::CameraFPS, nullptr, ReadCameraFPS, 20},
        ClampedCase{"CameraFPSHigh", keys::CameraFPS, "61", ReadCameraFPS, 60},
        ClampedCase{"KeyFrameMissing", keys::KeyFrameInterval, nullptr, ReadKeyFrameInterval, 12},
        ClampedCase{"KeyFrameZero", keys::KeyFrameInterval, "0", ReadKeyFrameInterval, 1},
        ClampedCase{"KeyFrameLong", keys::KeyFrameInterval, "600", ReadKeyFrameInterval, 60},
        ClampedCase{"AlphaMissing", keys::MasterAlpha, nullptr, ReadMasterAlpha, 255},
        ClampedCase{"AlphaZero", keys::MasterAlpha, "0", ReadMasterAlpha, 1},
        ClampedCase{"AlphaHalf", keys::MasterAlpha, "128", ReadMasterAlpha, 128},
        ClampedCase{"AlphaHigh", keys::MasterAlpha, "256", ReadMasterAlpha, 255},
        ClampedCase{"AlphaText", keys::MasterAlpha, "opaque", ReadMasterAlpha, 255}),
    [](const ::testing::TestParamInfo<ClampedCase>& i) { return std::string(i.param.name); });

// The ink-on-documents flag reads as the program uses it, so the options show it that way too.
TEST_F(SettingsTest, DocWritePathIsOnForEverythingButZero) {
  // The empty text counts as on too. Each value goes through both the test on plain text and the
  // stored setting, which must agree.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"", true}, {"yes", true},
                                                {"2", true}};
  for (const auto& [value, on] : cases) {
    EXPECT_EQ(DocWritePathOn(value), on) << "\"" << value << "\"";
    ASSERT_TRUE(WriteSetting(keys::DocWritePath, value));
    EXPECT_EQ(ReadDocWritePath(), on) << "stored \"" << value << "\"";
  }
}

TEST_F(SettingsTest, GarbledFileGivesDefaults) {
  // The length is passed explicitly because the text begins with a NUL byte, where a C string
  // would end.
  WriteFile(std::string("\x00\xff\xfe garbage [[[ ==\n\n=novalue\n", 28));
  EXPECT_EQ(ReadSettingInt(keys::PenSize, 2), 2);
  EXPECT_TRUE(WriteSetting(keys::PenSize, "4"));
  EXPECT_EQ(ReadSettingInt(keys::PenSize, 2), 4);
}

TEST_F(SettingsTest, LineBreaksAndBadKeysAreRefusedAndWriteNothing) {
  ASSERT_TRUE(WriteSetting("LogoFile", "/a.png"));
  const std::string before = FileText();
  // Written as it stands, the first value would add a second line and so set SaveAsDirectory as
  // well; the last check of this test looks for exactly that.
  for (const char* v : {"x\nSaveAsDirectory=/etc/", "x\r", "\n"}) EXPECT_FALSE(WriteSetting("LogoFile", v)) << v;
  // An empty key, or one with an equals sign, brackets or a line break, would produce a line that
  // reads back as something else.
  for (const char* k : {"", "a=b", "[x]", "a\nb"}) EXPECT_FALSE(WriteSetting(k, "1")) << k;
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(ReadSetting("SaveAsDirectory", "none"), "none");
}

TEST_F(SettingsTest, UnwritableFolderReportsFailureAndReadsDefaults) {
  if (geteuid() == 0) {
    // root writes anywhere; a path below a regular file can be created by nobody
    const std::string file = dir_ + "/plainfile";
    std::ofstream(file) << "x";
    test::ScopedEnv env("TRV_CONFIG_DIR", file + "/sub");
    EXPECT_FALSE(WriteSetting(keys::PenSize, "5"));
    EXPECT_EQ(ReadSettingInt(keys::PenSize, 2), 2);
  } else {
    // Mode 0500 still lets the folder be entered and listed but allows no new file in it.
    chmod(dir_.c_str(), 0500);
    EXPECT_FALSE(WriteSetting(keys::PenSize, "5"));
    EXPECT_EQ(ReadSettingInt(keys::PenSize, 2), 2);
    // Gives write permission back so that the folder's contents can be removed again.
    chmod(dir_.c_str(), 0700);
  }
}

// Each thread owns one key, but all of them rewrite the same file. A writer that worked from an
// outdated copy would drop or set back another thread's key, so every key must end at 49, the last
// value written.
TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // A failed ASSERT_TRUE returns from this lambda only: it ends one thread's loop, and the
      // others go on.
      for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(WriteSetting("Key" + std::to_string(t), std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ReadSetting("Key" + std::to_string(t), ""), std::to_string(kWrites - 1));
  // no temporary files are left behind
  int files = 0;
  // The prefix ends in a dot, so trvOnline.ini itself is not counted; a lock file may stay.
  for (auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().filename().string().rfind("trvOnline.ini.", 0) == 0 && e.path().extension() != ".lock") ++files;
  EXPECT_EQ(files, 0);
}

// Records what the store announces, as the windows would follow it.
class Heard {
 public:
  // The callback holds a pointer to this object, so the object must stay where it is until it has
  // unsubscribed.
  Heard() : id_(SubscribeSettings([this](std::string_view key) {
      std::lock_guard g(lock_);
      keys_.emplace_back(key);
    })) {}
  // Runs before the members are destroyed, so the subscription ends while lock_ and keys_ still
  // exist.
  ~Heard() { UnsubscribeSettings(id_); }
  // Hands over the list and empties it under one lock, so a key shows up in exactly one call's
  // result.
  std::vector<std::string> Take() {
    std::lock_guard g(lock_);
    return std::exchange(keys_, {});
  }

 private:
  std::mutex lock_;
  // Owned strings, because the string_view passed to the callback need not outlive the call.
  std::vector<std::string> keys_;
  // Declared last so that lock_ and keys_ are built before the subscription starts.
  int id_;
};

TEST_F(SettingsTest, ReadsUseTheCopyInMemoryAndWritesParseOnce) {
  ASSERT_TRUE(WriteSetting(keys::PenSize, "3"));
  ASSERT_TRUE(WriteSetting(keys::PenColor, "255"));
  // Taken after both writes, so the 600 reads below must add nothing, even those of the missing
  // LogoFile.
  const uint64_t parses = SettingsParseCount();
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(ReadPenSize(), 3);
    EXPECT_EQ(ReadPenColor(), 255);
    EXPECT_EQ(ReadSetting(keys::LogoFile, "none"), "none");
  }
  EXPECT_EQ(SettingsParseCount(), parses) << "reading an unchanged file parses nothing";
  ASSERT_TRUE(WriteSetting(keys::PenSize, "4"));
  EXPECT_EQ(ReadPenSize(), 4);
  // The count is read after both the write and the read that follows, so between them they may
  // parse once.
  EXPECT_EQ(SettingsParseCount(), parses + 1) << "one write, one parse";
}

TEST_F(SettingsTest, ListenersHearEachChangedKeyAndNothingAfterUnsubscribing) {
  // Written before anyone listens, so it must not appear in the list below.
  ASSERT_TRUE(WriteSetting(keys::PenSize, "3"));
  auto heard = std::make_unique<Heard>();
  ASSERT_TRUE(WriteSetting(keys::PenSize, "5"));
  ASSERT_TRUE(WriteSetting(keys::LogoFile, "/a.png"));
  ASSERT_TRUE(WriteSetting(keys::LogoFile, "/a.png"));
  EXPECT_EQ(heard->Take(), (std::vector<std::string>{"PenSize", "LogoFile"})) << "an unchanged value is no change";
  // A listener may read settings while it is told.
  std::string seen;
  // Reading from inside the callback would hang if the store held a plain lock while telling its
  // listeners. Getting "6" also shows that the new value is in place before the announcement. The
  // lambda refers to a local string, so it has to be unsubscribed before the test ends.
  const int id = SubscribeSettings([&seen](std::string_view key) { seen = key == "PenSize" ? ReadSetting(key) : seen; });
  ASSERT_TRUE(WriteSetting(keys::PenSize, "6"));
  EXPECT_EQ(seen, "6");
  UnsubscribeSettings(id);
  heard.reset();
  ASSERT_TRUE(WriteSetting(keys::PenSize, "7"));
  EXPECT_EQ(seen, "6");
}

// Another process changes the file: a second copy of the program (a new file put in place), an
// editor writing in place with the same or another length, or the file is removed.
enum class OtherWriter { SecondCopy, InPlaceSameLength, InPlaceLonger, Removed };

class SettingsOtherProcess : public SettingsTest, public ::testing::WithParamInterface<OtherWriter> {};

TEST_P(SettingsOtherProcess, ChangesAreSeenAtTheNextReadAndAnnounced) {
  ASSERT_TRUE(WriteSetting(keys::PenSize, "3"));
  ASSERT_TRUE(WriteSetting(keys::LogoFile, "/a.png"));
  // Fills the copy in memory, so the later reads can be right only if the store notices that the
  // file has changed.
  EXPECT_EQ(ReadPenSize(), 3);
  Heard heard;
  std::string expectPen = "9", expectLogo = "/a.png";
  switch (GetParam()) {
    case OtherWriter::SecondCopy: {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      // _exit skips the exit handlers and destructors of the copied test process. The child's
      // listener fills the child's own memory, so the parent hears of PenSize only by noticing the
      // new file.
      if (child == 0) _exit(WriteSetting(keys::PenSize, "9") ? 0 : 1);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
    case OtherWriter::InPlaceSameLength:
      // 9 replaces 3, so the file keeps its length and its size alone cannot give the change away.
      WriteFile("[trv_recorder]\nPenSize=9\nLogoFile=/a.png\n");
      break;
    case OtherWriter::InPlaceLonger:
      WriteFile("[trv_recorder]\nPenSize=9\nLogoFile=/b/c.png\n");
      expectLogo = "/b/c.png";
      break;
    case OtherWriter::Removed:
      std::filesystem::remove(SettingsPath());
      expectPen = "", expectLogo = "";
      break;
  }
  // The reads come before Take because reading is what makes the store discover the change and
  // announce it.
  EXPECT_EQ(ReadSetting(keys::PenSize), expectPen);
  EXPECT_EQ(ReadSetting(keys::LogoFile), expectLogo);
  std::vector<std::string> keysHeard = heard.Take();
  // Sorted because the order of the announcements is not part of the rule; LogoFile goes in front
  // below to match.
  std::sort(keysHeard.begin(), keysHeard.end());
  std::vector<std::string> expected{"PenSize"};
  if (expectLogo != "/a.png") expected.insert(expected.begin(), "LogoFile");
  EXPECT_EQ(keysHeard, expected);
  // A write afterwards keeps what the other process wrote.
  ASSERT_TRUE(WriteSetting(keys::CursorDefault, "1"));
  EXPECT_EQ(ReadSetting(keys::PenSize), expectPen);
}

std::string OtherWriterName(const ::testing::TestParamInfo<OtherWriter>& info) {
  // Indexed by the enum's value, so the order must match OtherWriter.
  static const char* const kNames[] = {"SecondCopy", "InPlaceSameLength", "InPlaceLonger", "Removed"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Writers, SettingsOtherProcess,
                         ::testing::Values(OtherWriter::SecondCopy, OtherWriter::InPlaceSameLength,
                                           OtherWriter::InPlaceLonger, OtherWriter::Removed),
                         OtherWriterName);

// Threads 0 and 2 write while 1 and 3 read. The two values differ in length, so a mixture of them
// or a cut-off one would equal neither.
TEST_F(SettingsTest, ReadersAndWritersOnManyThreadsSeeWholeValues) {
  Heard heard;
  std::vector<std::thread> threads;
  std::atomic<bool> torn{false};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &torn] {
      for (int i = 0; i < 100; ++i) {
        if (t % 2 == 0) {
          ASSERT_TRUE(WriteSetting(keys::SaveAsDirectory, i % 2 ? "/long/folder/name/" : "/s/"));
        } else {
          // The default is one of the two valid values, because a reader may run before the first
          // write.
          const std::string v = ReadSetting(keys::SaveAsDirectory, "/s/");
          if (v != "/s/" && v != "/long/folder/name/") torn = true;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(heard.Take().empty());
}

}  // namespace
