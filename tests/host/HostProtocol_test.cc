// The host program driven through pipes as a browser drives it: one process
// answers a sequence of requests, and every answer is compared byte for
// byte (member order and compact form are part of the protocol).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Tessaline/ErrorCodes.h"
#include "platform/base/Utf.h"
#include "tests/host/HostProcess.h"

namespace tessaline::test {
namespace {

// Response holds the exact bytes expected, not just an equivalent JSON value.
struct Exchange {
  std::string request;
  std::string response;
};

// TEXT as the body of a JSON string, for the control characters that
// descriptions carry.
std::string JsonText(const std::u16string& text) {
  // Only CR and LF are turned into escapes. Quotes, backslashes and every other byte pass through
  // unchanged.
  std::string escaped;
  for (const char c : Utf16ToUtf8(text)) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// With this provider, 1024 (or 1024.9) is accepted and 2048.9 is refused with the bad-length code.
constexpr char kBase[] = "Microsoft Base Cryptographic Provider v1.0";

// Length is spliced in unquoted, so a caller can pass a fraction, a negative number or a quoted
// string, as the bad-type case does with "\"1024\"".
std::string SetCspInfo(const std::string& length, const std::string& provider) {
  return R"({"function":"VEXA_SetCSPInfo","params":[)" + length + ",\"" + provider + "\"]}";
}

const char kSetCspTrue[] = R"({"function":"VEXA_SetCSPInfo","errorcode":0,"result":true})";
const char kSetCspBadLength[] = R"({"function":"VEXA_SetCSPInfo","errorcode":-1610144768,"result":false})";
const char kSetCspBadType[] = R"({"function":"VEXA_SetCSPInfo","errorcode":-1610141180,"result":false})";
// This fixed text is spaced after each comma, unlike the compact answers. It has an empty name and
// is given when the request's shape or its function name cannot be read.
const char kNoObjectNoName[] = R"({"function":"", "errorcode":-2146893779, "result":false})";
// This answer carries no randomId. It is expected when the request has none, or has an empty one.
const char kVersion[] = R"({"function":"VEXA_GetVersion","errorcode":0,"result":"3.2.0.3"})";

// Order matters: later requests see the settings and last error of earlier
// ones, as in one browser session.
std::vector<Exchange> Session() {
  // The cases show that member and function names match in any case, leading whitespace and
  // trailing text are ignored, "params" may be an object, a numeric randomId or missing "params"
  // makes a request unreadable, and an extra argument is refused.
  return {
    // Shapes of a valid request.
    {R"({"function":"VEXA_GetVersion","params":[],"randomId":"42"})",
     R"({"function":"VEXA_GetVersion","errorcode":0,"result":"3.2.0.3","randomId":"42"})"},
    {R"({"FUNCTION":"VEXA_GetVersion","Params":[],"RANDOMID":"42"})",
     R"({"function":"VEXA_GetVersion","errorcode":0,"result":"3.2.0.3","randomId":"42"})"},
    {R"({"function":"vexa_getversion","params":[]})", kVersion},
    {" \t\r\n{\"function\":\"VEXA_GetVersion\",\"params\":[]} trailing text", kVersion},
    {R"({"function":"VEXA_GetVersion","params":[],"randomId":""})", kVersion},
    {R"({"function":"VEXA_GetVersion","params":{}})", kVersion},
    {R"({"function":"VEXA_GetVersion","params":[1]})",
     R"({"function":"VEXA_GetVersion","errorcode":-2147024809,"result":false})"},
    // Requests that reach no adaptor get the fixed error text.
    {R"({"function":"NoSuchFunction","params":[],"randomId":"7"})",
     R"({"function":"NoSuchFunction", "errorcode":-2146893779, "result":false, "randomId":"7"})"},
    {R"({"function":"NoSuchFunction","params":[]})",
     R"({"function":"NoSuchFunction", "errorcode":-2146893779, "result":false})"},
    {R"({"function":"","params":[]})", kNoObjectNoName},
    {R"({"function":"VEXA_GetVersion","randomId":"7"})", kNoObjectNoName},
    {R"({"function":"VEXA_GetVersion","params":[],"randomId":42})", kNoObjectNoName},
    {R"({"function":42,"params":[]})", kNoObjectNoName},
    {"not JSON at all", kNoObjectNoName},
    {R"({"function":"VEXA_GetVersion","params":[)", kNoObjectNoName},
    {R"(["function","params"])", kNoObjectNoName},
    // Names and identifiers are escaped in the fixed text.
    {R"({"function":"a\"b\\c\n","params":[],"randomId":"x\"y"})",
     R"({"function":"a\"b\\c\n", "errorcode":-2146893779, "result":false, "randomId":"x\"y"})"},
    // The two answers whose name differs from the request's.
    {R"({"function":"checkHost","params":"anything"})", R"({"function":"CheckHost","errorcode":0,"result":0})"},
    {R"({"function":"CHECKHOST","params":null,"randomId":"r"})",
     R"({"function":"CheckHost","errorcode":0,"result":0,"randomId":"r"})"},
    // Argument counts and types.
    {R"({"function":"VEXA_SetKeyAlgorithm","params":["RSA","SM2"]})",
     R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_SetCSPInfo","params":[1024]})",
     R"({"function":"VEXA_SetCSPInfo","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_GetCSPInfo","params":[1]})",
     R"({"function":"VEXA_GetCSPInfo","errorcode":-2147024809,"result":false})"},
    {R"({"function":"GetLastErrorDesc","params":[""]})",
     R"({"function":"VEXA_GetLastErrorDesc","errorcode":-2147024809,"result":false})"},
    {R"({"function":"VEXA_GetContainer","params":[0]})",
     R"({"function":"VEXA_GetContainer","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_GetAllCertInfo","params":[]})",
     R"({"function":"VEXA_GetAllCertInfo","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_ImportSignCert","params":[1,"a"]})",
     R"({"function":"VEXA_ImportSignCert","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_ImportEncryptCert","params":["a","b","c"]})",
     R"({"function":"VEXA_ImportEncryptCert","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_PKCS10CertRequisition","params":["CN=a",1]})",
     R"({"function":"VEXA_PKCS10CertRequisition","errorcode":-1,"result":false})"},
    {R"({"function":"VEXA_PKCS10CertRequisitionwithMD5","params":["CN=a",1,"0"]})",
     R"({"function":"VEXA_PKCS10CertRequisitionwithMD5","errorcode":-1610141180,"result":false})"},
    {R"({"function":"VEXA_HavePermissiontoGenerateKeyPair","params":[true]})",
     R"({"function":"VEXA_HavePermissiontoGenerateKeyPair","errorcode":-2147024809,"result":false})"},
    {SetCspInfo("\"1024\"", kBase), kSetCspBadType},
    {R"({"function":"VEXA_SetCSPInfo","params":["Microsoft Base Cryptographic Provider v1.0",1024]})",
     kSetCspBadType},
    {R"({"function":"VEXA_SetKeyAlgorithm","params":[{"value":"RSA"}]})",
     R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-1610141180,"result":false})"},
    {R"({"function":"VEXA_SetKeyAlgorithm","params":[5]})",
     R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-1610141180,"result":false})"},
    // None of the failures above reached the agent: nothing was recorded.
    {R"({"function":"GetLastErrorDesc","params":[]})",
     R"({"function":"VEXA_GetLastErrorDesc","errorcode":0,"result":")" + JsonText(DescribeResultCode(S_OK)) + "\"}"},
    // Bare arguments and "param" objects carry the same values; numbers are
    // truncated toward zero.
    {SetCspInfo("1024", kBase), kSetCspTrue},
    {R"({"function":"VEXA_SetCSPInfo","params":[{"param":1024},{"PARAM":"Microsoft Base Cryptographic Provider v1.0"}]})",
     kSetCspTrue},
    {SetCspInfo("1024.9", kBase), kSetCspTrue},
    {SetCspInfo("2048.9", kBase), kSetCspBadLength},
    {SetCspInfo("2048.9", "Microsoft Strong Cryptographic Provider"), kSetCspTrue},
    {SetCspInfo("-1.5", "Tessaline SM2 Cryptographic Service Provider v1.0"), kSetCspTrue},
    {R"({"function":"VEXA_SetKeyAlgorithm","params":{"first":" sm2 "}})",
     R"({"function":"VEXA_SetKeyAlgorithm","errorcode":0,"result":true})"},
    {R"({"function":"VEXA_GetContainer","params":[]})",
     R"({"function":"VEXA_GetContainer","errorcode":0,"result":""})"},
    // A failure is described by the next requests, again and again.
    {R"({"function":"VEXA_SetKeyAlgorithm","params":["DSA"]})",
     R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-1610144767,"result":false})"},
    {R"({"function":"GetLastErrorDesc","params":[]})",
     R"j({"function":"VEXA_GetLastErrorDesc","errorcode":0,"result":"Invalid key algorithm.\n(0xa0072401)"})j"},
    {R"({"function":"VEXA_GetVersion","params":[]})", kVersion},
    {R"({"function":"getlasterrordesc","params":[],"randomId":"again"})",
     R"j({"function":"VEXA_GetLastErrorDesc","errorcode":0,"result":"Invalid key algorithm.\n(0xa0072401)","randomId":"again"})j"},
    {R"({"function":"VEXA_GetCSPInfo","params":[]})",
     R"({"function":"VEXA_GetCSPInfo","errorcode":0,"result":"Microsoft Base Cryptographic Provider v1.0||)"
     R"(Microsoft Enhanced Cryptographic Provider v1.0||Microsoft Enhanced RSA and AES Cryptographic Provider||)"
     R"(Microsoft Strong Cryptographic Provider||Tessaline SM2 Cryptographic Service Provider v1.0"})"},
  };
}

