// The scriptable object as page script uses it: which methods it has, how
// each adaptor checks and converts its arguments, what it hands back, and
// that a failure before the agent leaves the agent as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/plugin/PluginFixture.h"

namespace tessaline::test {
namespace {

// Provider names passed as VEXA_SetCSPInfo's second argument. VEXA_GetCSPInfo's list holds both of
// them, with kBase followed by "||".
const std::string kBase = "Microsoft Base Cryptographic Provider v1.0";
const std::string kVendor = "Tessaline SM2 Cryptographic Service Provider v1.0";

// Every name here must resolve exactly as written, and none may be readable as a property.
const char* const kMethods[] = {
    "VEXA_GetCSPInfo",       "VEXA_GetAllCertInfo",        "VEXA_SetCSPInfo",
    "VEXA_SetKeyAlgorithm",  "VEXA_GetVersion",            "VEXA_GetContainer",
    "VEXA_ImportSignCert",   "VEXA_PKCS10CertRequisition", "VEXA_PKCS10CertRequisitionwithMD5",
    "VEXA_HavePermissiontoGenerateKeyPair", "VEXA_ImportEncryptCert", "GetLastErrorDesc",
};

// Each test starts with a fresh plug-in instance and its scriptable object, and stops in SetUp if
// there is none.
class ScriptableObjectTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    object_ = ScriptObject(NewInstance());
    ASSERT_NE(object_, nullptr);
  }
  // Asks the object's class directly, going around invoke, with an identifier made by the test
  // browser.
  bool HasMethod(const std::string& name) {
    return object_->_class->hasMethod(object_, browser().StringIdentifier(name));
  }
  NPObject* object_ = nullptr;
};

// Besides the twelve names, this checks that lookup is case-sensitive and that every property and
// construction hook refuses.
TEST_F(ScriptableObjectTest, HasExactlyTheTwelveMethodsAndNoProperties) {
  for (const char* name : kMethods) {
    EXPECT_TRUE(HasMethod(name)) << name;
    std::string lower(name);
    // Converted through unsigned char, because std::tolower on a negative char is undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(HasMethod(lower)) << lower;
    EXPECT_FALSE(object_->_class->hasProperty(object_, browser().StringIdentifier(name))) << name;
  }
  // Near misses of real names: a trailing ASCII space, a trailing non-ASCII byte sequence, the
  // empty name, and an unrelated name.
  for (const char* name : {"checkHost", "VEXA_GetVersion ", "", "VEXA_GetCSPInfo\xC2\xA0", "Invoke"}) {
    EXPECT_FALSE(HasMethod(name)) << name;
  }
  // An integer identifier never names a method.
  EXPECT_FALSE(object_->_class->hasMethod(object_, browser().IntIdentifier(0)));
  NPVariant value;
  VOID_TO_NPVARIANT(value);
  const NPIdentifier version = browser().StringIdentifier("VEXA_GetVersion");
  // A refused getProperty must leave the out-variant as it was, still Void.
  EXPECT_FALSE(object_->_class->getProperty(object_, version, &value));
  EXPECT_EQ(value.type, NPVariantType_Void);
  const NPVariant one = Int(1);
  EXPECT_FALSE(object_->_class->setProperty(object_, version, &one));
  EXPECT_FALSE(object_->_class->removeProperty(object_, version));
  NPIdentifier* names = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(object_->_class->enumerate(object_, &names, &count));
  EXPECT_FALSE(object_->_class->construct(object_, nullptr, 0, &value));

  // A known method that refuses its arguments still sets a Null or Bool result, but an unknown
  // name leaves the result Void.
  const Answer unknown = Call(object_, "checkHost");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.type, NPVariantType_Void);
}

