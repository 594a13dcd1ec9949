/*
 * Small helpers shared across the agent: hex text for byte strings, a braced GUID string, the temp
 * directory, a temp file write, UTF-16/UTF-8 conversion, Base64 with CR LF line breaks, and
 * splitting a separated list. Most functions stand alone and report through an HRESULT, with
 * allocation failures handed to ExceptionBoundary. The hex pair writes bytes last first and reads
 * them back in that same order. Dumping to a temp file chains CreateGUIDStr, GetTempDirPath and
 * WriteNewFile. Base64EncodeEx's output is read by Base64DecodeEx, which skips the line breaks.
 */
#include "Tessaline/Misc.h"

#include <array>
#include <new>
#include <stdexcept>

#include "Tessaline/Trace.h"
#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/Guid.h"
#include "platform/base/TempFile.h"
#include "platform/base/TempPath.h"
#include "platform/base/Utf.h"

namespace tessaline {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBase64GroupsPerLine = 19;  // 76 characters

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Sextet value of each 8-bit character, -1 outside the alphabet.
constexpr auto kBase64Values = [] {
  // Filling with -1 first leaves '=', CR and LF outside the alphabet, which is how Base64DecodeEx
  // skips them.
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

// Replaces any file at PATH by a new one holding BYTES. The creation is
// exclusive and follows no link, so a link planted at the name between the
// deletion and the creation fails the operation instead of being written
// through.
HRESULT WriteNewFile(const std::u16string& path, const uint8_t* bytes, size_t count) {
  // The write takes a DWORD count, so a count above 32 bits is refused.
  if (count > 0xFFFFFFFFu) return E_INVALIDARG;
  // An absent file is fine; any other deletion failure is returned before creation is tried.
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "DeleteFileW");
  }
  if (!WriteNewFileW(path.c_str(), bytes, static_cast<DWORD>(count))) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "WriteNewFileW");
  }
  return S_OK;
}

}  // namespace

// Appends each piece between kListSeparator occurrences to LIST without clearing it; a null text
// or list leaves LIST untouched.
void SplitStrings(const char16_t* text, std::vector<std::u16string>* list) {
  if (text == nullptr || list == nullptr) return;
  const std::u16string_view all(text);
  const std::u16string_view separator(kListSeparator);
  size_t cursor = 0;
  while (true) {
    const size_t found = all.find(separator, cursor);
    const size_t end = found == std::u16string_view::npos ? all.size() : found;
    // An empty piece ends the split: with a one-character separator S, "aSSb" lists only "a", and
    // an empty text or a leading separator lists nothing.
    if (end == cursor) return;
    list->emplace_back(all.substr(cursor, end - cursor));
    cursor = found == std::u16string_view::npos ? all.size() : found + separator.size();
  }
}

// Writes COUNT bytes as lowercase hex, last byte first: {0x12, 0xAB} gives "ab12", the order
// ConvertStringToBinaryData reads back.
HRESULT ConvertBinaryDataToString(std::u16string* out, size_t count, const uint8_t* bytes) {
  if (out == nullptr || (bytes == nullptr && count != 0)) return E_POINTER;
  // Keeps 2 * COUNT from exceeding the string's maximum size.
  if (count > std::u16string().max_size() / 2) return E_OUTOFMEMORY;
  return ExceptionBoundary(
      [&] {
        static constexpr char16_t kDigits[] = u"0123456789abcdef";
        std::u16string text(2 * count, u'\0');
        for (size_t i = 0; i < count; ++i) {
          const uint8_t b = bytes[count - 1 - i];
          text[2 * i] = kDigits[b >> 4];
          text[2 * i + 1] = kDigits[b & 0x0F];
        }
        *out = std::move(text);
        return S_OK;
      },
      E_OUTOFMEMORY);
}

// Every character must be a hex digit, in either case, before anything is written; an empty text
// yields no bytes and a count of 0.
HRESULT ConvertStringToBinaryData(size_t* count, const char16_t* text, std::vector<uint8_t>* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  const std::u16string_view hex(text);
  for (char16_t c : hex) {
    if (HexDigitValue(c) < 0) return E_INVALIDARG;
  }
  return ExceptionBoundary(
      [&] {
        const size_t n = hex.size() / 2;
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) {
          // Pairs are read from the end: "ab12" gives bytes[0] = 0x12 from position 2 and bytes[1]
          // = 0xAB from position 0.
          const size_t pos = 2 * (n - 1 - i);
          bytes[i] = static_cast<uint8_t>((HexDigitValue(hex[pos]) << 4) | HexDigitValue(hex[pos + 1]));
        }
        *out = std::move(bytes);
        if (count != nullptr) *count = n;
        return S_OK;
      },
      E_OUTOFMEMORY);
}