// Passing true to the parser requires the text to end right after the value, so trailing bytes
// fail. The object also needs a string "function" and a numeric "errorcode".
bool IsJsonObject(const std::string& text) {
  cJSON* json = cJSON_ParseWithOpts(text.c_str(), nullptr, true);
  const bool ok = cJSON_IsObject(json) && cJSON_IsString(cJSON_GetObjectItemCaseSensitive(json, "function")) &&
                  cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(json, "errorcode"));
  cJSON_Delete(json);
  return ok;
}

TEST(HostProtocol, SessionOfRequestsIsAnsweredInOrder) {
  const std::vector<Exchange> kSession = Session();
  // All requests go in one chunk, so the host gets many frames in a single read and must split
  // them itself.
  InputChunks input(1);
  for (const Exchange& exchange : kSession) input[0] += Frame(exchange.request);
  HostOptions options;
  // The argument has the form of the extension origin a browser passes to its host.
  options.arguments = {"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"};
  const HostRun run = RunHost(input, options);
  EXPECT_EQ(run.exit_code, 0);
  std::string rest;
  const std::vector<std::string> responses = SplitFrames(run.output, &rest);
  // An empty rest means the output ended exactly on a frame boundary.
  EXPECT_EQ(rest, "");
  ASSERT_EQ(responses.size(), kSession.size());
  for (size_t i = 0; i < kSession.size(); ++i) {
    EXPECT_EQ(responses[i], kSession[i].response) << "request " << i << ": " << kSession[i].request;
    // This also holds for the spaced fixed-text answers, which must still parse as objects.
    EXPECT_TRUE(IsJsonObject(responses[i])) << responses[i];
  }
}