TEST_F(ScriptableObjectTest, VersionAndDefaultMethod) {
  const Answer version = Call(object_, "VEXA_GetVersion");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.type, NPVariantType_String);
  EXPECT_EQ(version.text, "3.2.0.3");
  // Any argument to VEXA_GetVersion is refused, and the result is then Null, not a string.
  const Answer refused = Call(object_, "VEXA_GetVersion", {Int(1)});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.type, NPVariantType_Null);

  // A null method name reaches the default method, which answers its fixed text whether it gets no
  // arguments or two.
  for (const std::vector<NPVariant>& args : {std::vector<NPVariant>{}, std::vector<NPVariant>{Str("x"), Int(2)}}) {
    const Answer called = Call(object_, nullptr, args);
    EXPECT_TRUE(called.ok);
    EXPECT_EQ(called.text, "default method return val");
  }
}

TEST_F(ScriptableObjectTest, ArgumentsOfTheWrongCountOrTypeNeverReachTheAgent) {
  // Records a known description first, so the end of the test can show that none of the refused
  // calls below replaced it.
  ASSERT_FALSE(Call(object_, "VEXA_SetKeyAlgorithm", {Str("DSA")}).ok);
  const std::string before = LastErrorDesc(object_);
  ASSERT_NE(before.find(CodeSuffix(0xA0072401)), std::string::npos) << before;

  struct Case {
    const char* method;
    std::vector<NPVariant> args;
    // Setters answer Bool false and string-returning methods answer Null when they refuse.
    NPVariantType value_type;  // of the failed answer
  };
  const std::string dn = "CN=Alice";
  // Wrong counts, wrong types, null, and numbers outside int32. 4294967296 + 1024 would become the
  // accepted 1024 if it were wrapped modulo 2^32, so its refusal shows that the range is checked
  // before conversion. -2147483649.0 is one below INT32_MIN.
  const Case kCases[] = {
      {"VEXA_SetCSPInfo", {Str("1024"), Str(kBase)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Str(kBase), Int(1024)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Int(1024)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Int(1024), Str(kBase), Int(0)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Null(), Str(kBase)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Dbl(std::nan("")), Str(kVendor)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Dbl(std::numeric_limits<double>::infinity()), Str(kVendor)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Dbl(4294967296.0 + 1024), Str(kVendor)}, NPVariantType_Bool},
      {"VEXA_SetCSPInfo", {Dbl(-2147483649.0), Str(kVendor)}, NPVariantType_Bool},
      {"VEXA_SetKeyAlgorithm", {}, NPVariantType_Bool},
      {"VEXA_SetKeyAlgorithm", {Int(1)}, NPVariantType_Bool},
      {"VEXA_SetKeyAlgorithm", {Str("RSA"), Str("RSA")}, NPVariantType_Bool},
      {"VEXA_GetAllCertInfo", {}, NPVariantType_Null},
      {"VEXA_GetAllCertInfo", {Int(0)}, NPVariantType_Null},
      {"VEXA_GetCSPInfo", {Int(0)}, NPVariantType_Null},
      {"VEXA_GetContainer", {Str("")}, NPVariantType_Null},
      {"GetLastErrorDesc", {Null()}, NPVariantType_Null},
      {"VEXA_HavePermissiontoGenerateKeyPair", {Int(0)}, NPVariantType_Bool},
      {"VEXA_PKCS10CertRequisition", {Str(dn), Int(1)}, NPVariantType_Null},
      {"VEXA_PKCS10CertRequisition", {Str(dn), Str("1"), Int(0)}, NPVariantType_Null},
      {"VEXA_PKCS10CertRequisitionwithMD5", {Int(1), Int(1), Int(0)}, NPVariantType_Null},
      {"VEXA_ImportSignCert", {Str("1"), Str("MII"), Str("{C}")}, NPVariantType_Bool},
      {"VEXA_ImportSignCert", {Int(1), Str("MII")}, NPVariantType_Bool},
      {"VEXA_ImportEncryptCert", {Str("k"), Str("c"), Str("{C}"), Str("0")}, NPVariantType_Bool},
      {"VEXA_ImportEncryptCert", {Str("k"), Str("c"), Int(0), Int(0)}, NPVariantType_Bool},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    const Answer answer = Call(object_, c.method, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.type, c.value_type);
    EXPECT_FALSE(answer.flag);
  }
  // An unchanged description shows that no case reached the agent, since the agent records a code
  // on every call it handles.
  EXPECT_EQ(LastErrorDesc(object_), before);

  // A string argument whose length runs without characters is refused too.
  NPVariant broken;
  broken.type = NPVariantType_String;
  // A string variant with a null character pointer and a length of 5 must be refused without being
  // read.
  broken.value.stringValue = NPString{nullptr, 5};
  EXPECT_FALSE(Call(object_, "VEXA_SetKeyAlgorithm", {broken}).ok);
  EXPECT_EQ(LastErrorDesc(object_), before);
  // Null arguments with a count.
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  // A null argument array with a count of 1 is refused, yet the result is still typed Bool as for
  // any other refusal of this setter.
  EXPECT_FALSE(object_->_class->invoke(object_, browser().StringIdentifier("VEXA_SetKeyAlgorithm"), nullptr, 1,
                                       &result));
  EXPECT_EQ(result.type, NPVariantType_Bool);
  // With no result pointer at all, the call fails instead of writing through null.
  EXPECT_FALSE(object_->_class->invoke(object_, browser().StringIdentifier("VEXA_GetVersion"), nullptr, 0,
                                       nullptr));
}

