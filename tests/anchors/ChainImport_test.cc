// The CA chain import, in process, on documents made by the test authority.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessaline/CertificateChainImport.h"
#include "Tessaline/ErrorCodes.h"
#include "platform/base/Utf.h"
#include "platform/registry/Registry.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"

namespace tessaline::test {
namespace {

constexpr long kYear = 365L * 24 * 3600;

// Passes the document's bytes without a terminating NUL, so the importer has to work from the
// given size alone.
HRESULT Import(const std::string& document) {
  return ImportCertificateChainfromBlobData(reinterpret_cast<const uint8_t*>(document.data()), document.size());
}

// Builds a document around a RootCACertificate body, using the CR LF breaks and two-space indents
// of the committed documents; an empty bundle_element leaves P7bContent out entirely, which the
// "no P7bContent" case relies on.
std::string Wrap(const std::string& certificates, const std::string& bundle_element) {
  return "<?xml version=\"1.0\"?>\r\n<root>\r\n  <RootCACertificate>" + certificates + "\r\n  </RootCACertificate>" +
         bundle_element + "\r\n</root>";
}

std::string BundleElement(const Bytes& p7b) { return "\r\n  <P7bContent>" + Base64Lines(p7b) + "</P7bContent>"; }

class ChainImport : public ::testing::Test {
 protected:
  // Each test starts from fresh stores and registry keys, so entries written by an earlier test
  // can neither satisfy nor break its assertions.
  void SetUp() override { FreshScopes(); }
};

TEST_F(ChainImport, WritesRootsAsTheirBlobsAndAddsOnlyValidNonRootBundleCertificates) {
  const TestCa root = MakeCa("Root A", 20 * kYear);
  const TestCa other_root = MakeCa("Root B", 20 * kYear);
  const TestCa issuing = MakeCa("Issuing A1", 10 * kYear, &root);
  const TestCa second = MakeCa("Issuing A2", 10 * kYear, &issuing);
  const TestCa expired = MakeCa("Issuing A3", -60, &root);
  // Of these five, only issuing and second are neither self-issued nor expired: root and
  // other_root are self-issued, and expired passed its NotAfter a minute ago.
  const Bytes bundle = CertsOnlyPkcs7({root.der, issuing.der, second.der, expired.der, other_root.der});
  const std::string document = ChainDocument({root.der, other_root.der}, bundle);

  ASSERT_EQ(Import(document), S_OK);
  const std::map<std::string, Bytes> entries = MachineRootEntries();
  // Exactly the two roots the document's entries name; a root that also sits in the bundle gets no
  // second entry and is not added to the CA store.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at(Sha1Hex(root.der)), SerializedBlob(root.der));
  EXPECT_EQ(entries.at(Sha1Hex(other_root.der)), SerializedBlob(other_root.der));
  // second is signed by issuing rather than by a root, so a bundle certificate is accepted without
  // being issued directly by a root.
  const std::set<std::string> ca = {Sha1Hex(issuing.der), Sha1Hex(second.der)};
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
  // The import writes only to the machine's stores; the user's CA store stays empty.
  EXPECT_TRUE(StoreThumbprints(false, u"CA").empty());

  // Again: the same state, and certificates already present are no error.
  ASSERT_EQ(Import(document), S_OK);
  // Comparing the whole map shows that the second run adds nothing and changes no blob.
  EXPECT_EQ(MachineRootEntries(), entries);
  EXPECT_EQ(StoreThumbprints(true, u"CA"), ca);
}

TEST_F(ChainImport, ExpiredRootIsNotWrittenOneExpiringSoonIs) {
  const TestCa expired = MakeCa("Expired Root", -1);
  const TestCa soon = MakeCa("Soon Root", 600);
  const TestCa issuing = MakeCa("Issuing", kYear, &soon);
  // A root expired one second ago is skipped, while one with ten minutes left is written: only
  // expiry at import time counts, not the remaining lifetime.
  ASSERT_EQ(Import(ChainDocument({expired.der, soon.der}, CertsOnlyPkcs7({issuing.der}))), S_OK);
  const std::map<std::string, Bytes> entries = MachineRootEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, Sha1Hex(soon.der));
}

TEST_F(ChainImport, CertificateChildrenAreReadByPosition) {
  const TestCa root = MakeCa("Positional Root", kYear);
  const TestCa issuing = MakeCa("Issuing", kYear, &root);
  const std::string path = ImportPathElement();
  const std::string entry = EntryPointElement(root.der);
  const std::string content = ContentElement(SerializedBlob(root.der));
  const std::string bundle = BundleElement(CertsOnlyPkcs7({issuing.der}));

  // Renamed elements, read by position all the same.
  const std::string renamed = "<A>SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates</A>";
  // The thumbprint element is renamed as well, so only the order of the three children gives each
  // one its meaning.
  ASSERT_EQ(Import(Wrap(CertificateElement(renamed, "<B>" + Sha1Hex(root.der) + "</B>", content), bundle)), S_OK);
  EXPECT_EQ(MachineRootEntries().size(), 1u);

  // The entry point first: it is taken as the path, and nothing is written.
  FreshScopes();
  ASSERT_EQ(Import(Wrap(CertificateElement(entry, path, content), bundle)), S_OK);
  EXPECT_TRUE(MachineRootEntries().empty());

  // A comment counts as a child.
  FreshScopes();
  // With the comment in the path slot, the path falls into the entry point slot and the entry
  // point into the content slot, so no blob is written.
  ASSERT_EQ(Import(Wrap(CertificateElement("<!-- note -->", path, entry), bundle)), S_OK);
  EXPECT_TRUE(MachineRootEntries().empty());

  // Two children are too few; a fourth is ignored. Every child of
  // RootCACertificate is an entry, and a bad one does not stop the next.
  FreshScopes();
  const std::string too_few = "<Certificate>" + path + entry + "</Certificate>";
  xml::XmlDocument two;
  ASSERT_TRUE(two.LoadXml(Utf8ToUtf16(too_few)));
  // The parsed text has no declaration or trailing node, so its last child is the Certificate
  // element.
  const xml::XmlNode two_node = two.LastChild();
  RegeditInfo info;
  // The node reader rejects a missing third child with a parse error.
  EXPECT_EQ(GetRegisteredCertificateInfoNode(&two_node, &info), TL_E_XML_PARSE);
  const std::string good = CertificateElement(path, entry, content + "<Extra>x</Extra>");
  // Three entries: the two-child element and the comment both fail, and the four-child good entry
  // is still written; Import returns S_OK either way.
  ASSERT_EQ(Import(Wrap(too_few + "<!-- entry -->" + good, bundle)), S_OK);
  EXPECT_EQ(MachineRootEntries().size(), 1u);
}

TEST_F(ChainImport, DocumentLevelFailures) {
  const TestCa root = MakeCa("Root", kYear);
  const TestCa issuing = MakeCa("Issuing", kYear, &root);
  const std::string bundle = BundleElement(CertsOnlyPkcs7({issuing.der}));
  struct Case {
    const char* name;
    std::string document;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no RootCACertificate", "<?xml version=\"1.0\"?><root>" + bundle + "</root>", E_INVALIDARG},
      {"no P7bContent", Wrap("", ""), E_INVALIDARG},
      {"not well-formed", "<root><RootCACertificate></root>", TL_E_XML_PARSE},
      {"not XML at all", "MIIB certificate text", TL_E_XML_PARSE},
      {"empty", "", TL_E_XML_PARSE},
      {"comment after the root element", Wrap("", bundle) + "<!-- trailing -->", E_INVALIDARG},
      {"bundle not Base64 of PKCS#7", Wrap("", "<P7bContent>AAAA</P7bContent>"), CRYPT_E_ASN1_BADTAG},
  };
  for (const Case& c : cases) {
    FreshScopes();
    const HRESULT result = Import(c.document);
    // For the bad bundle only some failure is required, not a particular code; the
    // CRYPT_E_ASN1_BADTAG value just marks that case.
    if (c.expected == CRYPT_E_ASN1_BADTAG) {
      EXPECT_TRUE(FAILED(result)) << c.name;
    } else {
      EXPECT_EQ(result, c.expected) << c.name;
    }
    // No failing document may leave anything in the machine CA store.
    EXPECT_TRUE(StoreThumbprints(true, u"CA").empty()) << c.name;
  }
  // A null buffer with zero size is rejected as an argument error.
  EXPECT_EQ(ImportCertificateChainfromBlobData(nullptr, 0), E_INVALIDARG);
}

