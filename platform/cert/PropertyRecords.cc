/*
 * Converts certificate properties and the key-provider property between in-memory forms and the
 * little-endian byte layouts described in PropertyRecords.h, using the small append and patch
 * helpers in the anonymous namespace. SerializeProperties and ParseProperties handle the stream of
 * id/reserved/length records, keeping the certificate apart as property 32. SerializeKeyProvInfo
 * writes a 28-byte header and patches its offsets as the parameter table, the parameter data and
 * the strings are appended. ParseKeyProvInfo reads that layout back into a KeyProvInfo and checks
 * every offset against the buffer. ExpandKeyProvInfo turns a KeyProvInfo into one self-contained
 * CRYPT_KEY_PROV_INFO buffer through the two-call output helper.
 */
#include "platform/cert/PropertyRecords.h"

#include <cstring>

#include "platform/base/ByteView.h"
#include "platform/base/Errors.h"
#include "platform/base/TwoCallOutput.h"

namespace tessaline::cert {
namespace {

// Property id under which the DER certificate itself travels; every other id is an ordinary
// property.
constexpr DWORD kCertificateProperty = 32;
// When parsing, only the low 24 bits of a record's id and length are used; the high byte is
// dropped.
constexpr DWORD kLow24 = 0x00FFFFFF;
// Seven 32-bit header fields: container offset, provider offset, type, flags, parameter count,
// table offset and key spec.
constexpr size_t kKeyProvHeader = 7 * 4;
// Each parameter entry is four 32-bit fields: id, data offset, length and flags.
constexpr size_t kParamRecord = 4 * 4;

// Appends V least significant byte first, so 0x00000102 becomes 02 01 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes that are already present at AT, so the caller must have sized the vector
// past AT + 4.
void SetU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBytes(std::vector<uint8_t>* out, const uint8_t* data, size_t size) {
  const size_t at = out->size();
  out->resize(at + size);
  // The size check means memcpy is never called with a possibly null DATA for an empty span.
  if (size != 0) std::memcpy(out->data() + at, data, size);
}

// Writes the 12-byte header and then the data, so id 2 with 3 bytes of data adds 15 bytes. The
// second field is always written as 1.
void PutRecord(std::vector<uint8_t>* out, DWORD id, std::span<const uint8_t> data) {
  PutU32(out, id);
  PutU32(out, 1);
  PutU32(out, static_cast<uint32_t>(data.size()));
  PutBytes(out, data.data(), data.size());
}

// Appends TEXT as NUL-terminated UTF-16LE and returns its offset.
uint32_t PutString(std::vector<uint8_t>* out, const char16_t* text) {
  // The returned offset is the string's position from the start of OUT, which is the value the
  // key-provider header stores.
  const auto offset = static_cast<uint32_t>(out->size());
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    out->push_back(static_cast<uint8_t>(*p & 0xFF));
    out->push_back(static_cast<uint8_t>(*p >> 8));
  }
  // Two zero bytes form the UTF-16 terminator.
  out->push_back(0);
  out->push_back(0);
  return offset;
}

// The NUL-terminated UTF-16LE string at OFFSET of WHOLE.
bool ReadString(std::span<const uint8_t> whole, uint32_t offset, std::u16string* out) {
  // An offset inside the 28-byte header, or past the end, cannot hold a string. Reading stops at
  // the first zero unit, and running out of bytes before one returns false.
  if (offset < kKeyProvHeader || offset > whole.size()) return false;
  ByteView view(whole.subspan(offset));
  out->clear();
  while (true) {
    uint16_t c;
    if (!view.ReadU16LE(&c)) return false;
    if (c == 0) return true;
    out->push_back(static_cast<char16_t>(c));
  }
}

// Rounds N up to a multiple of ALIGNMENT, e.g. AlignUp(13, 8) = 16 and AlignUp(16, 8) = 16.
size_t AlignUp(size_t n, size_t alignment) { return (n + alignment - 1) / alignment * alignment; }

}  // namespace

std::vector<uint8_t> SerializeProperties(const PropertyMap& properties, std::span<const uint8_t> certificate) {
  std::vector<uint8_t> blob;
  // Any property 32 in the map is skipped, so the certificate argument is the only one written,
  // and always as the last record. Map order writes the other ids in ascending order.
  for (const auto& [id, data] : properties) {
    if (id != kCertificateProperty) PutRecord(&blob, id, data);
  }
  PutRecord(&blob, kCertificateProperty, certificate);
  return blob;
}

