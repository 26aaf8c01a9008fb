#include "intake/user_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace cameo {

namespace {

constexpr size_t kMaxUtf8Bytes = 4;  // bytes in the longest UTF-8 sequence

bool isWhitespaceOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const int8_t category = u_charType(c);
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

void check(UErrorCode status, const char* operation) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot count characters: ") + operation + ": " + u_errorName(status));
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's UTF-8 macros index with int32_t, so each step looks at a window of
  // at most one character around the current end; texts of any size work.
  size_t begin = 0;
  while (begin < text.size()) {
    const int32_t window = int32_t(std::min<size_t>(text.size() - begin, kMaxUtf8Bytes));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(bytes + begin, next, window, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    begin += size_t(next);
  }
  size_t end = text.size();
  while (end > begin) {
    const int32_t window = int32_t(std::min<size_t>(end - begin, kMaxUtf8Bytes));
    int32_t previous = window;
    UChar32 c;
    U8_PREV(bytes + end - size_t(window), 0, previous, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    end -= size_t(window - previous);
  }
  return std::string(text.substr(begin, end - begin));
}

int64_t countCharactersUpTo(std::string_view text, int64_t limit) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  // Reads the UTF-8 in place; nothing is converted to UTF-16 up front.
  std::unique_ptr<UText, UTextCloser> utf8(utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status));
  check(status, "open the text");
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  check(status, "create the character break iterator");
  clusters->setText(utf8.get(), status);
  check(status, "set the text");
  int64_t count = 0;
  while (count <= limit && clusters->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace cameo
