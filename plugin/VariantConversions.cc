/*
 * Moves values between browser variants and C++ types: script strings in, 32-bit integers from
 * script numbers, and C strings out into browser-owned memory. IsNumberVariant and NPVariantToLong
 * share the truncate-toward-zero rule, so any Double that the check accepts converts without
 * saturating.
 */
#include "plugin/VariantConversions.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/base/ExceptionBoundary.h"
#include "plugin/BrowserFunctions.h"

namespace tessaline::plugin {

HRESULT ConverNPStringtoNULLEndString(const NPString& text, std::string* out) {
  // A null pointer with zero length is an empty string. Only a null pointer that claims bytes is
  // refused.
  if (text.UTF8Characters == nullptr && text.UTF8Length != 0) return E_INVALIDARG;
  // assign may throw bad_alloc, and the boundary turns that into E_OUTOFMEMORY.
  return ExceptionBoundary(
      [&] {
        // Copies exactly UTF8Length bytes, so embedded NULs are kept and the source needs no
        // terminator.
        out->assign(text.UTF8Characters != nullptr ? text.UTF8Characters : "", text.UTF8Length);
        return S_OK;
      },
      E_OUTOFMEMORY);
}

namespace {

constexpr double kInt32Min = std::numeric_limits<int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

bool IsNumberVariant(const NPVariant& value) {
  if (value.type == NPVariantType_Int32) return true;
  if (value.type != NPVariantType_Double) return false;
  const double truncated = std::trunc(value.value.doubleValue);
  // For example, 2147483647.9 truncates to 2147483647 and passes, while -2147483649.0 fails.
  // Infinities fail one of the bounds.
  return truncated >= kInt32Min && truncated <= kInt32Max;  // false for NaN
}

int32_t NPVariantToLong(const NPVariant& value) {
  if (value.type == NPVariantType_Int32) return value.value.intValue;
  if (value.type != NPVariantType_Double) return -1;
  const double truncated = std::trunc(value.value.doubleValue);
  if (std::isnan(truncated)) return -1;
  // Saturates: 3e9 gives INT32_MAX and -inf gives INT32_MIN.
  if (truncated <= kInt32Min) return std::numeric_limits<int32_t>::min();
  if (truncated >= kInt32Max) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(truncated);
}

bool ConvertStringToNPVariant(const char* text, NPVariant* result) {
  if (text == nullptr || result == nullptr) return false;
  const size_t length = std::strlen(text);
  // Keeps length + 1 within the uint32_t size that NPN_MemAlloc takes.
  if (length >= std::numeric_limits<uint32_t>::max()) return false;
  // One byte more for a NUL: an empty text still gets its own block, and a
  // browser reading the bytes as C text stops in them.
  auto* copy = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(length + 1)));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, length + 1);
  STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(length), *result);
  return true;
}

}  // namespace tessaline::plugin
