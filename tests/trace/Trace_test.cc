/*
 * Tests how statements reach a trace session and how diagnostic lines are formatted. TracedRoutine
 * and SelfNamingSteps emit one statement of each kind. Once RegisterWithFlags enables some flags,
 * the fixture's lines_ holds each emitted statement as a pair of flag and text. Expected line
 * numbers come from __LINE__ offsets taken just above the routines, so a line added or removed
 * between them changes the expectations. Further tests cover parsing TESSALINE_TRACE, keeping the
 * last error and errno, converting arguments, and formatting core and host lines, including
 * truncation.
 */
#include "Tessaline/Trace.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/base/Errors.h"
#include "platform/trace/TraceProvider.h"
#include "tests/trace/TraceFixture.h"

namespace tessaline {
namespace {

using test::TracedLine;
using test::TraceTest;

// 754 + 5 = 759, the TL_TRACE_ERROR line, and 755 + 7 = 762, the failing TraceStepResult; both
// offsets must be kept in step with the lines below.
constexpr int kErrorLine = __LINE__ + 5;
constexpr int kFailedStepLine = __LINE__ + 7;
// One statement of each kind.
void TracedRoutine() {
  // The scope emits "Enter ..." here and "Exit ..." when the routine returns.
  TL_TRACE_SCOPE("CCryptoAgent::VEXA_SetKeyAlgorithm");
  TL_TRACE_ERROR("parse failed at %d", 7);
  TL_TRACE_INFO("algorithm %s", TraceWideArg(u"SM2").c_str());
  // A succeeding step is traced as info without a file prefix, while the E_INVALIDARG step below
  // is traced as a failed step with its file, line and reason.
  TraceStepResult(S_OK, __FILE_NAME__, __LINE__, "CCryptoAgent::VEXA_SetKeyAlgorithm", "TrimString", "FAILED(hResult)");
  TraceStepResult(E_INVALIDARG, __FILE_NAME__, __LINE__, "CCryptoAgent::VEXA_SetKeyAlgorithm", "CheckAlgorithm",
                  "FAILED(hResult)");
}

// S_FALSE counts as success, and it prints as 0x00000001 in step lines.
HRESULT Answer(int value) { return value == 0 ? S_FALSE : E_INVALIDARG; }

// A routine of steps: each is traced under this routine's name and the
// called one's, and the first failure ends the routine.
constexpr int kFailingStepLine = __LINE__ + 5;
// kFailingStepLine is 770 + 5 = 775, the second TL_RETURN_IF_STEP_FAILED.
HRESULT SelfNamingSteps(int* steps_done) {
  // S_FALSE passes the check, so the routine continues and steps_done becomes 1.
  TL_RETURN_IF_STEP_FAILED(Answer(0));
  ++*steps_done;
  (void)TL_STEP(Answer((0)));
  // E_INVALIDARG fails, so the routine returns it at this point and steps_done stays 1.
  TL_RETURN_IF_STEP_FAILED(Answer(1));
  ++*steps_done;
  return S_OK;
}

TEST_F(TraceTest, NothingIsEmittedWhileNoSessionEnabledTheProvider) {
  TracedRoutine();
  RegisterTraceProvider();  // no environment, no boot-time settings
  TracedRoutine();
  EXPECT_TRUE(lines_.empty());
  // Every flag reads as disabled while no session has enabled the provider.
  for (const uint32_t flag : {kTraceError, kTraceFailedStep, kTraceInfo, kTraceEntryExit}) {
    EXPECT_FALSE(TraceEnabled(flag));
  }
}

TEST_F(TraceTest, EveryStatementKindWithAllFlags) {
  RegisterWithFlags("0xf");
  TracedRoutine();
  const std::string source = __FILE_NAME__;
  // The error and info lines carry "file(line): " before the text. Failed steps carry
  // "[file(line):]" and a reason, and every step line ends with its HRESULT as 8 hex digits.
  const std::vector<TracedLine> expected = {
      {kTraceEntryExit, "Enter CCryptoAgent::VEXA_SetKeyAlgorithm"},
      {kTraceError, "Trace_test.cc(" + std::to_string(kErrorLine) + "): parse failed at 7"},
      {kTraceInfo, "Trace_test.cc(" + std::to_string(kErrorLine + 1) + "): algorithm SM2"},
      {kTraceInfo, "CCryptoAgent::VEXA_SetKeyAlgorithm - TrimString (0x00000000)"},
      {kTraceFailedStep, "[" + source + "(" + std::to_string(kFailedStepLine) +
                             "):] CCryptoAgent::VEXA_SetKeyAlgorithm - CheckAlgorithm [Reason:FAILED(hResult)] "
                             "(0x80070057)"},
      {kTraceEntryExit, "Exit CCryptoAgent::VEXA_SetKeyAlgorithm"},
  };
  EXPECT_EQ(lines_, expected);
}

TEST_F(TraceTest, EachFlagSelectsItsStatements) {
  const struct {
    const char* setting;
    // A multiset is used because info and entry/exit statements each occur twice per routine.
    std::multiset<uint32_t> flags;  // of the lines TracedRoutine emits
  } cases[] = {
      {"1", {kTraceError}},
      {"0x2", {kTraceFailedStep}},
      {"4", {kTraceInfo, kTraceInfo}},
      {"0x8", {kTraceEntryExit, kTraceEntryExit}},
      {"0x5", {kTraceError, kTraceInfo, kTraceInfo}},
      {"0xFFFFFFF8", {kTraceEntryExit, kTraceEntryExit}},  // unknown bits are ignored,
  };
  for (const auto& c : cases) {
    lines_.clear();
    RegisterWithFlags(c.setting);
    TracedRoutine();
    UnregisterTraceProvider();
    std::multiset<uint32_t> seen;
    for (const TracedLine& line : lines_) seen.insert(line.flag);
    EXPECT_EQ(seen, c.flags) << c.setting;
  }
  // Unregistered, the provider is off again.
  lines_.clear();
  TracedRoutine();
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TraceTest, StepsAreNamedByTheirRoutineAndTheCalledOne) {
  // 0x6 enables failed steps (0x2) and info (0x4), and error lines are off.
  RegisterWithFlags("0x6");
  int steps_done = 0;
  EXPECT_EQ(SelfNamingSteps(&steps_done), E_INVALIDARG);
  EXPECT_EQ(steps_done, 1);
  const std::vector<TracedLine> expected = {
      {kTraceInfo, "SelfNamingSteps - Answer (0x00000001)"},
      {kTraceInfo, "SelfNamingSteps - Answer (0x00000001)"},
      {kTraceFailedStep, std::string("[") + __FILE_NAME__ + "(" + std::to_string(kFailingStepLine) +
                             "):] SelfNamingSteps - Answer [Reason:FAILED(hResult)] (0x80070057)"},
  };
  EXPECT_EQ(lines_, expected);
}

// Hex needs the 0x/0X prefix, "010" is decimal ten, and whitespace, a sign, a lone prefix or a
// value wider than 32 bits give no setting.
TEST_F(TraceTest, EnvironmentSettingIsANumber) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<uint32_t> flags;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},    {"0xf", 15u},        {"0XF", 15u},
      {"15", 15u},             {"0", 0u},             {"010", 10u},        {"0x", std::nullopt},
      {"f", std::nullopt},     {" 4", std::nullopt},  {"4 ", std::nullopt}, {"-1", std::nullopt},
      {"0x1ffffffff", std::nullopt},                  {"0xffffffff", 0xffffffffu},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("TESSALINE_TRACE");
    } else {
      setenv("TESSALINE_TRACE", c.value, 1);
    }
    EXPECT_EQ(TraceFlagsFromEnvironment(), c.flags) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(TraceTest, StatementsKeepTheLastErrorAndErrno) {
  // The sink overwrites both the last error and errno, so the checks below show that statements
  // restore them around the output.
  SetTraceSink([](uint32_t, std::string_view) {
    SetLastError(ERROR_INTERNAL_ERROR);  // an output that disturbs both
    errno = EIO;
  });
  RegisterWithFlags("0xf");
  SetLastError(ERROR_MORE_DATA);
  errno = ENOENT;
  {
    TL_TRACE_SCOPE("Routine");
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    SetLastError(ERROR_NO_MORE_ITEMS);  // the routine's last platform call
    TL_TRACE_INFO("value %d", 1);
    TraceStepResult(E_FAIL, __FILE_NAME__, __LINE__, "Routine", "Step", "FAILED(hResult)");
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  }
  // Leaving the scope emits the exit line, and the routine's own last error still survives.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(errno, ENOENT);
}

