/*
 * Checks the built-in system message table and FormatMessageW over it. Every listed code must have
 * English and Simplified Chinese texts that end in CRLF, carry no insert markers and differ from
 * each other. A Win32 error number and its 0x8007 result code must give the same text. With
 * language 0, FormatMessageW follows the language set by UiLanguageScope. Failing calls must
 * return 0, set a specific last error and leave an empty string in the buffer.
 */
#include "platform/resources/SystemMessages.h"

#include <gtest/gtest.h>

#include "platform/base/Errors.h"
#include "platform/base/Result.h"
#include "tests/errors/UiLanguageScope.h"

namespace {

using tessaline::SystemMessageText;

// The codes the platform produces or passes on must all have a text.
const DWORD kCodes[] = {
    0,
    ResultBits(E_FAIL), ResultBits(E_INVALIDARG), ResultBits(E_OUTOFMEMORY), ResultBits(E_POINTER),
    ResultBits(E_ACCESSDENIED), ResultBits(E_NOTIMPL), 0x8007000D,
    ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
    ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DATA, ERROR_OUTOFMEMORY, ERROR_WRITE_FAULT, ERROR_READ_FAULT,
    ERROR_NOT_SUPPORTED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_NAME,
    ERROR_BAD_PATHNAME, ERROR_ALREADY_EXISTS, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_NO_UNICODE_TRANSLATION,
    ERROR_BADDB, ERROR_BADKEY, ERROR_CANTOPEN, ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_KEY_DELETED,
    ERROR_INTERNAL_ERROR, ERROR_BUSY, ERROR_DATABASE_FAILURE,
    ResultBits(NTE_BAD_UID), ResultBits(NTE_BAD_HASH), ResultBits(NTE_BAD_KEY), ResultBits(NTE_BAD_LEN),
    ResultBits(NTE_BAD_DATA), ResultBits(NTE_BAD_SIGNATURE), ResultBits(NTE_BAD_VER), ResultBits(NTE_BAD_ALGID),
    ResultBits(NTE_BAD_FLAGS), ResultBits(NTE_BAD_TYPE), ResultBits(NTE_BAD_KEY_STATE),
    ResultBits(NTE_BAD_HASH_STATE), ResultBits(NTE_NO_KEY), ResultBits(NTE_NO_MEMORY), ResultBits(NTE_EXISTS),
    ResultBits(NTE_PERM), ResultBits(NTE_NOT_FOUND), ResultBits(NTE_BAD_PROVIDER), ResultBits(NTE_BAD_PROV_TYPE),
    ResultBits(NTE_BAD_KEYSET), ResultBits(NTE_PROV_TYPE_NOT_DEF), ResultBits(NTE_KEYSET_NOT_DEF),
    ResultBits(NTE_BAD_KEYSET_PARAM), ResultBits(NTE_FAIL), ResultBits(NTE_INTERNAL_ERROR),
    ResultBits(CRYPT_E_MSG_ERROR), ResultBits(CRYPT_E_UNEXPECTED_ENCODING), ResultBits(CRYPT_E_NOT_FOUND),
    ResultBits(CRYPT_E_EXISTS), ResultBits(CRYPT_E_NO_KEY_PROPERTY), ResultBits(CRYPT_E_ASN1_ERROR),
    ResultBits(CRYPT_E_ASN1_BADTAG), ResultBits(CRYPT_E_ASN1_EOD), ResultBits(CRYPT_E_ASN1_CORRUPT),
};

TEST(SystemMessages, EveryKnownCodeHasTextsEndingInCrLf) {
  for (const DWORD code : kCodes) {
    // On a failure, the code is printed in hex so it can be found in the list.
    SCOPED_TRACE(testing::Message() << std::hex << code);
    for (const LANGID language : {LANG_ENGLISH_US, LANG_CHINESE_SIMPLIFIED}) {
      const auto text = SystemMessageText(code, language);
      ASSERT_TRUE(text.has_value());
      // Longer than two characters, so a bare CRLF does not pass.
      ASSERT_GT(text->size(), 2u);
      EXPECT_TRUE(text->ends_with(u"\r\n"));
      EXPECT_EQ(text->find(u'%'), std::u16string_view::npos);  // no insert markers
    }
    // A missing translation that fell back to English would make the two texts equal and fail
    // here.
    EXPECT_NE(*SystemMessageText(code, LANG_ENGLISH_US), *SystemMessageText(code, LANG_CHINESE_SIMPLIFIED));
  }
}

TEST(SystemMessages, ErrorNumberAndItsResultCodeShareText) {
  for (const DWORD error : {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA}) {
    // OR-ing 0x80070000 sets the failure bit and the Win32 facility, so ERROR_ACCESS_DENIED (5) is
    // looked up as 0x80070005.
    EXPECT_EQ(SystemMessageText(error, LANG_ENGLISH_US), SystemMessageText(0x80070000 | error, LANG_ENGLISH_US));
  }
  // Another facility's code with the same low bits is a different message.
  EXPECT_NE(SystemMessageText(0x80090005, LANG_ENGLISH_US), SystemMessageText(5, LANG_ENGLISH_US));
}

TEST(FormatMessageW, ServesSystemTextsInTheChosenLanguage) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  WCHAR buffer[512];
  // The scope stays alive for the whole test, so the call with language 0 picks Chinese.
  const auto chinese = tessaline::test::UiLanguageScope::Chinese();
  DWORD length = FormatMessageW(kFlags, nullptr, 0x80070057, 0, buffer, 512, nullptr);
  EXPECT_EQ(std::u16string(buffer, length), u"参数无效。\r\n");
  // The returned length leaves out the terminator, which is still written just past the text.
  EXPECT_EQ(buffer[length], 0);
  // An explicit language id wins over the scope's language.
  length = FormatMessageW(kFlags, nullptr, 0x80070057, LANG_ENGLISH_US, buffer, 512, nullptr);
  EXPECT_EQ(std::u16string(buffer, length), u"A parameter is not valid.\r\n");
}

TEST(FormatMessageW, FailuresLeaveAnEmptyTextAndSayWhy) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  WCHAR buffer[512];
  // The cases cover: an unknown code, the library's own code, French (1036) with no table, a
  // buffer of 5 that is too small, a module source with no module, and an allocated buffer, which
  // is refused.
  const struct {
    DWORD flags;
    DWORD code;
    DWORD language;
    DWORD size;
    DWORD error;
  } cases[] = {
      {kFlags, 0x12345678, 0, 512, ERROR_MR_MID_NOT_FOUND},
      {kFlags, 0xA0072401, 0, 512, ERROR_MR_MID_NOT_FOUND},  // own codes are not system messages
      {kFlags, 87, 1036, 512, ERROR_RESOURCE_LANG_NOT_FOUND},
      {kFlags, 87, 0, 5, ERROR_INSUFFICIENT_BUFFER},
      {FORMAT_MESSAGE_FROM_HMODULE, 87, 0, 512, ERROR_INVALID_PARAMETER},
      {kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, 87, 0, 512, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Putting a non-zero character in first proves that the failing call itself wrote the empty
    // string.
    buffer[0] = u'x';
    // Clearing the last error first keeps a value left over from an earlier call from passing the
    // check.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(c.flags, nullptr, c.code, c.language, buffer, c.size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code;
    EXPECT_EQ(buffer[0], 0);
  }
}

}  // namespace
