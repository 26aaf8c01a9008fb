#pragma once
// The request document as parsed JSON. The whole text is validated when it is
// parsed, so a document that is malformed anywhere (trailing garbage, a bad
// value under an ignored key, invalid UTF-8, nesting deeper than 1024 levels)
// is refused even when the keys we read look fine. Nesting depth is bounded by
// the reader, not by the call stack, so hostile input cannot overflow it.
//
// The parsed form holds its own copy of every string (unescaped, so "\/"
// reads as "/"), so the file's bytes may be freed as soon as parse() returns.
// It is as large as the text again: destroy it as soon as the values have
// been taken out.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "intake/request_file.h"

namespace cameo {

class RequestDocument {
 public:
  // Zeroed bytes the reader needs after the text (see readWholeFile).
  static const size_t kSlackBytes;

  // Parses text (with kSlackBytes of slack). Throws RequestReadError naming
  // fileName and the reader's message when the text is not well-formed JSON
  // or its top level is a bare value instead of an object or an array.
  static RequestDocument parse(const PaddedBytes& text, const std::string& fileName);

  RequestDocument(RequestDocument&&) noexcept;
  RequestDocument& operator=(RequestDocument&&) noexcept;
  ~RequestDocument();

  // False when the top level is an array.
  bool isObject() const;
  // The value under key (matched exactly, letter case included) when the top
  // level is an object and the value is a JSON string; the first one counts
  // when a key is repeated. The view lives as long as this document.
  std::optional<std::string_view> stringValue(std::string_view key) const;

 private:
  struct Parsed;
  explicit RequestDocument(std::unique_ptr<Parsed> parsed);
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace cameo
