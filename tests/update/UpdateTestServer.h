#pragma once
// The update server of the tests: tests/update/https_update_server.py on 127.0.0.1 with a
// certificate made by `openssl req` for this run, manifests signed with `openssl pkeyutl` and the
// tests' key pair of tests/data/update. Plus a byte-for-byte picture of a folder.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestServers.h"

namespace trv::test {

class UpdateTestServer {
 public:
  ~UpdateTestServer() { Stop(); }
  bool Start();
  void Stop();
  int Port() const { return port_; }
  // "127.0.0.1:PORT", the value of the UpdateServer setting.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "https://" + Host() + path; }
  // The served folder and the certificate to trust (UpdateCaFile).
  const std::string& Root() const { return root_; }
  const std::string& CaFile() const { return cert_; }
  // Puts bytes at path (below Root()).
  void Put(const std::string& path, const std::string& bytes);
  // Puts the manifest at path and its signature at path + ".sig" (or a signature of other bytes).
  void PutSignedManifest(const std::string& path, const std::string& xml, const std::string& signedBytes = {});
  // The cloud document service's secret, the time it answers and the page it shows once the
  // signatures check out.
  void SetCloud(const std::string& secret, const std::string& time, const std::string& pageHtml);
  // Every request so far: "METHOD PATH BODY", cloud requests followed by " VALID" or " INVALID".
  std::vector<std::string> Log() const;

 private:
  ChildProcess proc_;
  std::string dir_, root_, cert_, key_, log_;
  int port_ = 0;
};

// Puts the tests' public key into a program folder as update-test-key.hex, which the programs of
// a build with tests trust.
void TrustTestKeyIn(const std::string& programFolder);
// Signs bytes with the tests' private key; returns the 64-byte signature (empty on failure).
std::string SignWithTestKey(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes, int mode = 0644);

// Every entry below folder (relative path -> "mode:" + content, symbolic links as "link:" +
// target), to compare a folder before and after byte for byte.
std::map<std::string, std::string> FolderPicture(const std::string& folder);

// One file entry of a manifest.
struct ManifestFile {
  std::string file, version, url, content;  // size and sha256 come from content
  long long sizeOverride = -1;
  std::string shaOverride = {};
};
// product: the series the manifest belongs to ("trvRecorder" for the program files).
std::string MakeManifest(unsigned long long serial, const std::vector<ManifestFile>& files,
                         const std::string& product = "trvRecorder");

// Polls done every 100 ms for up to ms milliseconds, for tests that wait on other processes.
template <typename F>
bool WaitFor(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

}  // namespace trv::test
