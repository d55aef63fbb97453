/*
 * Appends AMF0 values to a byte buffer, each as a type marker followed by its data. Properties are
 * built from two steps, a name without a marker and then an ordinary value. The caller keeps the
 * order right: a start call, the properties, then the object end. The TInvokeBuffer methods apply
 * the same writers to the buffer itself.
 */
#include "u_Serializer.h"

namespace trv {

void TSerializer::WriteBoolean(TByteBuffer& b, bool v) {
  b.PutByte(amf0::kBoolean);
  b.PutByte(v ? 1 : 0);
}

void TSerializer::WriteNumber(TByteBuffer& b, double v) {
  b.PutByte(amf0::kNumber);
  b.PutDouble(v);
}

void TSerializer::WriteString(TByteBuffer& b, std::string_view s) {
  if (s.size() > 0xFFFF) {
    b.PutByte(amf0::kLongString);
    b.Put32(static_cast<uint32_t>(s.size()));
  } else {
    b.PutByte(amf0::kString);
    b.Put16(static_cast<uint16_t>(s.size()));
  }
  b.PutText(s);
}

void TSerializer::WriteObjectStart(TByteBuffer& b) { b.PutByte(amf0::kObject); }
void TSerializer::WriteNull(TByteBuffer& b) { b.PutByte(amf0::kNull); }

void TSerializer::WriteEcmaArrayStart(TByteBuffer& b) {
  b.PutByte(amf0::kEcmaArray);
  // The count is written as 0 because the number of entries is not known yet; the end marker
  // closes the array.
  b.Put32(0);
}

void TSerializer::WriteObjectEnd(TByteBuffer& b) {
  // An empty name followed by the end marker closes an object.
  b.Put16(0);
  b.PutByte(amf0::kObjectEnd);
}

void TSerializer::WritePropertyName(TByteBuffer& b, std::string_view name) {
  if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
  b.Put16(static_cast<uint16_t>(name.size()));
  b.PutText(name);
}

void TSerializer::WriteProperty(TByteBuffer& b, std::string_view name, bool v) {
  WritePropertyName(b, name);
  WriteBoolean(b, v);
}

void TSerializer::WriteProperty(TByteBuffer& b, std::string_view name, double v) {
  WritePropertyName(b, name);
  WriteNumber(b, v);
}

void TSerializer::WriteProperty(TByteBuffer& b, std::string_view name, std::string_view v) {
  WritePropertyName(b, name);
  WriteString(b, v);
}

bool TInvokeBuffer::Property(std::string_view name, std::string_view v) {
  // An empty name would begin with the same two zero bytes as an object end, so nothing is
  // written.
  if (name.empty()) return false;
  TSerializer::WriteProperty(*this, name, v);
  return true;
}

bool TInvokeBuffer::Property(std::string_view name, double v) {
  if (name.empty()) return false;
  TSerializer::WriteProperty(*this, name, v);
  return true;
}

bool TInvokeBuffer::Property(std::string_view name, bool v) {
  if (name.empty()) return false;
  TSerializer::WriteProperty(*this, name, v);
  return true;
}

}  // namespace trv