TEST(TraceArguments, NullAndEmptyStrings) {
  const char16_t* null_wide = nullptr;
  const char* null_text = nullptr;
  // A null wide pointer prints "NULL", and an empty wide string prints "<NULL>".
  EXPECT_EQ(TraceWideArg(null_wide), "NULL");
  EXPECT_EQ(TraceWideArg(u""), "<NULL>");
  EXPECT_EQ(TraceWideArg(std::u16string()), "<NULL>");
  // Wide arguments are converted to UTF-8: U+4E2D becomes the three bytes E4 B8 AD.
  EXPECT_EQ(TraceWideArg(u"\u4E2D"), "\xE4\xB8\xAD");
  EXPECT_EQ(TraceWideArg(std::u16string(u"RSA")), "RSA");
  EXPECT_STREQ(TraceTextArg(null_text), "NULL");
  EXPECT_STREQ(TraceTextArg(""), "");  // only null has a stand-in for 8-bit strings
  EXPECT_STREQ(TraceTextArg("abc"), "abc");
}

TEST(DiagnosticLines, CoreLines) {
  EXPECT_EQ(FormatStepLine(u"CCryptoAgent::VEXA_PKCS10CertRequisition", u"GenerateKeyPair"),
            u"CCryptoAgent::VEXA_PKCS10CertRequisition - GenerateKeyPair");
  EXPECT_EQ(FormatFailedStepLine(u"Tessaline/CryptoAgent.cc", 120, u"CCryptoAgent::VEXA_SetCSPInfo",
                                 u"CryptAcquireContextW", u"bRetCode == FALSE"),
            u"[Tessaline/CryptoAgent.cc(120):] CCryptoAgent::VEXA_SetCSPInfo - CryptAcquireContextW "
            u"[Reason:bRetCode == FALSE]");
  // Empty parts keep their separators, and a negative line number is printed as it is.
  EXPECT_EQ(FormatFailedStepLine(u"a.cc", -3, u"", u"", u""), u"[a.cc(-3):]  -  [Reason:]");

  // The core formats into 512 characters: longer lines are cut at 511, and
  // never inside a surrogate pair.
  const std::u16string long_step(600, u'x');
  const std::u16string cut = FormatStepLine(u"F", long_step);
  // "F - " plus kTraceLineMaxChars - 4 letters makes a result of exactly kTraceLineMaxChars
  // characters.
  EXPECT_EQ(cut, u"F - " + std::u16string(kTraceLineMaxChars - 4, u'x'));
  std::u16string pair_at_cut(kTraceLineMaxChars - 5, u'y');
  pair_at_cut += u"\U0001F600";
  // The pair would begin at the last position that still fits, so the whole pair is dropped and
  // the line ends one character short.
  EXPECT_EQ(FormatStepLine(u"F", pair_at_cut), u"F - " + std::u16string(kTraceLineMaxChars - 5, u'y'));
}

