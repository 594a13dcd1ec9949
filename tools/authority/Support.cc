/*
 * Turns failures into exceptions carrying OpenSSL's queued errors, and walks DER one element at a
 * time: each NextElement call reads one header, records where the element and its contents begin
 * and end, and moves the caller's cursor past it.
 */
#include "tools/authority/Support.h"

#include <openssl/err.h>

#include <stdexcept>

namespace tessaline::testca {

void Fail(const std::string& what) {
  std::string message = "test authority: " + what;
  unsigned long error;
  // Draining the whole queue puts every queued reason in the message and leaves none behind for a
  // later failure.
  while ((error = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(error, text, sizeof(text));
    message += "; ";
    message += text;
  }
  throw std::runtime_error(message);
}

bool NextElement(const uint8_t** cursor, const uint8_t* limit, Element* out) {
  if (*cursor >= limit) return false;
  const unsigned char* p = *cursor;
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &tag_class, limit - *cursor);
  // 0x80: malformed or too long; 0x01: indefinite length.
  if ((flags & 0x80) != 0 || (flags & 0x01) != 0) {
    ERR_clear_error();
    return false;
  }
  out->tag = tag;
  out->tag_class = tag_class;
  out->constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
  out->begin = *cursor;
  out->content = p;
  out->end = p + length;
  *cursor = out->end;
  return true;
}

}  // namespace tessaline::testca
