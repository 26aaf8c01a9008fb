#include "intake/request.h"

#include <memory>
#include <optional>

#include "core/intro_error.h"
#include "intake/base64.h"
#include "intake/canvas_size.h"
#include "intake/request_document.h"
#include "intake/request_file.h"
#include "intake/user_text.h"

namespace cameo {

namespace {

constexpr const char* kRequestFileName = "request.json";

// What is taken out of the document before its buffers are freed.
struct RequestContent {
  std::shared_ptr<const std::string> photoBytes;
  std::string title;
  std::string subtitle;
};

// Steps up to the photograph's bytes. The file's bytes are freed as soon as
// they are parsed, the parsed document when this returns: with a request of
// ~95 MB, at most two of (file, parsed strings, decoded photograph) are alive
// at once.
RequestContent takeContent(const std::filesystem::path& file) {
  std::optional<RequestDocument> document;
  {
    PaddedBytes text = readWholeFile(file, RequestDocument::kSlackBytes, size_t(kMaxRequestFileBytes));
    document = RequestDocument::parse(text, file.string());
  }
  if (!document->isObject()) fail("PERSON_IMAGE_INVALID");
  const std::optional<std::string_view> data = document->stringValue("data");
  if (!data) fail("PERSON_IMAGE_INVALID");
  // The limit is in user-perceived characters, but counting 100 million of
  // them is slow and needless: every character takes at least one byte, so a
  // text within the limit in bytes is within it in characters. A longer text
  // is either over the limit in characters too, or has fewer characters than
  // bytes, which needs a non-ASCII character or a CR LF pair; neither is in
  // the base64 alphabet, so decoding would refuse it with the same code.
  if (data->size() > size_t(kMaxPhotoDataCharacters)) fail("PERSON_IMAGE_INVALID");
  std::optional<std::string> decoded = decodeBase64(*data);
  if (!decoded) fail("PERSON_IMAGE_INVALID");
  // Taking the texts before the photograph is decoded changes no outcome:
  // a missing or non-string text is simply empty, and both are checked later.
  return RequestContent{
      std::make_shared<const std::string>(std::move(*decoded)),
      std::string(document->stringValue("title").value_or("")),
      std::string(document->stringValue("subtitle").value_or("")),
  };
}

}  // namespace

ValidatedRequest readRequest(const std::filesystem::path& jobFolder) {
  RequestContent content = takeContent(jobFolder / kRequestFileName);

  // Only the header is read here; the image keeps the bytes for later renders.
  std::optional<Image> photograph = Image::decode(std::move(content.photoBytes));
  if (!photograph) fail("PERSON_IMAGE_INVALID");

  std::string title = trimWhitespaceAndNewlines(content.title);
  std::string subtitle = trimWhitespaceAndNewlines(content.subtitle);
  if (title.empty()) fail("PERSON_TITLE_INVALID");
  if (countCharactersUpTo(title, kMaxTitleCharacters) > kMaxTitleCharacters) fail("PERSON_TITLE_INVALID");
  if (countCharactersUpTo(subtitle, kMaxSubtitleCharacters) > kMaxSubtitleCharacters) fail("PERSON_TITLE_INVALID");

  const Rect extent = photograph->extent();
  const Canvas canvas = canvasSizeOf(extent);

  // Later stages work in canvas coordinates from (0, 0). A decoded photograph
  // already starts there; it is left untouched then, which keeps the imaging
  // layer's fast paths for an unmodified photograph open.
  Image normalised = *photograph;
  if (extent.x != 0 || extent.y != 0) normalised = photograph->transformed(AffineTransform::translation(-extent.x, -extent.y));

  return ValidatedRequest{std::move(title), std::move(subtitle), canvas, std::move(normalised)};
}

}  // namespace cameo
