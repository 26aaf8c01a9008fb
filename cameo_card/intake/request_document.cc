/*
 * Parses the request text with simdjson's DOM parser and answers string lookups on its top-level
 * object. An array at the top level gets through parse, but isObject is then false and lookups
 * yield nothing; other top-level values and malformed text throw RequestReadError. The parser and
 * its root travel together behind one owning pointer.
 */
#include "intake/request_document.h"

#include <simdjson.h>

#include "intake/request_read_error.h"

namespace cameo {

// The root element refers to memory the parser owns, so the two must live and die together.
struct RequestDocument::Parsed {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

const size_t RequestDocument::kSlackBytes = simdjson::SIMDJSON_PADDING;

namespace {

const char* jsonTypeName(simdjson::dom::element_type type) {
  using simdjson::dom::element_type;
  switch (type) {
    case element_type::STRING: return "a string";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "a number";
    case element_type::BOOL: return "true or false";
    case element_type::NULL_VALUE: return "null";
    default: return "a container";
  }
}

}  // namespace

RequestDocument RequestDocument::parse(const PaddedBytes& text, const std::string& fileName) {
  auto parsed = std::make_unique<Parsed>();
  // The text already carries the reader's slack, so it is parsed where it lies.
  simdjson::padded_string_view view(text.data(), text.size(), text.capacity());
  const simdjson::error_code error = parsed->parser.parse(view).get(parsed->root);
  if (error != simdjson::SUCCESS)
    throw RequestReadError(fileName + " is not valid JSON: " + simdjson::error_message(error));
  const simdjson::dom::element_type type = parsed->root.type();
  if (type != simdjson::dom::element_type::OBJECT && type != simdjson::dom::element_type::ARRAY)
    throw RequestReadError(fileName + " is not a JSON object or array: its top level is " + jsonTypeName(type));
  return RequestDocument(std::move(parsed));
}

RequestDocument::RequestDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
// Moving hands over the pointer alone, so the root and views already returned stay valid; a
// moved-from document holds null and must not be queried.
RequestDocument::RequestDocument(RequestDocument&&) noexcept = default;
RequestDocument& RequestDocument::operator=(RequestDocument&&) noexcept = default;
RequestDocument::~RequestDocument() = default;

bool RequestDocument::isObject() const { return parsed_->root.type() == simdjson::dom::element_type::OBJECT; }

std::optional<std::string_view> RequestDocument::stringValue(std::string_view key) const {
  simdjson::dom::object object;
  if (parsed_->root.get(object) != simdjson::SUCCESS) return std::nullopt;
  std::string_view value;
  // A missing key and a value that is not a string both end here. The view returned below points
  // into the parser's buffers, so its text must be copied before the document goes.
  if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

}  // namespace cameo
