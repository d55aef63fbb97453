// trvRecorderUpdate run as the main program runs it, against a real HTTPS update server on
// 127.0.0.1: a private program folder holds a copy of the updater, an old "trvRecorder" (a
// script that notes each start) and an old library.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLockFile>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Paths.h"
#include "SettingsUnit.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"

namespace trv::test {
namespace {

namespace fs = std::filesystem;

// Each start appends one line to the marker, so its content tells both which program ran and how
// often: "old\n" is exactly one start of the old one.
const std::string kOldProgram = "#!/bin/sh\necho old >> \"$TRV_TEST_MARKER\"\n";
const std::string kNewProgram = "#!/bin/sh\necho new >> \"$TRV_TEST_MARKER\"\n";
const std::string kOldLibrary = "old library bytes";
// 300,011 bytes, far longer than the other files, so its transfer is more than a few bytes.
const std::string kNewLibrary = std::string(300000, 'L') + "new library";

// Gives each test its own server and an installation at serial 1 with both files at 1.0.0.0. The
// marker lies in base_, beside the program folder, so a restarted program that writes it does not
// alter the picture taken of prog_.
class UpdaterProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    base_ = MakeTempDir("install");
    prog_ = base_ + "/prog";
    fs::create_directories(prog_);
    fs::copy_file(BinDir() + "/trvRecorderUpdate", prog_ + "/trvRecorderUpdate");
    TrustTestKeyIn(prog_);
    WriteFileBytes(prog_ + "/trvRecorder", kOldProgram, 0755);
    WriteFileBytes(prog_ + "/libtrv.so", kOldLibrary, 0644);
    WriteFileBytes(prog_ + "/installed.xml",
                   "<?xml version=\"1.0\"?>\n<installed serial=\"1\">\n"
                   "<file file=\"trvRecorder\" version=\"1.0.0.0\" sha256=\"\" serial=\"1\"/>\n"
                   "<file file=\"libtrv.so\" version=\"1.0.0.0\" sha256=\"\" serial=\"1\"/>\n</installed>\n");
    marker_ = base_ + "/started.txt";
    ASSERT_TRUE(WriteSetting(keys::UpdateServer, server_.Host()));
    ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, server_.CaFile()));
    // Both new files are served for every test; a test then publishes the manifest that decides
    // whether and from where they are fetched.
    server_.Put("/files/trvRecorder", kNewProgram);
    server_.Put("/files/libtrv.so", kNewLibrary);
  }

  std::vector<ManifestFile> NewFiles(const std::string& programVersion = "2.0.0.1") const {
    return {{"trvRecorder", programVersion, server_.Url("/files/trvRecorder"), kNewProgram},
            {"libtrv.so", "1.0.0.1", server_.Url("/files/libtrv.so"), kNewLibrary}};
  }

  CommandResult RunUpdater() {
    // The argument names the program to start afterwards. The marker path is set in the updater's
    // environment and reaches that program by inheritance.
    return RunCommand({prog_ + "/trvRecorderUpdate", prog_ + "/trvRecorder"}, 90,
                      {{"QT_QPA_PLATFORM", "offscreen"}, {"TRV_TEST_MARKER", marker_}});
  }

  // What the restarted trvRecorder noted, after giving it a moment to start.
  std::string Started() {
    // Polls for up to 100 x 50 ms = 5 s, because the program may still be starting when the
    // updater has already ended. If nothing starts, the result is empty and the caller's
    // comparison fails.
    for (int i = 0; i < 100 && ReadFileBytes(marker_).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadFileBytes(marker_);
  }

  UpdateTestServer server_;
  std::string base_, prog_, marker_;
};

