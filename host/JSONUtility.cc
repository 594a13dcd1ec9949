/*
 * Turns native-messaging request text into a function name, a deep copy of the "params" array and
 * an optional "randomId", reads typed arguments from that array by index, and builds and prints
 * the JSON answer. An argument is either a bare array element or the "param" member of an object
 * element, and strings that MarkStringsHoldingNul turned raw are refused. An answer carries
 * "function", "errorcode" and, on failure or when a value is given, "result".
 * ConvertJSONToResponseMsg adds "randomId" and falls back to a hand-written error object when
 * building or printing fails.
 */
#include "host/JSONUtility.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "host/NulStrings.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/Utf.h"

namespace tessaline {
namespace {

constexpr HRESULT kFailed = MakeResult(0xFFFFFFFF);  // -1

// The argument at INDEX: the element itself, or its "param" member when it
// is an object. Null when the object has no "param".
HRESULT ArgumentAt(const cJSON* params, int index, const cJSON** argument) {
  // Either test failing gives kInvalidParameter, as does an index past the end: with three
  // elements, index 3 is refused.
  if (params == nullptr || index < 0) return kInvalidParameter;
  const int count = cJSON_GetArraySize(params);
  if (count <= 0 || index >= count) return kInvalidParameter;
  const cJSON* item = cJSON_GetArrayItem(params, index);
  if (item == nullptr) return kInvalidParameter;
  // An object without "param" has nothing we could read: a type mismatch.
  if (cJSON_IsObject(item)) item = cJSON_GetObjectItem(item, "param");
  *argument = item;
  // S_OK may come with a null *argument (an object without "param"). cJSON's type tests are false
  // for null, so the readers report TL_E_JSON_TYPE for it.
  return S_OK;
}

// A 32-bit integer as JSON number text. The JSON library would print it
// through "%1.15g" and read it back to check the precision; the decimal
// digits are what it would print, at a fraction of the cost.
cJSON* CreateInteger(int32_t value) {
  // 16 bytes hold the longest int32 text, "-2147483648" (11 characters), plus its NUL.
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%d", value);
  // A raw node is printed verbatim, so the digits appear as an unquoted JSON number.
  return cJSON_CreateRaw(digits);
}

// Takes ownership of ITEM: it is deleted if it cannot be attached, so nothing leaks. A null ITEM
// (a failed creation) also reports false, which callers turn into TL_E_JSON_PARSE.
bool Add(cJSON* object, const char* name, cJSON* item) {
  if (item == nullptr) return false;
  if (!cJSON_AddItemToObject(object, name, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

// TEXT itself when it is valid UTF-8; otherwise each maximal invalid
// sequence replaced by U+FFFD, so that every answer is valid UTF-8 JSON.
std::string ValidUtf8(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)); }

void AppendEscaped(std::string* out, std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (byte < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
          out->append(escape);
        } else {
          out->push_back(c);
        }
    }
  }
}

}  // namespace

// Each output is written only after every check has passed, so a refused request leaves all of
// them as they were. The parsed root is freed on return; the caller keeps the duplicate of
// "params".
HRESULT ParseRequestMsgToJSON(std::string* function_name, JsonPtr* params, const char* request,
                              std::string* random_id) {
  TL_TRACE_SCOPE("ParseRequestMsgToJSON");
  if (request == nullptr || request[0] == '\0') return kInvalidParameter;
  JsonPtr root(cJSON_Parse(request));
  if (root == nullptr) {
    TL_TRACE_ERROR("request is not JSON");
    return kFailed;
  }
  const cJSON* function = cJSON_GetObjectItem(root.get(), "function");
  if (!cJSON_IsString(function) || function->valuestring == nullptr) return kFailed;
  cJSON* params_item = cJSON_GetObjectItem(root.get(), "params");
  if (params_item == nullptr) return kFailed;
  // Runs before the duplication below, which keeps each node's type, so the raw marks reach the
  // copy the caller reads.
  MarkStringsHoldingNul(request, root.get(), params_item);
  const cJSON* random = cJSON_GetObjectItem(root.get(), "randomId");
  // "randomId" is optional, but if present and not a string the whole request is refused.
  if (random != nullptr && (!cJSON_IsString(random) || random->valuestring == nullptr)) return kFailed;

  JsonPtr params_copy(cJSON_Duplicate(params_item, true));
  if (params_copy == nullptr) return kFailed;
  TL_TRACE_INFO("request for %s", function->valuestring);
  // A missing id becomes empty, and an empty id keeps "randomId" out of the answer.
  if (random_id != nullptr) random_id->assign(random != nullptr ? random->valuestring : "");
  if (function_name != nullptr) function_name->assign(function->valuestring);
  if (params != nullptr) *params = std::move(params_copy);
  return S_OK;
}