TEST_F(ChainImport, ChildLookupIsACaseInsensitiveSubstringMatch) {
  xml::XmlDocument document;
  ASSERT_TRUE(document.LoadXml(u"<root><!-- c --><myp7bcontentX>t</myp7bcontentX></root>"));
  const xml::XmlNode root = document.LastChild();
  xml::XmlNode found;
  // The search ignores case and accepts the name anywhere inside a child's name, so myp7bcontentX
  // matches P7bContent; the comment before it does not.
  EXPECT_EQ(FindChildNode(&found, &root, u"P7bContent"), S_OK);
  EXPECT_EQ(found.Name(), u"myp7bcontentX");
  EXPECT_EQ(FindChildNode(&found, &root, u"RootCACertificate"), MakeResult(0x20001402));
  // A failed lookup resets found to null, even though the previous call had left it pointing at
  // myp7bcontentX.
  EXPECT_TRUE(found.IsNull());
  EXPECT_EQ(FindChildNode(&found, nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(FindChildNode(&found, &root, nullptr), E_INVALIDARG);
}

TEST_F(ChainImport, BlobReader) {
  const TestCa root = MakeCa("Blob Root", kYear);
  const Bytes& der = root.der;
  const Bytes sha1(20, 0xAB);
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    Bytes blob;
    HRESULT expected;
  };
  const Bytes header_only = PropertyRecord(3, sha1);
  const Case cases[] = {
      {"3 then 32", concat({PropertyRecord(3, sha1), PropertyRecord(32, der)}), S_OK},
      {"32 first, more after it", concat({PropertyRecord(32, der), PropertyRecord(4, Bytes(16, 1))}), S_OK},
      {"high bits of id and length ignored", PropertyRecord(0xFF000020, der, 0x7F000000u | uint32_t(der.size())),
       S_OK},
      {"only 3 and 4", concat({PropertyRecord(3, sha1), PropertyRecord(4, Bytes(16, 1))}), E_FAIL},
      {"32 running past the end", PropertyRecord(32, der, uint32_t(der.size() + 1)), E_FAIL},
      {"ends inside a record header", concat({PropertyRecord(3, sha1), Bytes{0x20, 0, 0, 0, 1}}), E_FAIL},
      {"length far past the end", PropertyRecord(32, Bytes(4, 0), 0x00FFFFFF), E_FAIL},
  };
  for (const Case& c : cases) {
    // The blob is passed as it appears in a Content element: Base64 lines, as UTF-16 text.
    const std::u16string content = Utf8ToUtf16(Base64Lines(c.blob));
    Bytes cert;
    DWORD length = 0;
    EXPECT_EQ(GetCertFromCertificateBlobProperties(&cert, &length, content.c_str()), c.expected) << c.name;
    // The output certificate and its length are checked only in the success cases.
    if (c.expected == S_OK) {
      EXPECT_EQ(cert, der) << c.name;
      EXPECT_EQ(length, der.size()) << c.name;
    }
  }
}

TEST_F(ChainImport, RootEntriesLandOnlyInTheTrustedRootKey) {
  const TestCa root = MakeCa("Root", kYear);
  const Bytes blob = SerializedBlob(root.der);
  // A path other than the trusted-root certificates key is refused, even though it is shaped like
  // one.
  EXPECT_EQ(RegWriteBinaryValue(u"SOFTWARE\\Microsoft\\SystemCertificates\\MY\\Certificates", u"AB", blob.data(),
                                static_cast<DWORD>(blob.size())),
            E_INVALIDARG);
  // A value name containing a backslash, or an empty name, is refused, so the write cannot reach a
  // deeper key or the key itself.
  EXPECT_EQ(RegWriteBinaryValue(kTrustedRootCertificatesPath, u"A\\B", blob.data(), static_cast<DWORD>(blob.size())),
            E_INVALIDARG);
  EXPECT_EQ(RegWriteBinaryValue(kTrustedRootCertificatesPath, u"", blob.data(), static_cast<DWORD>(blob.size())),
            E_INVALIDARG);
  EXPECT_TRUE(MachineRootEntries().empty());
  // The path is compared without regard to case. The entry is stored as a subkey named AB whose
  // Blob value holds the bytes.
  EXPECT_EQ(RegWriteBinaryValue(u"software\\microsoft\\systemcertificates\\root\\certificates", u"AB", blob.data(),
                                static_cast<DWORD>(blob.size())),
            S_OK);
  EXPECT_EQ(MachineRootEntries().at("AB"), blob);

  // The path is opened, never created: without it nothing is written.
  HKEY certificates = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT", 0, KEY_ALL_ACCESS,
                          &certificates),
            ERROR_SUCCESS);
  // The AB subkey has to go first, because RegDeleteKeyW does not delete a key that still has
  // subkeys.
  ASSERT_EQ(RegDeleteKeyW(certificates, u"Certificates\\AB"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(certificates, u"Certificates"), ERROR_SUCCESS);
  (void)RegCloseKey(certificates);
  // Once the Certificates key is gone, the write fails with file-not-found.
  EXPECT_EQ(RegWriteBinaryValue(kTrustedRootCertificatesPath, u"AB", blob.data(), static_cast<DWORD>(blob.size())),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(MachineRootEntries().empty());
  // The failed write did not recreate the key.
  HKEY reopened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, KEY_READ, &reopened),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(ChainImport, ExpiryIsJudgedOnNotAfterOnly) {
  const TestCa root = MakeCa("Root", 3600);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, root.der.data(),
                                                     static_cast<DWORD>(root.der.size()));
  ASSERT_NE(cert, nullptr);
  FILETIME now;
  ASSERT_EQ(GetMachineTime(&now), S_OK);
  bool expired = true;
  EXPECT_EQ(CheckCertValidTime(&now, &expired, cert), S_OK);
  EXPECT_FALSE(expired);
  // One FILETIME tick (100 ns) past NotAfter is already expired.
  const FILETIME after = FileTimeFromTicks(FileTimeTicks(cert->pCertInfo->NotAfter) + 1);
  EXPECT_EQ(CheckCertValidTime(&after, &expired, cert), S_OK);
  EXPECT_TRUE(expired);
  // A time exactly at NotAfter is still valid, so only a strictly later time counts as expired.
  EXPECT_EQ(CheckCertValidTime(&cert->pCertInfo->NotAfter, &expired, cert), S_OK);
  EXPECT_FALSE(expired);
  // Time zero is long before NotBefore, an hour before creation, yet it is not called expired,
  // because NotBefore is never consulted.
  const FILETIME before_start = FileTimeFromTicks(0);
  EXPECT_EQ(CheckCertValidTime(&before_start, &expired, cert), S_OK);
  EXPECT_FALSE(expired);
  // A null time pointer is rejected, not read.
  EXPECT_EQ(CheckCertValidTime(nullptr, &expired, cert), E_INVALIDARG);
  (void)CertFreeCertificateContext(cert);
}

}  // namespace
}  // namespace tessaline::test
