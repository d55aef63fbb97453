/*
 * Flattens AMF0 values from a message into a list of key and text pairs. A key is first set
 * pending in THash, and the next value TDeserializer reads takes it; property names become the
 * pending keys of their values, so nested objects end up side by side in one list. A failure stays
 * set and stops further reading until ClearFailed, while pairs already stored remain.
 */
#include "u_Deserializer.h"

#include <cmath>
#include <strings.h>

#include "u_Serializer.h"

namespace trv {

bool THash::SetPendingKey(std::string_view key) {
  if (key.size() > kMaxKey) return false;
  pending_.assign(key);
  hasPending_ = true;
  return true;
}

// Uses the key up even when Add refuses the value, so a later value cannot land under it.
void THash::PutValue(std::string_view value) {
  if (!hasPending_) return;
  Add(pending_, value);
  pending_.clear();
  hasPending_ = false;
}

void THash::PutInteger(long long n) { PutValue(std::to_string(n)); }

bool THash::Add(std::string_view key, std::string_view value) {
  if (key.empty() || key.size() > kMaxKey || value.empty() || value.size() > kMaxValue) return false;
  entries_.emplace_back(std::string(key), std::string(value));
  return true;
}

// Case is ignored and the first of several equal keys wins. Empty means absent, since Add stores
// no empty value.
std::string THash::Get(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k.size() == key.size() && strncasecmp(k.data(), key.data(), k.size()) == 0) return v;
  return {};
}

bool THash::EntryAt(size_t i, std::string& key, std::string& value) const {
  if (i >= entries_.size()) return false;
  key = entries_[i].first;
  value = entries_[i].second;
  return true;
}

void THash::Clear() {
  entries_.clear();
  pending_.clear();
  hasPending_ = false;
}

bool TDeserializer::ReadText(TByteBuffer& b, uint32_t length, std::string& out) {
  // Tested before the copy, so a length far beyond the message cannot cause a huge allocation.
  if (length > static_cast<uint32_t>(b.Remaining())) {
    failed_ = true;
    return false;
  }
  out.assign(reinterpret_cast<const char*>(b.Current()), length);
  b.Skip(static_cast<int32_t>(length));
  return true;
}

TAmfKind TDeserializer::ReadValue(TByteBuffer& b) { return ReadValueAt(b, 0); }

void TDeserializer::ReadPropertyList(TByteBuffer& b) { ReadPropertiesAt(b, 0); }

TAmfKind TDeserializer::ReadValueAt(TByteBuffer& b, int depth) {
  THash& t = target_ ? *target_ : scratch_;
  // Nesting is bounded because each level recurses on the stack.
  if (failed_ || depth > kMaxDepth || b.Remaining() < 1) {
    failed_ = true;
    return TAmfKind::Invalid;
  }
  TAmfKind kind = TAmfKind::Invalid;
  long long integer = 0;
  std::string text;
  switch (b.GetByte()) {
    case amf0::kNumber: {
      kind = TAmfKind::Number;
      double v = b.GetDouble();
      // Only values an integer can hold are stored as such; the rest (huge, NaN) as 0.
      double r = std::nearbyint(v);
      if (std::isfinite(r) && std::fabs(r) < 9.0e18) integer = static_cast<long long>(r);
      break;
    }
    case amf0::kBoolean:
      kind = TAmfKind::Boolean;
      integer = b.GetByte();
      break;
    case amf0::kString:
      kind = TAmfKind::String;
      if (ReadText(b, b.Get16(), text)) t.PutValue(text);
      break;
    case amf0::kLongString:
      kind = TAmfKind::String;
      if (ReadText(b, b.Get32(), text)) t.PutValue(text);
      break;
    case amf0::kTypedObject:
      if (!ReadText(b, b.Get16(), text)) break;
      [[fallthrough]];
    case amf0::kObject:
      kind = TAmfKind::Object;
      ReadPropertiesAt(b, depth + 1);
      break;
    case amf0::kNull:
    case amf0::kUndefined:
      kind = TAmfKind::Null;
      break;
    case amf0::kEcmaArray:
      kind = TAmfKind::EcmaArray;
      // The element count is not needed: the list ends with its own marker.
      b.Skip(4);
      ReadPropertiesAt(b, depth + 1);
      break;
    case amf0::kStrictArray: {
      kind = TAmfKind::StrictArray;
      uint32_t n = b.Get32();
      // Every value takes at least one byte, so the message bounds the loop whatever n says.
      uint32_t i = 0;
      for (; i < n && !failed_ && !b.Underflow() && b.Remaining() > 0; ++i) ReadValueAt(b, depth + 1);
      if (i < n) failed_ = true;
      break;
    }
    case amf0::kDate:
      kind = TAmfKind::Date;
      // 8 bytes of time and 2 of time zone.
      b.Skip(10);
      break;
    default:
      failed_ = true;
      return TAmfKind::Invalid;
  }
  if (b.Underflow()) failed_ = true;
  if (failed_) return TAmfKind::Invalid;
  // Does nothing when the value has used the key already, as text does; null, a date or an empty
  // object stores 0 under it.
  t.PutInteger(integer);
  return kind;
}

void TDeserializer::ReadPropertiesAt(TByteBuffer& b, int depth) {
  THash& t = target_ ? *target_ : scratch_;
  if (depth > kMaxDepth) {
    failed_ = true;
    return;
  }
  std::string key;
  while (!failed_ && b.Remaining() >= 3) {
    const uint8_t* p = b.Current();
    if (p[0] == 0 && p[1] == 0 && p[2] == amf0::kObjectEnd) {
      b.Skip(3);
      return;
    }
    if (!ReadText(b, b.Get16(), key)) return;
    // A key still waiting takes the first property's name: Param before an object that opens with
    // level "status" gives Param=level and then level=status. For later properties nothing is
    // pending and this call has no effect.
    t.PutValue(key);
    t.SetPendingKey(key);
    ReadValueAt(b, depth);
  }
}

}  // namespace trv