bool ParseProperties(std::span<const uint8_t> blob, PropertyMap* properties, std::vector<uint8_t>* certificate) {
  ByteView view(blob);
  bool found = false;
  properties->clear();
  while (!view.empty()) {
    uint32_t id;
    uint32_t reserved;
    uint32_t length;
    ByteView data;
    // The length is masked before the read, so a record with its high length byte set still reads
    // only the low 24 bits' worth. The reserved field is read but not checked.
    if (!view.ReadU32LE(&id) || !view.ReadU32LE(&reserved) || !view.ReadU32LE(&length) ||
        !view.ReadBytes(length & kLow24, &data)) {
      return false;
    }
    id &= kLow24;
    // A later property 32 overwrites an earlier one, and a repeated ordinary id keeps the data of
    // its last record.
    if (id == kCertificateProperty) {
      certificate->assign(data.data(), data.data() + data.size());
      found = true;
    } else {
      (*properties)[id].assign(data.data(), data.data() + data.size());
    }
  }
  // An empty blob, or one without property 32, returns false even though the map may already be
  // filled.
  return found;
}

std::vector<uint8_t> SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
  // The header starts zeroed, so absent strings and an empty parameter list leave offset 0 and
  // count 0.
  std::vector<uint8_t> out(kKeyProvHeader, 0);
  SetU32(&out, 8, info.dwProvType);
  SetU32(&out, 12, info.dwFlags);
  SetU32(&out, 24, info.dwKeySpec);
  // A null parameter array counts as zero parameters, whatever cProvParam says.
  const DWORD count = info.rgProvParam == nullptr ? 0 : info.cProvParam;
  if (count > 0) {
    SetU32(&out, 16, count);
    // The table begins right after the header, at offset 28.
    SetU32(&out, 20, static_cast<uint32_t>(out.size()));
    const size_t table = out.size();
    out.reserve(table + count * kParamRecord);
    // The whole table is first filled with zeros. Each entry is then patched in place as its data
    // is appended behind the table, so entry i's data offset is the vector size at that moment.
    // Example: one parameter with 5 bytes gives a table at 28..44 and data at 44..49.
    for (size_t k = 0; k < count * kParamRecord; ++k) out.push_back(0);
    for (DWORD i = 0; i < count; ++i) {
      const CRYPT_KEY_PROV_PARAM& p = info.rgProvParam[i];
      const size_t at = table + i * kParamRecord;
      SetU32(&out, at, p.dwParam);
      SetU32(&out, at + 4, static_cast<uint32_t>(out.size()));
      // A null data pointer writes length 0 and appends no bytes.
      const DWORD length = p.pbData == nullptr ? 0 : p.cbData;
      SetU32(&out, at + 8, length);
      SetU32(&out, at + 12, p.dwFlags);
      PutBytes(&out, p.pbData, length);
    }
  }
  // Strings come last; in the example above the container name would start at offset 49. Offsets 0
  // and 4 are patched only for present strings, so 0 keeps meaning absent.
  if (info.pwszContainerName != nullptr) SetU32(&out, 0, PutString(&out, info.pwszContainerName));
  if (info.pwszProvName != nullptr) SetU32(&out, 4, PutString(&out, info.pwszProvName));
  return out;
}