// Failures are distinguished: kInvalidParameter for a bad index, E_INVALIDARG for a string that
// held U+0000, and TL_E_JSON_TYPE for anything that is not a string.
HRESULT ConverJSONArrayItemtoNULLEndString(const cJSON* params, int index, std::string* text) {
  const cJSON* argument = nullptr;
  if (ArgumentAt(params, index, &argument) != S_OK) return kInvalidParameter;
  // A string that held U+0000 (see NulStrings.h): refused rather than cut.
  if (cJSON_IsRaw(argument)) return E_INVALIDARG;
  if (!cJSON_IsString(argument) || argument->valuestring == nullptr) return TL_E_JSON_TYPE;
  // Out of memory here reports the generic failure, not E_OUTOFMEMORY.
  return ExceptionBoundary(
      [&] {
        text->assign(argument->valuestring);
        return S_OK;
      },
      kFailed);
}

HRESULT ConverJSONArrayItemtoint(const cJSON* params, int index, int32_t* value) {
  const cJSON* argument = nullptr;
  if (ArgumentAt(params, index, &argument) != S_OK) return kInvalidParameter;
  if (!cJSON_IsNumber(argument)) return TL_E_JSON_TYPE;
  const double number = argument->valuedouble;
  // Clamps, then truncates: 3e9 gives INT32_MAX, -5e9 gives INT32_MIN, and -7.9 gives -7.
  if (number >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    *value = std::numeric_limits<int32_t>::max();
  } else if (number <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    *value = std::numeric_limits<int32_t>::min();
  } else {
    *value = static_cast<int32_t>(number);  // truncates toward zero
  }
  return S_OK;
}

HRESULT ConstructResponseJSON(JsonPtr* response, std::string_view response_name, HRESULT result_code,
                              int nResultType, const void* value) {
  // *RESPONSE is replaced only on success; every early return leaves it untouched.
  if (response_name.empty()) return kInvalidParameter;
  JsonPtr object(cJSON_CreateObject());
  if (object == nullptr) return TL_E_JSON_PARSE;
  const std::string name(response_name);
  if (!Add(object.get(), "function", cJSON_CreateString(name.c_str())) ||
      !Add(object.get(), "errorcode", CreateInteger(static_cast<int32_t>(result_code)))) {
    return TL_E_JSON_PARSE;
  }
  // A failure code always gets "result": false and VALUE is ignored. With S_OK and a null VALUE,
  // no "result" member is added.
  if (result_code != S_OK) {
    if (!Add(object.get(), "result", cJSON_CreateFalse())) return TL_E_JSON_PARSE;
  } else if (value != nullptr) {
    cJSON* result = nullptr;
    switch (nResultType) {
      // Both boolean kinds read a one-byte flag from VALUE; the flag's value, not the kind,
      // decides true or false.
      case kResultFalse:
      case kResultTrue:
        result = cJSON_CreateBool(*static_cast<const uint8_t*>(value) != 0);
        break;
      case kResultNumber:
        result = cJSON_CreateNumber(*static_cast<const double*>(value));
        break;
      case kResultString:
        result = cJSON_CreateString(static_cast<const char*>(value));
        break;
      case kResultInt32:
        result = CreateInteger(*static_cast<const int32_t*>(value));
        break;
      default:
        // An unknown result kind is refused and the half-built object is dropped.
        return kFailed;
    }
    if (!Add(object.get(), "result", result)) return TL_E_JSON_PARSE;
  }
  *response = std::move(object);
  return S_OK;
}

// Written by concatenation rather than through the JSON library. Escaping and UTF-8 repair of both
// names keep the text valid JSON for any input.
std::string FormatFixedErrorText(std::string_view function_name, std::string_view random_id) {
  std::string text = "{\"function\":\"";
  AppendEscaped(&text, function_name);
  text += "\", \"errorcode\":";
  text += std::to_string(static_cast<int32_t>(kNoResponseCode));
  text += ", \"result\":false";
  if (!random_id.empty()) {
    text += ", \"randomId\":\"";
    AppendEscaped(&text, random_id);
    text += "\"";
  }
  text += "}";
  return text;
}

// Returns S_OK on every path and always fills *TEXT. A null RESPONSE (nothing was built), a failed
// "randomId" insertion or a failed print all give the fixed error text.
HRESULT ConvertJSONToResponseMsg(std::string_view function_name, std::string_view random_id, cJSON* response,
                                 std::string* text) {
  if (response != nullptr) {
    bool complete = true;
    if (!random_id.empty()) {
      // Repaired to valid UTF-8, as FormatFixedErrorText does, so both kinds of answer are valid
      // UTF-8.
      const std::string id = ValidUtf8(random_id);
      complete = Add(response, "randomId", cJSON_CreateString(id.c_str()));
    }
    if (complete) {
      // The printed buffer comes from the library's allocator, so it is freed with cJSON_free.
      std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(response), &cJSON_free);
      if (printed != nullptr) {
        text->assign(printed.get());
        return S_OK;
      }
    }
    TL_TRACE_ERROR("no memory to serialize the response");
  }
  *text = FormatFixedErrorText(function_name, random_id);
  return S_OK;
}

}  // namespace tessaline
