/*
 * Encodes one of three structures to DER for CryptEncodeObject and returns the bytes through
 * CopyOutput. The struct type picks the encoder from StructEncoders, and an unknown type fails
 * with ERROR_NOT_SUPPORTED. The encoder runs under ExceptionBoundary, with ERROR_NOT_ENOUGH_MEMORY
 * as its fallback error.
 */
#include "platform/asn1/CryptEncodeObject.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/asn1/StructEncoders.h"
#include "platform/base/Errors.h"
#include "platform/base/ExceptionBoundary.h"
#include "platform/base/TwoCallOutput.h"

BOOL CryptEncodeObject(DWORD encodingType, int structType, const void* structInfo, BYTE* encoded, DWORD* size) {
  if (structInfo == nullptr || size == nullptr || (encodingType & X509_ASN_ENCODING) == 0) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  std::vector<uint8_t> der;
  const Win32Error error = tessaline::ExceptionBoundary<Win32Error>(
      [&]() -> Win32Error {
        switch (structType) {
          case X509_NAME_VALUE:
            return tessaline::EncodeNameValue(*static_cast<const CERT_NAME_VALUE*>(structInfo), &der);
          case X509_BITS:
            return tessaline::EncodeBits(*static_cast<const CRYPT_BIT_BLOB*>(structInfo), &der);
          case PKCS_ATTRIBUTE:
            return tessaline::EncodeAttribute(*static_cast<const CRYPT_ATTRIBUTE*>(structInfo), &der);
          default:
            return ERROR_NOT_SUPPORTED;
        }
      },
      ERROR_NOT_ENOUGH_MEMORY);
  if (error != ERROR_SUCCESS) return FailWith(error);
  // The size is checked before it narrows to the DWORD that CopyOutput reports.
  if (der.size() > 0xFFFFFFFFu) return FailWith(ERROR_INVALID_PARAMETER);
  const DWORD result = tessaline::CopyOutput(der, encoded, size);
  return result == ERROR_SUCCESS ? TRUE : FailWith(result);
}