TEST_F(UpdaterProgram, NewerVersionIsFetchedVerifiedAndInstalledInOrder) {
  // A process of ours that happens to carry a listed file's name.
  const std::string other = MakeTempDir("other");
  // A copy of sleep under the name trvRecorder, outside the program folder, has to outlive the
  // update: it would end if the updater picked processes by name.
  fs::copy_file("/bin/sleep", other + "/trvRecorder");
  ChildProcess namesake;
  ASSERT_TRUE(namesake.Start({other + "/trvRecorder", "120"}));

  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(2, NewFiles()));
  const CommandResult r = RunUpdater();
  EXPECT_EQ(r.exitCode, 0) << r.err;

  EXPECT_EQ(ReadFileBytes(prog_ + "/trvRecorder"), kNewProgram);
  EXPECT_EQ(ReadFileBytes(prog_ + "/libtrv.so"), kNewLibrary);
  // The server's copy is written with mode 0644 and the manifest carries no mode, so the execute
  // bit has to be set on the updater's side.
  EXPECT_EQ(fs::status(prog_ + "/trvRecorder").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const std::string installed = ReadFileBytes(prog_ + "/installed.xml");
  EXPECT_NE(installed.find("<installed serial=\"2\">"), std::string::npos) << installed;
  EXPECT_NE(installed.find("file=\"trvRecorder\" version=\"2.0.0.1\" sha256=\"" + Sha256Hex(kNewProgram)),
            std::string::npos)
      << installed;
  EXPECT_NE(installed.find("file=\"libtrv.so\" version=\"1.0.0.1\" sha256=\"" + Sha256Hex(kNewLibrary)),
            std::string::npos)
      << installed;
  // The staging folder would lie inside the program folder, so listing its direct entries is
  // enough.
  for (const auto& entry : fs::directory_iterator(prog_))
    EXPECT_EQ(entry.path().filename().string().find(".trvupdate-"), std::string::npos) << "staging folder left";
  EXPECT_EQ(Started(), "new\n") << "the new trvRecorder runs";
  EXPECT_TRUE(namesake.Running()) << "no process is ended by its name";

  const std::vector<std::string> log = server_.Log();
  // The exact count matters as much as the order: manifest, signature, then one request for each
  // file, with none repeated.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], std::string("POST ") + update::kProgramFilesEndpoint + " mac=");
  EXPECT_EQ(log[1], std::string("GET ") + update::kProgramFilesEndpoint + ".sig ");
  EXPECT_EQ(log[2], "GET /files/trvRecorder ");
  EXPECT_EQ(log[3], "GET /files/libtrv.so ");
}

TEST_F(UpdaterProgram, WaitsForTheRunningProgramToEndBeforeChangingAnything) {
  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(2, NewFiles()));
  // trvRecorder still running: its single-instance lock is held.
  ASSERT_TRUE(platform::MakeFolders(platform::DataFolder()));
  // The test process itself holds the lock and so plays the running program. The unique_ptr lets
  // the test release it at a chosen moment, as destroying a QLockFile unlocks it.
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(platform::InstanceLockPath("trvRecorder")));
  ASSERT_TRUE(lock->tryLock(0));
  ChildProcess updater;
  ASSERT_TRUE(updater.Start({prog_ + "/trvRecorderUpdate", prog_ + "/trvRecorder"},
                            {{"QT_QPA_PLATFORM", "offscreen"}, {"TRV_TEST_MARKER", marker_}}));
  // Waits up to 10 s for manifest, signature and both files. Downloading is allowed while the
  // program runs; only the swap has to wait.
  for (int i = 0; i < 200 && server_.Log().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server_.Log().size(), 4u) << "both files fetched";
  // With all files fetched, an updater that ignored the lock would swap within this pause and be
  // caught by the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ReadFileBytes(prog_ + "/trvRecorder"), kOldProgram) << "nothing is swapped while the program runs";
  EXPECT_TRUE(ReadFileBytes(marker_).empty());
  lock.reset();  // the program ends
  // The swap follows the release at a time the test does not control, so it is polled for up to 5
  // s.
  for (int i = 0; i < 100 && ReadFileBytes(prog_ + "/trvRecorder") != kNewProgram; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFileBytes(prog_ + "/trvRecorder"), kNewProgram);
  EXPECT_EQ(Started(), "new\n");
}