// Every answer is valid UTF-8: bytes of the request that are not are echoed
// as U+FFFD. A string argument holding U+0000 is refused, not cut short.
TEST(HostProtocol, AnswersAreValidUtf8AndNulInArgumentsIsRefused) {
  // Invalid UTF-8 bytes in echoed names and identifiers come back as U+FFFD, one for each bad byte
  // of the overlong pair C0 AF. A U+0000 inside a string argument gives the invalid-argument
  // answer, while a non-string argument gets the integer reader's bad-type code.
  const std::vector<Exchange> cases = {
      {"{\"function\":\"ab\xFF" "cd\",\"params\":[],\"randomId\":\"7\"}",
       "{\"function\":\"ab\xEF\xBF\xBD" "cd\", \"errorcode\":-2146893779, \"result\":false, \"randomId\":\"7\"}"},
      {"{\"function\":\"VEXA_GetVersion\",\"params\":[],\"randomId\":\"r\xC3\"}",
       "{\"function\":\"VEXA_GetVersion\",\"errorcode\":0,\"result\":\"3.2.0.3\",\"randomId\":\"r\xEF\xBF\xBD\"}"},
      {"{\"function\":\"x\xC0\xAF\",\"params\":{},\"randomId\":\"\xE4\xB8\xAD\"}",
       "{\"function\":\"x\xEF\xBF\xBD\xEF\xBF\xBD\", \"errorcode\":-2146893779, \"result\":false, "
       "\"randomId\":\"\xE4\xB8\xAD\"}"},
      {R"({"function":"VEXA_SetKeyAlgorithm","params":["SM2\u0000x"]})",
       R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-2147024809,"result":false})"},
      {R"({"function":"VEXA_SetKeyAlgorithm","params":[{"param":"\u0000SM2"}]})",
       R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-2147024809,"result":false})"},
      {R"({"function":"VEXA_PKCS10CertRequisition","params":["CN=Al\u0000ice",1,0]})",
       R"({"function":"VEXA_PKCS10CertRequisition","errorcode":-2147024809,"result":false})"},
      // Not a string argument: the integer reader's own code.
      {R"({"function":"VEXA_SetCSPInfo","params":["1\u0000",""]})", kSetCspBadType},
      // An escaped backslash before "u0000" is no U+0000.
      {R"({"function":"VEXA_SetKeyAlgorithm","params":["SM2\\u0000"]})",
       R"({"function":"VEXA_SetKeyAlgorithm","errorcode":-1610144767,"result":false})"},
      // U+0000 in other strings of the request leaves the arguments alone.
      {R"({"n\u0000":"\u0000","function":"VEXA_SetKeyAlgorithm","params":["SM2"],"x":["\u0000"]})",
       R"({"function":"VEXA_SetKeyAlgorithm","errorcode":0,"result":true})"},
  };
  InputChunks input(1);
  for (const Exchange& exchange : cases) input[0] += Frame(exchange.request);
  const HostRun run = RunHost(input);
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> responses = SplitFrames(run.output, nullptr);
  ASSERT_EQ(responses.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(responses[i], cases[i].response) << "request " << i << ": " << cases[i].request;
    // The test expects a round trip through UTF-16 to reproduce the bytes, and uses that to catch
    // sequences that are not valid UTF-8.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(responses[i])), responses[i]) << "request " << i << ": not UTF-8";
    EXPECT_TRUE(IsJsonObject(responses[i])) << responses[i];
  }
}