HRESULT CreateGUIDStr(std::u16string* out) {
  if (out == nullptr) return E_POINTER;
  GUID guid;
  TL_RETURN_IF_STEP_FAILED(CoCreateGuid(&guid));
  char16_t text[64];
  // StringFromGUID2 writes the braced form and its terminator and returns 0 only when the buffer
  // is too small; 64 characters leave room.
  if (StringFromGUID2(guid, text, 64) == 0) {
    return TL_STEP_RESULT(HRESULT_FROM_WIN32(GetLastError()), "StringFromGUID2");
  }
  return ExceptionBoundary(
      [&] {
        *out = text;
        return S_OK;
      },
      E_OUTOFMEMORY);
}

namespace {

HRESULT ReadTempDirPath(std::u16string* out) {
  // A directory longer than the usual buffer is read again with the size
  // the platform asks for, rather than used half-written.
  std::u16string buffer(260, u'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // GetTempPathW returns the length without terminator on success but the size needed, terminator
  // included, when the buffer is short, so length >= size means too short.
  if (length >= buffer.size()) {
    buffer.assign(length, u'\0');
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length >= buffer.size()) {
    const HRESULT hr =
        TL_STEP_RESULT(HRESULT_FROM_WIN32(length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER), "GetTempPathW");
    // HRESULT_FROM_WIN32 of a zero last error is S_OK, so a failed call is forced to E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Drops the terminator and unused tail; the path keeps the trailing backslash GetTempPathW
  // returns.
  buffer.resize(length);
  *out = std::move(buffer);
  return S_OK;
}

HRESULT WriteTempFile(std::u16string* path, const uint8_t* bytes, size_t count) {
  std::u16string guid;
  std::u16string dir;
  TL_RETURN_IF_STEP_FAILED(CreateGUIDStr(&guid));
  TL_RETURN_IF_STEP_FAILED(GetTempDirPath(&dir));
  // The GUID string gives each call its own name, "<temp dir>{...}.VEXA".
  std::u16string file = dir + guid + u".VEXA";
  RETURN_IF_FAILED(WriteNewFile(file, bytes, count));
  *path = std::move(file);
  return S_OK;
}

}  // namespace

HRESULT GetTempDirPath(std::u16string* out) {
  if (out == nullptr) return E_POINTER;
  return ExceptionBoundary([&] { return ReadTempDirPath(out); }, E_OUTOFMEMORY);
}

// Returns nothing: failures are only traced, and the caller sees success only through *PATH being
// set.
void DumpDatatoTempFile(std::u16string* path, const uint8_t* bytes, size_t count) {
  TL_TRACE_SCOPE("DumpDatatoTempFile");
  if (path == nullptr || (bytes == nullptr && count != 0)) return;
  const HRESULT hr = ExceptionBoundary([&] { return WriteTempFile(path, bytes, count); }, E_OUTOFMEMORY);
  (void)TL_STEP_RESULT(hr, "DumpDatatoTempFile");
}

// Reverses in place by swapping from both ends toward the middle; a null pointer or fewer than two
// bytes needs no work.
void SwapByteOrder(uint8_t* bytes, size_t count) {
  if (bytes == nullptr || count < 2) return;
  for (size_t i = 0, j = count - 1; i < j; ++i, --j) {
    const uint8_t t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}

HRESULT UTF16ToUTF8(const char16_t* text, std::string* out, size_t* count) {
  if (text == nullptr || out == nullptr) return E_POINTER;
  const HRESULT hr = ExceptionBoundary(
      [&] {
        std::string utf8 = Utf16ToUtf8(text);
        // COUNT, when given, receives the UTF-8 length in bytes, without terminator.
        if (count != nullptr) *count = utf8.size();
        *out = std::move(utf8);
        return S_OK;
      },
      E_OUTOFMEMORY);
  return TL_STEP_RESULT(hr, "WideCharToMultiByte");
}

HRESULT UTF8ToUTF16(const char* text, std::u16string* out, size_t* count) {
  if (text == nullptr || out == nullptr) return E_POINTER;
  const HRESULT hr = ExceptionBoundary(
      [&] {
        std::u16string utf16 = Utf8ToUtf16(text);
        // COUNT, when given, receives the number of UTF-16 code units.
        if (count != nullptr) *count = utf16.size();
        *out = std::move(utf16);
        return S_OK;
      },
      E_OUTOFMEMORY);
  return TL_STEP_RESULT(hr, "MultiByteToWideChar");
}

HRESULT Base64EncodeEx(size_t count, std::string* out_text, const uint8_t* bytes, size_t* chars) {
  if (out_text == nullptr || (bytes == nullptr && count != 0)) return E_POINTER;
  // Keeps the encoded size, four characters per three bytes plus line breaks, well inside 31 bits.
  if (count > 0x7FFFFFFFu / 4) return E_FAIL;
  const HRESULT hr = ExceptionBoundary(
      [&] {
        const size_t groups = count / 3;
        // E.g. COUNT = 100: 33 groups on 2 lines, 19 groups (76 characters) then 14 (56), each
        // with CR LF; the one leftover byte adds four characters, 138 in all of the 140 allocated.
        const size_t lines = groups / kBase64GroupsPerLine + 1;
        // Every line, the last one too even when it holds no group, ends with
        // CR LF; the final CR LF is taken back afterwards.
        std::string text((count + 2) / 3 * 4 + 2 * lines, '\0');
        char* out = text.data();
        const uint8_t* in = bytes;
        for (size_t line = 0; line < lines; ++line) {
          // Every line but the last holds 19 groups; the last holds the remainder.
          const size_t in_line = line + 1 == lines ? groups % kBase64GroupsPerLine : kBase64GroupsPerLine;
          for (size_t g = 0; g < in_line; ++g, in += 3) {
            const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
            *out++ = kBase64Alphabet[(v >> 18) & 0x3F];
            *out++ = kBase64Alphabet[(v >> 12) & 0x3F];
            *out++ = kBase64Alphabet[(v >> 6) & 0x3F];
            *out++ = kBase64Alphabet[v & 0x3F];
          }
          *out++ = '\r';
          *out++ = '\n';
        }
        // Steps back over the last CR LF so the padded tail, if any, follows the last full group
        // directly.
        out -= 2;
        const size_t rest = count % 3;
        if (rest != 0) {
          // One leftover byte yields two characters and "==", two yield three and "="; zero bits
          // stand in for the missing byte.
          const uint32_t v = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
          *out++ = kBase64Alphabet[(v >> 18) & 0x3F];
          *out++ = kBase64Alphabet[(v >> 12) & 0x3F];
          *out++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
          *out++ = '=';
        }
        // Shrinks to what was written, since the allocation counted the final CR LF.
        text.resize(static_cast<size_t>(out - text.data()));
        if (chars != nullptr) *chars = text.size();
        *out_text = std::move(text);
        return S_OK;
      },
      E_OUTOFMEMORY);
  return TL_STEP_RESULT(hr, "Base64Encode");
}

HRESULT Base64DecodeEx(int64_t chars, std::vector<uint8_t>* out_bytes, const char* text, size_t* count) {
  // A zero or negative count is an error, not an empty result.
  if (chars <= 0) return E_FAIL;
  if (text == nullptr || out_bytes == nullptr) return E_POINTER;
  const HRESULT hr = ExceptionBoundary(
      [&] {
        const size_t length = static_cast<size_t>(chars);
        // As many bytes as characters: always enough, since four characters
        // make three bytes.
        std::vector<uint8_t> bytes(length);
        uint8_t* out = bytes.data();
        const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
        size_t pos = 0;
        // Decoding stops after CHARS characters or at a NUL found at the start of a group.
        while (pos < length && in[pos] != 0) {
          uint32_t bits = 0;
          int collected = 0;
          while (collected < 4 && pos < length) {
            const int v = kBase64Values[in[pos++]];
            // Padding, line breaks and any other character outside the alphabet are skipped
            // without ending the group.
            if (v < 0) continue;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            ++collected;
          }
          // k characters carry 6k bits: the whole bytes among them are output.
          bits <<= 6 * (4 - collected);
          // E.g. "TWE=": three characters are collected and '=' skipped; 18 bits shifted left by 6
          // give 2 whole bytes. Four characters give 3 bytes, one gives none.
          const int whole = collected * 6 / 8;
          // Byte i comes from bits 23-16, 15-8, then 7-0 of the 24-bit group.
          for (int i = 0; i < whole; ++i) *out++ = static_cast<uint8_t>(bits >> (16 - 8 * i));
        }
        bytes.resize(static_cast<size_t>(out - bytes.data()));
        if (count != nullptr) *count = bytes.size();
        *out_bytes = std::move(bytes);
        return S_OK;
      },
      E_OUTOFMEMORY);
  return TL_STEP_RESULT(hr, "Base64Decode");
}

}  // namespace tessaline