// Uses a real X server, because the cancel is a mouse click on the updater's own window.
TEST_F(UpdaterProgram, CancelDuringTheSecondFileChangesNothingAndStartsTheOldProgram) {
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start(1280, 720));
  std::vector<ManifestFile> files = NewFiles();
  // Only the second file stalls, so the cancel comes after the first one could be fetched in full,
  // when there is something to discard.
  files[1].url = server_.Url("/stall/files/libtrv.so");  // the server holds this one back
  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(2, files));
  const auto before = FolderPicture(prog_);
  ChildProcess updater;
  const std::string exitFile = base_ + "/exit";
  // Start() does not wait for the process, so a shell wraps the updater and stores its exit code
  // in a file. After -c and the script, sh assigns the next two arguments to $0 and $1, which
  // keeps the paths out of the quoted script.
  ASSERT_TRUE(updater.Start({"/bin/sh", "-c", "\"$0\" \"$1\"; echo $? > " + exitFile, prog_ + "/trvRecorderUpdate",
                             prog_ + "/trvRecorder"},
                            {{"DISPLAY", xvfb.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"TRV_TEST_MARKER", marker_}}));
  auto asked = [&] {
    for (const std::string& line : server_.Log())
      if (line.rfind("GET /stall/", 0) == 0) return true;
    return false;
  };
  // Clicking only after the stalled request has arrived, within 15 s, ensures that the cancel hits
  // the second file.
  for (int i = 0; i < 300 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(asked());
  // The close button in the window's header, found through the window's place on the screen.
  const CommandResult geometry = RunCommand(
      {"xdotool", "search", "--sync", "--name", "Mirevo", "getwindowgeometry", "--shell"}, 10, {{"DISPLAY", xvfb.Display()}});
  // With --shell xdotool prints lines such as "X=353"; the number is what follows the equals sign.
  int x = 0, y = 0, width = 0;
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
  }
  // Confirms that the right window was found before anything is clicked. Without a match width
  // stays 0 and the test stops here. A change to the window's width must be followed here.
  ASSERT_EQ(width, 574) << geometry.out << geometry.err;
  // The button is located from the right edge and the top. For a window at 353,200 the click goes
  // to 353 + 574 - 25 = 902 and 200 + 27 = 227.
  RunCommand({"xdotool", "mousemove", std::to_string(x + width - 25), std::to_string(y + 27), "click", "1"}, 10,
             {{"DISPLAY", xvfb.Display()}});
  // The shell writes the file only after the updater has ended, so any content means it is over.
  for (int i = 0; i < 100 && ReadFileBytes(exitFile).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFileBytes(exitFile), "1\n") << "ends at once, as cancelled";
  EXPECT_EQ(FolderPicture(prog_), before);
  EXPECT_EQ(Started(), "old\n");
}

TEST_F(UpdaterProgram, NothingNewerChangesNothingAndStartsTheProgramAgain) {
  // The serial still rises from 1 to 2 while both versions equal the installed ones: the versions
  // decide whether there is anything to install.
  std::vector<ManifestFile> files = NewFiles("1.0.0.0");
  files[1].version = "1.0.0.0";
  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(2, files));
  const auto before = FolderPicture(prog_);
  const CommandResult r = RunUpdater();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The picture includes installed.xml, so the higher serial must not be recorded either.
  EXPECT_EQ(FolderPicture(prog_), before);
  EXPECT_EQ(Started(), "old\n");
  EXPECT_EQ(server_.Log().size(), 2u) << "manifest and signature only";
}

