/*
 * Runs a local HTTPS server as a child process and gives tests the means to fill and observe it.
 * All exchange goes through files in one temporary folder: tests write served content below its
 * root, the server appends its requests to a log there, and reading that log back shows what a
 * client asked for. Start() has to come first, since it sets the folder that the other server
 * methods build their paths from. The free functions make signed manifests, hashes and folder
 * pictures, leaving the cryptography to command line tools.
 */
#include "UpdateTestServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace trv::test {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string. The polling loops rely on
// this: they treat "not there yet" and "still empty" alike.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner block closes the stream, and so flushes it, before the mode is set. The chmod is
    // needed because a new file's mode is subject to the umask and an overwritten file keeps its
    // old one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(path.c_str(), mode);
}

bool UpdateTestServer::Start() {
  dir_ = MakeTempDir("https");
  root_ = dir_ + "/root";
  fs::create_directories(root_);
  cert_ = dir_ + "/cert.pem";
  key_ = dir_ + "/key.pem";
  log_ = dir_ + "/requests.log";
  // Created before the server runs, so that Log() gives an empty list until the first request.
  WriteFileBytes(log_, "");
  // The certificate is self-signed, so the same file serves as the server's certificate and as the
  // authority that clients are told to trust. Clients connect by address, hence the IP entry in
  // subjectAltName.
  const CommandResult made = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_,
                                         "-out", cert_});
  if (made.exitCode != 0) return false;
  const std::string portFile = dir_ + "/port";
  if (!proc_.Start({"/usr/bin/python3", SourceDir() + "/tests/update/https_update_server.py", "--root", root_, "--cert",
                    cert_, "--key", key_, "--log", log_, "--port-file", portFile, "--stall", "20", "--cloud-dir", dir_ + "/cloud"},
                   {}, dir_ + "/server.out"))
    return false;
  // Waits up to 200 x 25 ms = 5 s for the port file, and gives up early if the server process has
  // ended.
  for (int i = 0; i < 200; ++i) {
    const std::string port = ReadFileBytes(portFile);
    if (!port.empty()) {
      port_ = std::stoi(port);
      return true;
    }
    if (!proc_.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void UpdateTestServer::Stop() {
  // The destructor calls this too, also when Start() failed before any process was launched; the
  // pid check covers that case.
  if (proc_.Pid() > 0) proc_.Stop(2000);
}

// path must begin with "/", because it is joined to the root without a separator.
void UpdateTestServer::Put(const std::string& path, const std::string& bytes) { WriteFileBytes(root_ + path, bytes); }

void UpdateTestServer::PutSignedManifest(const std::string& path, const std::string& xml, const std::string& signedBytes) {
  Put(path, xml);
  // An empty signedBytes means "sign the manifest itself", so a signature over zero bytes cannot
  // be asked for here.
  Put(path + ".sig", SignWithTestKey(signedBytes.empty() ? xml : signedBytes));
}

// Writes into the folder that Start() passed to the server as --cloud-dir.
void UpdateTestServer::SetCloud(const std::string& secret, const std::string& time, const std::string& pageHtml) {
  WriteFileBytes(dir_ + "/cloud/secret", secret, 0600);
  WriteFileBytes(dir_ + "/cloud/time", time);
  WriteFileBytes(dir_ + "/cloud/page.html", pageHtml);
}

std::vector<std::string> UpdateTestServer::Log() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(log_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void TrustTestKeyIn(const std::string& programFolder) {
  WriteFileBytes(programFolder + "/update-test-key.hex",
                 ReadFileBytes(SourceDir() + "/tests/data/update/update_test_key.pub.hex"));
}

std::string SignWithTestKey(const std::string& bytes) {
  const std::string dir = MakeTempDir("sign");
  WriteFileBytes(dir + "/m", bytes);
  // With -rawin openssl takes the message itself as input, not a digest made beforehand.
  const CommandResult r = RunCommand({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                      SourceDir() + "/tests/data/update/update_test_key.pem", "-in", dir + "/m", "-out",
                                      dir + "/m.sig"});
  if (r.exitCode != 0) return {};
  return ReadFileBytes(dir + "/m.sig");
}

std::string Sha256Hex(const std::string& bytes) {
  const std::string dir = MakeTempDir("sha");
  WriteFileBytes(dir + "/m", bytes);
  const CommandResult r = RunCommand({"sha256sum", dir + "/m"});
  // sha256sum prints 64 hex digits followed by the file name; only the digits are kept.
  return r.out.substr(0, 64);
}

// Modes are recorded as decimal numbers: a 0644 file "a" holding "x" becomes "420:x", and a 0755
// folder "dir:493". A folder that does not exist gives an empty picture, since the iterator then
// starts at its end.
std::map<std::string, std::string> FolderPicture(const std::string& folder) {
  std::map<std::string, std::string> picture;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).string();
    // lstat describes the link itself, so a link replaced by a copy of its target shows as a
    // change.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode))
      picture[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      picture[rel] = "dir:" + std::to_string(st.st_mode & 07777);
    else
      picture[rel] = std::to_string(st.st_mode & 07777) + ":" + ReadFileBytes(it->path().string());
  }
  return picture;
}

// Values go into the XML as they are, so callers must pass text that needs no escaping.
std::string MakeManifest(unsigned long long serial, const std::vector<ManifestFile>& files, const std::string& product) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<update serial=\"" + std::to_string(serial) +
                    "\">\n  <product name=\"" + product + "\"/>\n  <files>\n";
  for (const ManifestFile& f : files) {
    // Only a negative sizeOverride means "derive it from the content"; 0 is a real override and is
    // written as size 0.
    const long long size = f.sizeOverride >= 0 ? f.sizeOverride : static_cast<long long>(f.content.size());
    const std::string sha = f.shaOverride.empty() ? Sha256Hex(f.content) : f.shaOverride;
    xml += "    <file file=\"" + f.file + "\" version=\"" + f.version + "\" url=\"" + f.url + "\" size=\"" +
           std::to_string(size) + "\" sha256=\"" + sha + "\"/>\n";
  }
  xml += "  </files>\n</update>\n";
  return xml;
}

}  // namespace trv::test