bool ParseKeyProvInfo(std::span<const uint8_t> serialized, KeyProvInfo* out) {
  ByteView header(serialized);
  uint32_t container, provider, count, params;
  // Fields are read in header order, either into locals or straight into OUT. A buffer shorter
  // than 28 bytes returns false.
  if (!header.ReadU32LE(&container) || !header.ReadU32LE(&provider) || !header.ReadU32LE(&out->provider_type) ||
      !header.ReadU32LE(&out->flags) || !header.ReadU32LE(&count) || !header.ReadU32LE(&params) ||
      !header.ReadU32LE(&out->key_spec)) {
    return false;
  }
  // Offset 0 means absent, which is why ReadString rejects offsets that fall inside the header.
  out->has_container = container != 0;
  out->has_provider = provider != 0;
  if (out->has_container && !ReadString(serialized, container, &out->container)) return false;
  if (out->has_provider && !ReadString(serialized, provider, &out->provider)) return false;
  out->params.clear();
  if (count > 0) {
    // The table follows the same bounds rule as the strings: it must start after the header and
    // within the buffer.
    if (params < kKeyProvHeader || params > serialized.size()) return false;
    ByteView table(serialized.subspan(params));
    // Rejects a count that the remaining bytes cannot hold before any entry is read. For example,
    // a count of 3 needs at least 48 bytes after the table offset.
    if (count > table.size() / kParamRecord) return false;
    for (uint32_t i = 0; i < count; ++i) {
      KeyProvInfo::Param param;
      uint32_t offset, length;
      if (!table.ReadU32LE(&param.id) || !table.ReadU32LE(&offset) || !table.ReadU32LE(&length) ||
          !table.ReadU32LE(&param.flags)) {
        return false;
      }
      // The two comparisons never compute offset + length until the sum is known to fit, so large
      // 32-bit values cannot wrap around.
      if (offset > serialized.size() || length > serialized.size() - offset) return false;
      param.data.assign(serialized.data() + offset, serialized.data() + offset + length);
      out->params.push_back(std::move(param));
    }
  }
  return true;
}

Win32Error ExpandKeyProvInfo(const KeyProvInfo& info, void* out, DWORD* size) {
  // Structure, parameter table, parameter data, then the two strings.
  size_t total = sizeof(CRYPT_KEY_PROV_INFO);
  // The parameter table is aligned for CRYPT_KEY_PROV_PARAM and placed right after the structure.
  const size_t table_at = AlignUp(total, alignof(CRYPT_KEY_PROV_PARAM));
  total = table_at + info.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
  std::vector<size_t> data_at;
  for (const auto& p : info.params) {
    // Parameter data is packed back to back with no alignment; data_at[i] records where the bytes
    // of parameter i go.
    data_at.push_back(total);
    total += p.data.size();
  }
  // Strings are aligned to char16_t. Each then takes its characters plus the terminator, so a
  // 5-character name takes 12 bytes.
  total = AlignUp(total, alignof(char16_t));
  const size_t container_at = total;
  if (info.has_container) total += (info.container.size() + 1) * sizeof(char16_t);
  const size_t provider_at = total;
  if (info.has_provider) total += (info.provider.size() + 1) * sizeof(char16_t);
  // The total must fit in the DWORD size that the two-call interface reports.
  if (total > 0xFFFFFFFFu) return ERROR_INVALID_DATA;

  // Every pointer stored in the lambda points into the caller's buffer, so the result needs no
  // other memory.
  return WriteOutput(out, size, static_cast<DWORD>(total), [&](BYTE* base) {
    CRYPT_KEY_PROV_INFO result{};
    result.dwProvType = info.provider_type;
    result.dwFlags = info.flags;
    result.dwKeySpec = info.key_spec;
    result.cProvParam = static_cast<DWORD>(info.params.size());
    if (!info.params.empty()) {
      result.rgProvParam = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(base + table_at);
      for (size_t i = 0; i < info.params.size(); ++i) {
        const auto& p = info.params[i];
        // Empty data gets a null pointer rather than a pointer into the buffer.
        CRYPT_KEY_PROV_PARAM param{p.id, p.data.empty() ? nullptr : base + data_at[i],
                                   static_cast<DWORD>(p.data.size()), p.flags};
        if (!p.data.empty()) std::memcpy(base + data_at[i], p.data.data(), p.data.size());
        // The entry is copied with memcpy, as the structure is at the end, so the writes do not
        // assume the caller's buffer is aligned.
        std::memcpy(base + table_at + i * sizeof(CRYPT_KEY_PROV_PARAM), &param, sizeof(param));
      }
    }
    if (info.has_container) {
      std::memcpy(base + container_at, info.container.c_str(), (info.container.size() + 1) * sizeof(char16_t));
      result.pwszContainerName = reinterpret_cast<LPWSTR>(base + container_at);
    }
    if (info.has_provider) {
      std::memcpy(base + provider_at, info.provider.c_str(), (info.provider.size() + 1) * sizeof(char16_t));
      result.pwszProvName = reinterpret_cast<LPWSTR>(base + provider_at);
    }
    // The structure is written last, once all its pointers are set.
    std::memcpy(base, &result, sizeof(result));
  });
}

}  // namespace tessaline::cert