// The tests' key (its private half is in the repository) never leaves the build tree: an
// installed updater finds no key and asks nothing, and no installed file carries the key.
TEST_F(UpdaterProgram, AnInstalledCopyTrustsNoManifestSignedWithTheTestsKey) {
  // Removes four characters, the length of "/bin", to get from the folder of the programs to the
  // build folder that cmake --install expects.
  const std::string build = BinDir().substr(0, BinDir().size() - 4);
  const std::string prefix = MakeTempDir("prefix");
  const CommandResult installed = RunCommand({"cmake", "--install", build, "--prefix", prefix}, 120);
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  std::string key = ReadFileBytes(SourceDir() + "/tests/data/update/update_test_key.pub.hex");
  // Only the first line is kept; a line break left at the end could keep the search below from
  // matching a file that does hold the key.
  key = key.substr(0, key.find_first_of("\r\n"));
  // The picture holds the full bytes of regular files, so programs and libraries are searched as
  // well as text files.
  for (const auto& [file, content] : FolderPicture(prefix))
    EXPECT_EQ(content.find(key), std::string::npos) << file << " carries the tests' key";

  // The manifest is correctly signed and newer, so a refusal can only come from the key that the
  // installed copy lacks.
  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(2, NewFiles()));
  const auto before = FolderPicture(prefix);
  const CommandResult r = RunCommand({prefix + "/bin/trvRecorderUpdate"}, 90, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(FolderPicture(prefix), before);
  // Stronger than a refused manifest: the updater must stop before it contacts the server at all.
  EXPECT_TRUE(server_.Log().empty()) << "nothing is asked without a trusted key";
}

// A configure that would build the tests' key into the programs stops and says how to pass the
// release key.
TEST(UpdateKeyConfigure, TheTestsKeyIsRefusedAsTheReleaseKey) {
  std::string key = ReadFileBytes(SourceDir() + "/tests/data/update/update_test_key.pub.hex");
  key = key.substr(0, key.find_first_of("\r\n"));
  // A fresh build folder keeps cached values of an earlier configure out of the result. The key is
  // passed just as a release key would be.
  const CommandResult r =
      RunCommand({"cmake", "-S", SourceDir(), "-B", MakeTempDir("configure"), "-G", "Ninja", "-DTRV_BUILD_TESTS=OFF",
                  "-DTRV_BUILD_BENCH=OFF", "-DTRV_UPDATE_PUBLIC_KEY=" + key},
                 240);
  EXPECT_NE(r.exitCode, 0) << r.out;
  // CMake wraps its messages: compare the words.
  std::string words;
  // Reading word by word and joining with single spaces undoes the wrapping: "Pass the\n  release
  // key" becomes "Pass the release key".
  std::istringstream in(r.err);
  for (std::string w; in >> w;) words += w + " ";
  EXPECT_NE(words.find("Pass the release key instead: cmake -DTRV_UPDATE_PUBLIC_KEY=<64 hex digits>"), std::string::npos)
      << r.err;
}

// The toolkit's manifests are signed with the same key: one served as the program files'
// manifest installs nothing and raises no serial.
TEST_F(UpdaterProgram, AToolkitManifestIsNotTakenForTheProgramFiles) {
  // Serial 7, the versions, the hashes and the signature would all be accepted; the product name
  // is the one thing wrong.
  server_.PutSignedManifest(update::kProgramFilesEndpoint, MakeManifest(7, NewFiles(), update::kToolkitProduct));
  const auto before = FolderPicture(prog_);
  const CommandResult r = RunUpdater();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(FolderPicture(prog_), before) << "installed.xml keeps serial 1";
  // Two requests show that the product is checked before any file is fetched.
  EXPECT_EQ(server_.Log().size(), 2u) << "manifest and signature only";
  EXPECT_EQ(Started(), "old\n");
}

