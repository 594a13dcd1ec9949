// Decoding the encrypted key envelope (layout in the header).
#include "Tessaline/EncryptedKeyEnvelope.h"

#include <memory>

#include "Tessaline/ASN1Engine.h"
#include "Tessaline/CertificateImport.h"
#include "Tessaline/ErrorCodes.h"
#include "Tessaline/Trace.h"
#include "platform/crypt/Crypt.h"

namespace tessaline {
namespace {

constexpr size_t kFieldChars = 16;
// The header is three fixed 16-character decimal fields: device type, encrypt type and session key
// type.
constexpr size_t kHeaderChars = 3 * kFieldChars;
constexpr int64_t kSessionKeyType3Des = 306;
constexpr int64_t kSessionKeyTypeNone = 0;

// Accepts the space and the control characters from tab to carriage return, that is tab, line
// feed, vertical tab, form feed and carriage return.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A decimal number read from the start of the 16 characters at POSITION:
// white space skipped, an optional sign, then digits up to the first other
// character. No digits reads as 0.
int64_t ReadDecimalField(std::u16string_view envelope, size_t position) {
  // substr clamps the field when fewer than 16 characters remain. Callers check the length first,
  // so POSITION is never past the end.
  const std::u16string_view field = envelope.substr(position, kFieldChars);
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
  int64_t value = 0;  // at most 16 digits: no overflow
  for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) value = value * 10 + (field[i] - u'0');
  // For example, a field of "  -42x" reads as -42, and "abc" reads as 0.
  return negative ? -value : value;
}

// Both variants' textual stage; EXTENDED accepts a missing session key.
HRESULT ReadEnvelope(std::u16string_view envelope, bool extended, EnvelopeKeys* keys) {
  const char* function = extended ? "GetSessionKeyandPrivateKeyASN1ObjEx" : "GetSessionKeyandPrivateKeyASN1Obj";
  TL_TRACE_SCOPE(function);
  if (keys == nullptr) return E_POINTER;
  // The header is read at fixed positions.
  if (envelope.size() < kHeaderChars) return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the header length");
  const int64_t device_type = ReadDecimalField(envelope, 0);
  if (device_type < 0 || device_type > 2) return TL_STEP_RESULT(TL_E_INVALID_DEVICE_TYPE, "check the device type");
  const int64_t encrypt_type = ReadDecimalField(envelope, kFieldChars);
  if (encrypt_type != 1 && encrypt_type != 2)
    return TL_STEP_RESULT(TL_E_INVALID_ENCRYPT_TYPE, "check the encrypt type");
  const int64_t session_type = ReadDecimalField(envelope, 2 * kFieldChars);
  ALG_ID algorithm = 0;
  if (session_type == kSessionKeyType3Des) {
    algorithm = CALG_3DES;
  } else if (!extended || session_type != kSessionKeyTypeNone) {
    return TL_STEP_RESULT(TL_E_INVALID_SESSION_KEY_TYPE, "check the session key type");
  }

  std::u16string session_text, private_text;
  // The cursor moves past each part in turn. The session part is read even when there is no
  // session key, so its length field must still be present, for example with length 0.
  size_t cursor = kHeaderChars;
  TL_RETURN_IF_STEP_FAILED(GetBase64KeyFromEncryptedData(envelope, &session_text, &cursor));
  TL_RETURN_IF_STEP_FAILED(GetBase64KeyFromEncryptedData(envelope, &private_text, &cursor));

  EnvelopeKeys result;
  result.algorithm = algorithm;
  // With no session key, result.session_key stays empty.
  if (algorithm == CALG_3DES) {
    TL_RETURN_IF_STEP_FAILED(DecodeBase64Key(session_text, &result.session_key));
  }
  TL_RETURN_IF_STEP_FAILED(DecodeBase64Key(private_text, &result.private_key));
  *keys = std::move(result);
  return S_OK;
}

// Both variants: the textual stage, then the session key object (when there
// is one) and the private key object.
HRESULT ParseEnvelope(std::u16string_view envelope, bool extended, EnvelopeKeys* keys) {
  if (keys == nullptr) return E_POINTER;
  EnvelopeKeys objects;
  // ReadEnvelope yields the decoded Base64 bytes. These are then read as ASN.1 objects whose
  // second element is the key.
  RETURN_IF_FAILED(ReadEnvelope(envelope, extended, &objects));
  EnvelopeKeys result;
  result.algorithm = objects.algorithm;
  if (objects.algorithm == CALG_3DES) {
    RETURN_IF_FAILED(GetSessionKeyorPrivateKeyFromASN1Obj(objects.session_key.data(), objects.session_key.size(),
                                                          &result.session_key));
  }
  RETURN_IF_FAILED(GetSessionKeyorPrivateKeyFromASN1Obj(objects.private_key.data(), objects.private_key.size(),
                                                        &result.private_key));
  *keys = std::move(result);
  return S_OK;
}

}  // namespace

