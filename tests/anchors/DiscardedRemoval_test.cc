// Removal of the retired CA certificates, in process, with the retired
// certificates the generator keeps under tests/anchors/retired.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Tessaline/DiscardedCertificateRemoval.h"
#include "Tessaline/DiscardedCertificateTables.h"
#include "platform/base/Utf.h"
#include "platform/storage/Database.h"
#include "tests/anchors/AnchorFixtures.h"
#include "tests/support/TestScopes.h"
#include "tests/support/TestTools.h"

namespace tessaline::test {
namespace {

// One retired-certificate table paired with the prefix of its fixture names and a string holding
// one letter per row, 'R' for a root and 'I' for an intermediate, that the table test compares
// against each row's kind.
struct Table {
  const char* prefix;
  const DiscardedCertificate* rows;
  size_t count;
  const char* kinds;
};

// The kinds strings are separate expectations: the table test asserts that each string's length
// equals its table's count, so a new row needs a new letter here too.
const Table kTables[] = {
    {"rsa", kRSADiscardedCertificates, kRSADiscardedCertificateCount, "IRIRIRIIR"},
    {"sm2", kSM2DiscardedCertificates, kSM2DiscardedCertificateCount, "IIRIRIIR"},
};

// Row indexes count from zero and fixture names from one, so row 0 of the RSA table is "rsa-row1"
// and row 3 of the SM2 table is "sm2-row4".
std::string Fixture(const Table& table, size_t row) { return std::string(table.prefix) + "-row" + std::to_string(row + 1); }

// Runs openssl on the fixture's PEM and keeps what follows the first '=' with every colon removed,
// so a fingerprint comes back as continuous hex; if no '=' is printed, npos + 1 wraps to 0 and the
// whole output is kept.
std::string OpensslField(const std::string& name, const std::string& option) {
  const std::string path = std::string(TESSALINE_SOURCE_DIR) + "/tests/anchors/retired/" + name + ".pem";
  CommandResult r = RunCommand("openssl x509 -in '" + path + "' -noout " + option);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The trailing newline goes before the cut so it never reaches the compared value.
  if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  std::string value = r.output.substr(r.output.find('=') + 1);
  value.erase(std::remove(value.begin(), value.end(), ':'), value.end());
  return value;
}

// Plants every retired certificate where the removal looks (and a root in
// the user's ROOT store, where it must not look); returns the thumbprints
// of the two look-alikes with another serial number, planted too.
std::set<std::string> PlantEverything() {
  std::set<std::string> look_alikes;
  for (const Table& table : kTables) {
    for (size_t i = 0; i < table.count; ++i) {
      // Every row goes to the machine CA store; an intermediate is also planted in the user's CA
      // store, and a root in both ROOT stores.
      const Bytes der = RetiredCertificate(Fixture(table, i));
      AddToStore(true, u"CA", der);
      if (table.rows[i].kind == DiscardedKind::kIntermediate) {
        AddToStore(false, u"CA", der);
      } else {
        AddToStore(true, u"ROOT", der);
        AddToStore(false, u"ROOT", der);
      }
    }
    // The look-alike carries another serial number, so removal that matches on serial must leave
    // it in both CA stores, where it is planted.
    const Bytes other = RetiredCertificate(std::string(table.prefix) + "-row1-other-serial");
    AddToStore(true, u"CA", other);
    AddToStore(false, u"CA", other);
    look_alikes.insert(Sha1Hex(other));
  }
  return look_alikes;
}

// Thumbprints of the root rows only; the removal test compares them with the user's ROOT store to
// show the roots were planted there and stayed.
std::set<std::string> RetiredRoots() {
  std::set<std::string> roots;
  for (const Table& table : kTables) {
    for (size_t i = 0; i < table.count; ++i) {
      if (table.rows[i].kind == DiscardedKind::kRoot) roots.insert(Sha1Hex(RetiredCertificate(Fixture(table, i))));
    }
  }
  return roots;
}

TEST(DiscardedTables, RowsDescribeTheRetiredCertificates) {
  for (const Table& table : kTables) {
    // A kinds string shorter than the table would be read past its end below, so this is an ASSERT
    // that stops the test.
    ASSERT_EQ(table.count, std::strlen(table.kinds)) << table.prefix;
    for (size_t i = 0; i < table.count; ++i) {
      const DiscardedCertificate& row = table.rows[i];
      const std::string name = Fixture(table, i);
      EXPECT_EQ(row.kind == DiscardedKind::kRoot ? 'R' : 'I', table.kinds[i]) << name;
      EXPECT_EQ(Utf16ToUtf8(row.serial), OpensslField(name, "-serial")) << name;
      // The serials are 8 or 10 hex digits long.
      const size_t digits = std::char_traits<char16_t>::length(row.serial);
      EXPECT_TRUE(digits == 8 || digits == 10) << name;
      const std::string dn_format = "-nameopt RFC2253,-esc_msb";
      // openssl's RFC 2253 form is turned into the tables' form before comparing, with every comma
      // followed by a space.
      EXPECT_EQ(Utf16ToUtf8(row.subject), [&] {
        std::string s = OpensslField(name, "-subject " + dn_format);
        // RFC 2253 joins with "," only; the tables with ", ".
        std::string spaced;
        for (char c : s) spaced += c == ',' ? std::string(", ") : std::string(1, c);
        return spaced;
      }()) << name;
      // Only root rows have their thumbprint checked, and a root is self-issued, so its issuer
      // must equal its subject.
      if (row.kind == DiscardedKind::kRoot) {
        EXPECT_EQ(Utf16ToUtf8(row.thumbprint), OpensslField(name, "-fingerprint -sha1")) << name;
        EXPECT_EQ(std::u16string(row.issuer), std::u16string(row.subject)) << name;
      }
    }
  }
  // The RSA table's third intermediate row repeats the second's serial and
  // subject under another issuer.
  const DiscardedCertificate& second = kRSADiscardedCertificates[2];
  // Indexes 2 and 4 are the second and third 'I' in "IRIRIRIIR"; because they share serial and
  // subject, only the issuer tells the two rows apart.
  const DiscardedCertificate& third = kRSADiscardedCertificates[4];
  EXPECT_EQ(std::u16string(second.serial), std::u16string(third.serial));
  EXPECT_EQ(std::u16string(second.subject), std::u16string(third.subject));
  EXPECT_NE(std::u16string(second.issuer), std::u16string(third.issuer));
}

TEST(DiscardedRemoval, NothingToRemoveChangesNothing) {
  FreshScopes();
  // With nothing planted, both removals still report S_OK.
  EXPECT_EQ(DeleteRSADiscardCert(), S_OK);
  EXPECT_EQ(DeleteSM2DiscardCert(), S_OK);
  EXPECT_TRUE(MachineRootEntries().empty());
  EXPECT_TRUE(StoreThumbprints(true, u"CA").empty());
  // Deleting a key that is not there fails with a Win32-derived HRESULT rather than succeeding.
  EXPECT_EQ(DeleteRegistryKey(u"0000000000000000000000000000000000000000"), HRESULT_FROM_WIN32(2));
  // An empty filter combined with both the machine and the user store flags is refused with
  // E_INVALIDARG.
  const CERT_FILTER filter{};
  EXPECT_EQ(DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_SYSTEM_STORE_CURRENT_USER, &filter),
            E_INVALIDARG);
}

TEST(DiscardedRemoval, RemovesEveryRetiredCertificateAndNothingElse) {
  FreshScopes();
  const std::set<std::string> look_alikes = PlantEverything();
  const std::set<std::string> user_roots = StoreThumbprints(false, u"ROOT");
  // Seven machine root entries: "IRIRIRIIR" has four 'R' and "IIRIRIIR" three.
  ASSERT_EQ(MachineRootEntries().size(), 7u);

  EXPECT_EQ(DeleteRSADiscardCert(), S_OK);
  EXPECT_EQ(DeleteSM2DiscardCert(), S_OK);

  // Only the look-alikes stay in both CA stores; every retired row is gone from each.
  EXPECT_EQ(StoreThumbprints(true, u"CA"), look_alikes);
  EXPECT_EQ(StoreThumbprints(false, u"CA"), look_alikes);
  EXPECT_TRUE(MachineRootEntries().empty());
  EXPECT_EQ(StoreThumbprints(false, u"ROOT"), user_roots);
  // The user's ROOT store still holds every retired root, proving removal never touched that
  // store.
  EXPECT_EQ(user_roots, RetiredRoots());
}

TEST(DiscardedRemoval, AnIntermediateOnlyInTheUserStoreGoesToo) {
  FreshScopes();
  // sm2-row4 is row index 3, the row removed next; rsa-row5 is RSA row index 4, planted to show
  // that a non-matching row stays.
  AddToStore(false, u"CA", RetiredCertificate("sm2-row4"));
  AddToStore(false, u"CA", RetiredCertificate("rsa-row5"));
  const DiscardedCertificate& row = kSM2DiscardedCertificates[3];
  EXPECT_EQ(DeleteIntermediateCert(row.issuer, row.serial, row.subject), S_OK);
  EXPECT_EQ(StoreThumbprints(false, u"CA"), std::set<std::string>{Sha1Hex(RetiredCertificate("rsa-row5"))});
  // A serial containing 'G' is refused with E_INVALIDARG.
  EXPECT_EQ(DeleteIntermediateCert(row.issuer, u"12G4", row.subject), E_INVALIDARG);
}

TEST(DiscardedRemoval, WhenTheMachineStoreCannotBeOpenedTheOtherStepsAreNotTaken) {
  const std::string scope = FreshScopes();
  PlantEverything();
  const std::set<std::string> user_ca = StoreThumbprints(false, u"CA");
  const std::map<std::string, Bytes> roots = MachineRootEntries();

  // A machine database that is not one: the "CA" store cannot be opened.
  TempDir broken;
  // 4096 bytes of 'x' make a file the database layer cannot open as a database.
  WriteFileText(broken.File("machine.db"), std::string(4096, 'x'));
  // Cached database handles are closed so the next open follows the changed TESSALINE_MACHINE_DIR.
  storage::Database::CloseAll();
  setenv("TESSALINE_MACHINE_DIR", broken.path().c_str(), 1);
  // Both calls still return S_OK; the unchanged user CA store shows the user-store step was
  // skipped once the machine store failed.
  EXPECT_EQ(DeleteRSADiscardCert(), S_OK);
  EXPECT_EQ(DeleteSM2DiscardCert(), S_OK);
  EXPECT_EQ(StoreThumbprints(false, u"CA"), user_ca);

  storage::Database::CloseAll();
  // Pointing back at the real machine directory shows its root entries were left as planted.
  setenv("TESSALINE_MACHINE_DIR", (scope + "/machine").c_str(), 1);
  EXPECT_EQ(MachineRootEntries(), roots);
  EXPECT_EQ(StoreThumbprints(false, u"CA"), user_ca);
}

}  // namespace
}  // namespace tessaline::test