TEST(DiagnosticLines, HostLines) {
  // OK lines close the bracket after the line number, as in "(42)]:", while failed lines use
  // "(7):]", and result codes print in lower-case hex.
  EXPECT_EQ(FormatHostStepLine("KeyvaneHost.cpp", 42, "ParseAndRespondRequest", "ParseRequestMsgToJSON"),
            "[KeyvaneHost.cpp(42)]:(ParseAndRespondRequest -- ParseRequestMsgToJSON)\t\t--OK\n");
  EXPECT_EQ(FormatHostFailedStepLine("IOStream.cpp", 7, "ReadFromNativeMessaging", "_read", MakeResult(0x80070057),
                                     "nRead != 4"),
            "[IOStream.cpp(7):](ReadFromNativeMessaging -- _read)\t\t--Failed:(0x80070057) [Reason:nRead != 4]\n");
  // Null file, routine, step and reason each print as "NULL".
  EXPECT_EQ(FormatHostFailedStepLine(nullptr, 1, nullptr, nullptr, MakeResult(0xA0073204), nullptr),
            "[NULL(1):](NULL -- NULL)\t\t--Failed:(0xa0073204) [Reason:NULL]\n");
}

TEST_F(TraceTest, FormattedLinesAreTracedAsOneString) {
  RegisterWithFlags("0x6");
  TraceLine(kTraceInfo, FormatStepLine(u"GetAllCSPName", u"CryptEnumProvidersW"));
  // TraceLine records the flag it is given, whatever the text says, so an OK host line is traced
  // here under the failed-step flag.
  TraceLine(kTraceFailedStep, FormatHostStepLine("JSONUtility.cpp", 9, "ConstructResponseJSON", "cJSON_CreateObject"));
  const std::vector<TracedLine> expected = {
      {kTraceInfo, "GetAllCSPName - CryptEnumProvidersW"},
      {kTraceFailedStep, "[JSONUtility.cpp(9)]:(ConstructResponseJSON -- cJSON_CreateObject)\t\t--OK\n"},
  };
  // The wide core line is recorded as narrow text, and the host line keeps its tabs and final
  // newline.
  EXPECT_EQ(lines_, expected);
}

}  // namespace
}  // namespace tessaline