HRESULT GetBase64KeyFromEncryptedData(std::u16string_view envelope, std::u16string* part, size_t* cursor) {
  TL_TRACE_SCOPE("GetBase64KeyFromEncryptedData");
  if (part == nullptr || cursor == nullptr) return E_POINTER;
  part->clear();
  // When the cursor is at or past the end, remaining is 0 instead of wrapping around.
  const size_t remaining = *cursor < envelope.size() ? envelope.size() - *cursor : 0;
  if (remaining < kFieldChars) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the length field");
  }
  const int64_t length = ReadDecimalField(envelope, *cursor);
  *cursor += kFieldChars;
  // The length must fit in what follows the length field. For example, with 21 characters
  // remaining, a length of 5 fits (21 − 16 = 5) but 6 is refused.
  if (length < 0 || static_cast<uint64_t>(length) > remaining - kFieldChars) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the part length");
  }
  // A zero length leaves *part empty, and the cursor moves past only the length field.
  if (length == 0) return S_OK;
  const std::u16string_view text = envelope.substr(*cursor, static_cast<size_t>(length));
  // A non-empty part must end with a comma. Commas are then erased from the copy, and the cursor
  // is moved past the whole part, comma included.
  if (text.back() != u',') {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "check the closing comma");
  }
  part->assign(text);
  EraseCommaInWstr(part);
  *cursor += static_cast<size_t>(length);
  return S_OK;
}

HRESULT GetSessionKeyorPrivateKeyFromASN1Obj(const uint8_t* der, size_t length, std::vector<uint8_t>* key) {
  TL_TRACE_SCOPE("GetSessionKeyorPrivateKeyFromASN1Obj");
  if (key == nullptr) return E_POINTER;
  std::unique_ptr<ASN1Node> root;
  if (der == nullptr || DecodeASN1Memory(&root, der, length) != S_OK) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "DecodeASN1Memory");
  }
  // Only an object with exactly two elements is accepted, and the key is the raw value of the
  // second one.
  if (root->children.size() != 2) {
    return TL_STEP_RESULT(TL_E_IMPORT_ENCRYPT_CERT, "count the elements");
  }
  const ASN1Node& value = *root->children[1];
  key->assign(value.value(), value.value() + value.value_length);
  return S_OK;
}

HRESULT GetSessionKeyandPrivateKeyASN1Obj(std::u16string_view envelope, EnvelopeKeys* keys) {
  return ReadEnvelope(envelope, false, keys);
}

HRESULT GetSessionKeyandPrivateKeyASN1ObjEx(std::u16string_view envelope, EnvelopeKeys* keys) {
  return ReadEnvelope(envelope, true, keys);
}

// Runs both stages, so the result holds the key bytes from inside each object. It rejects an
// envelope without a session key, which the Ex variant accepts.
HRESULT ParseEncryptCertPrivateKeyData(std::u16string_view envelope, EnvelopeKeys* keys) {
  TL_TRACE_SCOPE("ParseEncryptCertPrivateKeyData");
  return ParseEnvelope(envelope, false, keys);
}

HRESULT ParseEncryptCertPrivateKeyDataEx(std::u16string_view envelope, EnvelopeKeys* keys) {
  TL_TRACE_SCOPE("ParseEncryptCertPrivateKeyDataEx");
  return ParseEnvelope(envelope, true, keys);
}

}  // namespace tessaline