TEST_F(ScriptableObjectTest, NumbersMayBeIntegersOrDoublesTruncatedTowardZero) {
  struct Case {
    NPVariant length;
    const std::string* provider;
    bool accepted;
  };
  // Doubles are cut toward zero before the check: 1024.99 becomes 1024 and is accepted with kBase,
  // 511.99 becomes 511 and is refused. With kVendor, -5.9 becomes -5, -0.5 becomes 0 and
  // 2147483647.9 becomes INT32_MAX, and all three are accepted.
  const Case kCases[] = {
      {Int(1024), &kBase, true},     {Dbl(1024.0), &kBase, true},   {Dbl(1024.99), &kBase, true},
      {Dbl(2048.0), &kBase, false},  {Dbl(511.99), &kBase, false},  {Dbl(-5.9), &kVendor, true},
      {Dbl(-0.5), &kVendor, true},   {Dbl(2147483647.9), &kVendor, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length.type == NPVariantType_Int32 ? c.length.value.intValue : c.length.value.doubleValue);
    const Answer answer = Call(object_, "VEXA_SetCSPInfo", {c.length, Str(*c.provider)});
    EXPECT_EQ(answer.ok, c.accepted);
    EXPECT_EQ(answer.type, NPVariantType_Bool);
    EXPECT_EQ(answer.flag, c.accepted);
    // An accepted length records code 0, and a refused length records 0xA0072400, so every call
    // here updates the description.
    EXPECT_NE(LastErrorDesc(object_).find(CodeSuffix(c.accepted ? 0 : 0xA0072400)), std::string::npos);
  }
}

TEST_F(ScriptableObjectTest, UnsupportedAlgorithmThenItsDescription) {
  const Answer answer = Call(object_, "VEXA_SetKeyAlgorithm", {Str("DSA")});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.type, NPVariantType_Bool);
  EXPECT_FALSE(answer.flag);
  const std::string description = LastErrorDesc(object_);
  EXPECT_NE(description.find(CodeSuffix(0xA0072401)), std::string::npos) << description;
  // The description must carry text besides the code suffix.
  EXPECT_GT(description.size(), CodeSuffix(0).size() + 1);
  EXPECT_EQ(LastErrorDesc(object_), description);  // asking does not change it

  // Surrounding spaces and letter case do not stop " sm2 " from being accepted.
  const Answer accepted = Call(object_, "VEXA_SetKeyAlgorithm", {Str(" sm2 ")});
  EXPECT_TRUE(accepted.ok);
  EXPECT_TRUE(accepted.flag);
}