// Every refused update leaves the program folder as it was, byte for byte, writes nothing beside
// it, and starts the old program again.
struct RefusedUpdate {
  // One way to spoil a valid update. arrange is a plain function pointer, so the lambdas below may
  // capture nothing and work only through their reference parameters.
  const char* name;
  void (*arrange)(UpdateTestServer& server, std::vector<ManifestFile>& files, unsigned long long& serial,
                  bool& badSignature);
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const RefusedUpdate& c, std::ostream* os) { *os << c.name; }

class UpdaterRefuses : public UpdaterProgram, public testing::WithParamInterface<RefusedUpdate> {};

TEST_P(UpdaterRefuses, NothingChangesAndTheOldProgramRunsAgain) {
  std::vector<ManifestFile> files = NewFiles();
  unsigned long long serial = 2;
  bool badSignature = false;
  // Runs before the manifest is built, so its changes to files and serial are covered by a good
  // signature unless the case asks for a bad one.
  GetParam().arrange(server_, files, serial, badSignature);
  const std::string manifest = MakeManifest(serial, files);
  // The bad signature is a genuine one made over the manifest plus one space, so it is well formed
  // and fails only because the bytes differ.
  server_.PutSignedManifest(update::kProgramFilesEndpoint, manifest, badSignature ? manifest + " " : std::string());
  const auto before = FolderPicture(prog_);
  // Covers the parent folder too, and so would show a file that was written beside prog_.
  const auto beside = FolderPicture(base_);

  const CommandResult r = RunUpdater();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(FolderPicture(prog_), before);
  auto besideAfter = FolderPicture(base_);
  // The restarted program may already have written its marker, which is the one permitted
  // difference.
  besideAfter.erase("started.txt");
  EXPECT_EQ(besideAfter, beside) << "nothing written outside the program folder";
  // "../evil" taken relative to prog_ would end up at this path.
  EXPECT_FALSE(fs::exists(base_ + "/evil"));
  EXPECT_EQ(Started(), "old\n") << "the old program runs again";
}

// The lambda at the end turns each case's name into the test's suffix, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRefuses,
    testing::Values(
        RefusedUpdate{"BadSignature", [](UpdateTestServer&, std::vector<ManifestFile>&, unsigned long long&,
                                         bool& bad) { bad = true; }},
        RefusedUpdate{"LowerVersion",
                      [](UpdateTestServer&, std::vector<ManifestFile>& f, unsigned long long&, bool&) {
                        f[1].version = "0.9.0.0";
                      }},
        RefusedUpdate{"ReplayedSerial",
                      [](UpdateTestServer&, std::vector<ManifestFile>&, unsigned long long& serial, bool&) {
                        // Equal to the installed serial, although the versions are newer: the
                        // serial has to be higher, not merely not lower.
                        serial = 1;
                      }},
        RefusedUpdate{"WrongHash",
                      [](UpdateTestServer&, std::vector<ManifestFile>& f, unsigned long long&, bool&) {
                        // The declared size still fits the served file, so only the hash
                        // comparison can tell.
                        f[1].shaOverride = Sha256Hex("something else");
                      }},
        RefusedUpdate{"NotFound",
                      [](UpdateTestServer& s, std::vector<ManifestFile>& f, unsigned long long&, bool&) {
                        // Nothing is put at this path, while the first file remains available: a
                        // failed second download must not leave the first one installed.
                        f[1].url = s.Url("/files/missing");
                      }},
        RefusedUpdate{"TransferCutShort",
                      [](UpdateTestServer& s, std::vector<ManifestFile>& f, unsigned long long&, bool&) {
                        // The manifest still declares the full 300,011 bytes and their hash.
                        f[1].url = s.Url("/cut/files/libtrv.so");
                      }},
        RefusedUpdate{"ParentFolderName",
                      [](UpdateTestServer& s, std::vector<ManifestFile>& f, unsigned long long&, bool&) {
                        // Added after two valid entries and with a working URL and matching hash,
                        // so the name alone has to cause the refusal.
                        f.push_back({"../evil", "1.0.0.0", s.Url("/files/libtrv.so"), kNewLibrary});
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trv::test
