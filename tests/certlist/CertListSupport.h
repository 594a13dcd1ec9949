// Putting certificates where the certificate list looks for them, and the
// records the list must show for them, computed by OpenSSL (its API, or the
// openssl command line) rather than by the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace tessaline::test {

// Adds DER to the current user's MY store with a key-provider property
// naming PROVIDER (none when null), CONTAINER and KEY_SPEC.
void AddToMyStore(const std::vector<uint8_t>& der, const char16_t* provider, const char16_t* container = u"c1",
                  DWORD key_spec = 2);

// Attaches DER with KP_CERTIFICATE to key KEY_SPEC of CONTAINER of PROVIDER,
// creating the container and an SM2 key (vendor providers) or an RSA key
// (the others) as needed.
void AttachToContainer(const char16_t* provider, const std::u16string& container, DWORD key_spec,
                       const std::vector<uint8_t>& der);

// The record the list shows for DER with PROVIDER as its last field, from
// OpenSSL's API and the C library's local time (the TZ in force).
std::string ExpectedRecord(const std::vector<uint8_t>& der, const std::string& provider);

// The same from the openssl and date command lines, for the certificate in
// the DER file PATH and the zone TZ.
std::string OpensslRecord(const std::string& path, const std::string& tz, const std::string& provider);

// "||"-separated pieces of a list text; the empty text is no piece.
std::vector<std::string> SplitList(const std::string& list);

// Sets TZ for this process and for the programs it starts.
void SetZone(const std::string& tz);

}  // namespace tessaline::test
