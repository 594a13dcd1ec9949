// Certificate fields as the admin command shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cert/Cert.h"

namespace tessaline::admin {

// Text from a certificate or a property, made safe for one line of a
// terminal: control characters (tabs and line breaks included, which would
// forge fields or lines) are shown as \xNN.
std::string Printable(const std::string& text);

std::string Hex(const uint8_t* data, size_t size, bool upper);

// The subject in X.500 form, most specific first.
std::string SubjectText(PCCERT_CONTEXT cert);

// The SHA-1 thumbprint in upper-case hex; "?" when it cannot be read.
std::string Thumbprint(PCCERT_CONTEXT cert);

}  // namespace tessaline::admin
