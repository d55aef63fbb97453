#pragma once
// AMF0 reader. Everything read is flattened into a THash: an ordered list of text key/value pairs
// (despite its name, not a digest). Bytes from the network are untrusted: reading stops at the end
// of the message, at an unknown marker, or at a nesting depth no server needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "u_ByteBuffer.h"

namespace trv {

class THash {
 public:
  static constexpr size_t kMaxKey = 127;
  static constexpr size_t kMaxValue = 8191;

  bool SetPendingKey(std::string_view key);
  bool HasPendingKey() const { return hasPending_; }
  void PutValue(std::string_view value);
  void PutInteger(long long n);
  // Appends when the key has 1-127 characters and the value 1-8191; otherwise nothing.
  bool Add(std::string_view key, std::string_view value);
  // The value of the first entry whose key matches, ignoring letter case; "" when none.
  std::string Get(std::string_view key) const;
  bool EntryAt(size_t i, std::string& key, std::string& value) const;
  size_t Count() const { return entries_.size(); }
  void Clear();
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::string pending_;
  bool hasPending_ = false;
};

enum class TAmfKind { Number, Boolean, String, Object, Null, EcmaArray, StrictArray, Date, Invalid };

class TDeserializer {
 public:
  static constexpr int kMaxDepth = 32;

  void SetTarget(THash* target) { target_ = target; }
  // Reads one value at the buffer's Position. Invalid when the message ended early, the marker is
  // unknown, or the nesting is too deep; the reader then stops and Failed() stays true.
  TAmfKind ReadValue(TByteBuffer& b);
  void ReadPropertyList(TByteBuffer& b);
  bool Failed() const { return failed_; }
  void ClearFailed() { failed_ = false; }

 private:
  TAmfKind ReadValueAt(TByteBuffer& b, int depth);
  void ReadPropertiesAt(TByteBuffer& b, int depth);
  bool ReadText(TByteBuffer& b, uint32_t length, std::string& out);

  THash* target_ = nullptr;
  THash scratch_;
  bool failed_ = false;
};

}  // namespace trv