TEST_F(ScriptableObjectTest, StringValuesComeFromTheBrowserAllocator) {
  // The container before any request is the empty string, still a block of
  // the browser's.
  const Answer container = Call(object_, "VEXA_GetContainer");
  EXPECT_TRUE(container.ok);
  EXPECT_EQ(container.type, NPVariantType_String);
  // Before any request the container is empty, yet it is still returned as a string value and not
  // as Null.
  EXPECT_EQ(container.text, "");
  const Answer providers = Call(object_, "VEXA_GetCSPInfo");
  EXPECT_TRUE(providers.ok);
  EXPECT_NE(providers.text.find(kBase + "||"), std::string::npos) << providers.text;
  EXPECT_NE(providers.text.find(kVendor), std::string::npos) << providers.text;
  const Answer permission = Call(object_, "VEXA_HavePermissiontoGenerateKeyPair");
  EXPECT_EQ(permission.type, NPVariantType_Bool);
  // Whatever the probe decides, the method's success and its Bool value agree.
  EXPECT_EQ(permission.ok, permission.flag);
}

TEST_F(ScriptableObjectTest, BrowserOutOfMemoryGivesFalseAndLeaksNothing) {
  // The method name's text is the first block; the value the second.
  for (const char* method : {"VEXA_GetVersion", "VEXA_GetContainer", "GetLastErrorDesc"}) {
    // With 0 blocks allowed, copying the method name fails. With 1 block allowed, the name is
    // copied but the returned value cannot be allocated.
    for (int allowed : {0, 1}) {
      SCOPED_TRACE(std::string(method) + " with " + std::to_string(allowed) + " block(s)");
      browser().FailAllocationsAfter(allowed);
      const Answer answer = Call(object_, method);
      // Allocation is restored before the checks, so the description lookups made by later steps
      // can allocate.
      browser().FailAllocationsAfter(-1);
      EXPECT_FALSE(answer.ok);
      EXPECT_NE(answer.type, NPVariantType_String);
    }
  }
  browser().FailAllocationsAfter(0);
  EXPECT_FALSE(Call(object_, nullptr).ok);
  // hasMethod also needs the name's text from the browser's allocator, so it answers false while
  // allocation fails.
  EXPECT_FALSE(object_->_class->hasMethod(object_, browser().StringIdentifier("VEXA_GetVersion")));
  browser().FailAllocationsAfter(-1);
  // Once allocation works again the object answers normally, so the failures left no lasting state
  // behind.
  EXPECT_TRUE(Call(object_, "VEXA_GetVersion").ok);
}

TEST_F(ScriptableObjectTest, TwoElementsKeepSeparateSettings) {
  NPObject* other = ScriptObject(NewInstance());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, object_);
  // 256 bits with kVendor is a setting this provider accepts, as the request below succeeds.
  ASSERT_TRUE(Call(object_, "VEXA_SetCSPInfo", {Int(256), Str(kVendor)}).ok);
  ASSERT_TRUE(Call(object_, "VEXA_SetKeyAlgorithm", {Str("SM2")}).ok);
  const Answer request = Call(object_, "VEXA_PKCS10CertRequisition", {Str("CN=Alice"), Int(1), Int(0)});
  EXPECT_TRUE(request.ok);
  EXPECT_EQ(request.type, NPVariantType_String);
  EXPECT_FALSE(request.text.empty());
  // 38 characters is the length of a GUID written with braces and hyphens: 32 hex digits, 4
  // hyphens and 2 braces.
  EXPECT_EQ(Call(object_, "VEXA_GetContainer").text.size(), 38u);

  // The other element has no algorithm and no container of its own yet.
  const Answer refused = Call(other, "VEXA_PKCS10CertRequisition", {Str("CN=Alice"), Int(1), Int(0)});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.type, NPVariantType_Null);
  EXPECT_NE(LastErrorDesc(other).find(CodeSuffix(0xA0072401)), std::string::npos);
  EXPECT_EQ(Call(other, "VEXA_GetContainer").text, "");
  // object_ still shows its own successful request, so the other object's failure did not touch
  // it.
  EXPECT_NE(LastErrorDesc(object_).find(CodeSuffix(0)), std::string::npos);
}

}  // namespace
}  // namespace tessaline::test