TEST(HostProtocol, DescribesTheLastErrorInTheUserInterfaceLanguage) {
  // The failing DSA request records a last error, which the second request then describes.
  const std::string requests = Frame(R"({"function":"VEXA_SetKeyAlgorithm","params":["DSA"]})") +
                               Frame(R"({"function":"GetLastErrorDesc","params":[]})");
  const std::string chinese =
      "{\"function\":\"VEXA_GetLastErrorDesc\",\"errorcode\":0,\"result\":\"无效的密钥算法\\n(0xa0072401)\"}";
  HostOptions options;
  // LC_ALL and LC_MESSAGES are removed because either would take precedence over LANG in POSIX
  // locale selection.
  options.environment = {"LC_ALL", "LC_MESSAGES", "LANG=zh_CN.UTF-8"};  // no name=value: unset
  const HostRun run = RunHost({requests}, options);
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> responses = SplitFrames(run.output, nullptr);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1], chinese);
}

TEST(HostProtocol, NewAgentDescribesSuccess) {
  // A fresh host with no failure yet still answers, describing success.
  const HostRun run = RunHost({Frame(R"({"function":"GetLastErrorDesc","params":[]})")});
  const std::vector<std::string> responses = SplitFrames(run.output, nullptr);
  ASSERT_EQ(responses.size(), 1u);
  // Only the code suffix of the description is checked, not the text before it.
  EXPECT_NE(responses[0].find(R"j(\n(0x00000000)"})j"), std::string::npos) << responses[0];
}

}  // namespace
}  // namespace tessaline::test
