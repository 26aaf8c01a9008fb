/*
 * Writes request documents to disk, runs readRequest on their folder and checks the request it
 * returns or the way it fails. String helpers build the JSON and the base64 photographs; the
 * fixture gives each test a new folder, in which successive cases replace one request.json. In the
 * table tests expectOutcomes passes each document to outcomeOf, which writes it, reads it back
 * through readRequest and reduces the result to one word to compare.
 */
#include "intake/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/intro_error.h"
#include "imaging/encoded_test_image.h"
#include "intake/base64.h"

namespace cameo {
namespace {

// A JSON string literal holding text; controls are escaped, the rest is kept.
std::string jsonString(const std::string& text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
  // pass for a control and be escaped. Bytes from 0x80 up are kept, which also lets a test send
  // malformed UTF-8.
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      literal += escaped;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A black photograph, encoded; only its header matters to intake, so even the
// large ones compress to a few kilobytes.
std::string photoFile(int width, int height, const char* suffix = ".png") {
  initImaging();
  vips::VImage black = vips::VImage::black(width, height).cast(VIPS_FORMAT_UCHAR);
  return encodedByLibvips(black, suffix);
}

// The base64 text of a black PNG, made once per size.
const std::string& photoData(int width, int height) {
  static std::map<std::pair<int, int>, std::string> made;
  // try_emplace adds an empty string only for a new size, and added then triggers the encoding.
  // Map entries stay put when others are inserted, so callers may keep the returned reference
  // while asking for more sizes.
  auto [entry, added] = made.try_emplace({width, height});
  if (added) entry->second = encodeBase64(photoFile(width, height));
  return entry->second;
}

// The two texts are escaped here, but extra is spliced in as raw JSON: it has to bring its own
// leading comma, and it may be malformed on purpose.
std::string requestJson(const std::string& dataText, const std::string& titleText, const std::string& extra = "") {
  return "{\"data\":" + jsonString(dataText) + ",\"title\":" + jsonString(titleText) + extra + "}";
}

// A job folder of its own in the temporary directory, removed afterwards.
class JobFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "intake-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void writeRequest(const std::string& document) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before readRequest opens it. Opening truncates, so nothing of a longer earlier case remains.
    std::ofstream(folder_ / "request.json", std::ios::binary) << document;
  }

  // "OK", the IntroError's code, or "READ ERROR" for a RequestReadError.
  std::string outcomeOf(const std::string& document) {
    writeRequest(document);
    return outcome();
  }
  std::string outcome() {
    try {
      // An exception of any other type passes both handlers and fails the test, so it cannot be
      // mistaken for a refusal.
      readRequest(folder_);
      return "OK";
    } catch (const IntroError& error) {
      return error.message();
    } catch (const RequestReadError&) {
      return "READ ERROR";
    }
  }

  std::filesystem::path folder_;
};

struct Case {
  const char* name;
  std::string document;
  const char* outcome;
};

void expectOutcomes(const std::vector<Case>& cases, const std::function<std::string(const std::string&)>& run) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not fatal on a mismatch: the remaining rows still run, and the trace names the row that
    // failed.
    EXPECT_EQ(run(c.document), c.outcome);
  }
}

TEST_F(JobFolder, AcceptsAGoodRequestAndHandsOnTrimmedTextsAndTheCanvas) {
  writeRequest(requestJson(photoData(640, 480), " \t Ada Lovelace\n", ",\"subtitle\":" + jsonString("\u3000Analyst\u2028")));
  const ValidatedRequest request = readRequest(folder_);
  EXPECT_EQ(request.title, "Ada Lovelace");
  EXPECT_EQ(request.subtitle, "Analyst");
  EXPECT_EQ(request.canvas.width, 640);
  EXPECT_EQ(request.canvas.height, 480);
  EXPECT_EQ(request.photograph.extent(), (Rect{0, 0, 640, 480}));
}

TEST_F(JobFolder, AcceptsAJpegAndEscapedCharactersInTheData) {
  std::string data = encodeBase64(photoFile(400, 300, ".jpg"));
  ASSERT_NE(data.find('/'), std::string::npos) << "the fixture should exercise an escaped '/'";
  // Writers may escape "/" as "\/" and any character as \uXXXX; the data is
  // the unescaped string.
  char first[8];
  std::snprintf(first, sizeof first, "\\u%04x", data[0]);
  std::string escaped = first;
  for (size_t i = 1; i < data.size(); ++i) escaped += data[i] == '/' ? std::string("\\/") : std::string(1, data[i]);
  writeRequest("{\"title\":\"Ada\",\"data\":\"" + escaped + "\"}");
  const ValidatedRequest request = readRequest(folder_);
  EXPECT_EQ(request.canvas.width, 400);
  EXPECT_EQ(request.canvas.height, 300);
}

TEST_F(JobFolder, RefusesDocumentsOfTheWrongShapeOrData) {
  const std::string& photo = photoData(320, 240);
  // Where there is a title it is valid, so the data decides. The truncated PNG is valid base64 for
  // 30 bytes, short of the 33 its signature and header chunk take, so it fails as an image, not as
  // base64. The SVG declares an acceptable 640 x 480, so its size is not what refuses it.
  expectOutcomes(
      {
          {"array at the top", "[]", "PERSON_IMAGE_INVALID"},
          {"array holding a good request", "[" + requestJson(photo, "Ada") + "]", "PERSON_IMAGE_INVALID"},
          {"empty object", "{}", "PERSON_IMAGE_INVALID"},
          {"data missing", "{\"title\":\"Ada\"}", "PERSON_IMAGE_INVALID"},
          {"data a number", "{\"data\":42,\"title\":\"Ada\"}", "PERSON_IMAGE_INVALID"},
          {"data null", "{\"data\":null,\"title\":\"Ada\"}", "PERSON_IMAGE_INVALID"},
          {"data an array of the text", "{\"data\":[" + jsonString(photo) + "],\"title\":\"Ada\"}", "PERSON_IMAGE_INVALID"},
          {"data in another letter case", "{\"Data\":" + jsonString(photo) + ",\"title\":\"Ada\"}", "PERSON_IMAGE_INVALID"},
          {"data empty", requestJson("", "Ada"), "PERSON_IMAGE_INVALID"},
          {"data broken into lines", requestJson(photo.substr(0, 76) + "\n" + photo.substr(76), "Ada"), "PERSON_IMAGE_INVALID"},
          {"data broken with CR LF", requestJson(photo.substr(0, 76) + "\r\n" + photo.substr(76), "Ada"), "PERSON_IMAGE_INVALID"},
          {"data with a trailing line break", requestJson(photo + "\n", "Ada"), "PERSON_IMAGE_INVALID"},
          {"data with a space", requestJson(" " + photo, "Ada"), "PERSON_IMAGE_INVALID"},
          {"data in the URL-safe alphabet", requestJson("-_" + photo.substr(2), "Ada"), "PERSON_IMAGE_INVALID"},
          {"data not an image", requestJson(encodeBase64("hello, this is not a photograph"), "Ada"), "PERSON_IMAGE_INVALID"},
          {"data a truncated image", requestJson(photo.substr(0, 40), "Ada"), "PERSON_IMAGE_INVALID"},
          {"data an SVG drawing", requestJson(encodeBase64("<svg xmlns='http://www.w3.org/2000/svg' width='640' height='480'/>"), "Ada"),
           "PERSON_IMAGE_INVALID"},
      },
      [this](const std::string& document) { return outcomeOf(document); });
}

TEST_F(JobFolder, RefusesDataOverTheLengthLimitBeforeDecodingIt) {
  // A real photograph padded with zero bytes, which the image decoder ignores,
  // to base64 texts just under and just over the limit: only the length can
  // tell them apart.
  const std::string photo = photoFile(320, 240);
  auto paddedTo = [&](size_t characters) {
    std::string bytes = photo;
    // Four characters carry three bytes. Both lengths asked for are multiples of 4, so no "=" is
    // needed and the text comes out exactly as long as asked: 99,999,996 characters from
    // 74,999,997 bytes. The next possible length is 100,000,000, so the two calls below pin the
    // limit between neighbours.
    bytes.resize(characters / 4 * 3, '\0');
    return encodeBase64(bytes);
  };
  EXPECT_EQ(outcomeOf(requestJson(paddedTo(99'999'996), "Ada")), "OK");
  EXPECT_EQ(outcomeOf(requestJson(paddedTo(100'000'000), "Ada")), "PERSON_IMAGE_INVALID");
}

TEST_F(JobFolder, ChecksTheTextsAfterThePhotographAndBeforeItsSize) {
  // Each row breaks two rules, and the code reported shows which check comes first. Bad data wins
  // over an empty title; a bad text wins over a 100 x 100 photograph, which decodes but is below
  // the smallest canvas.
  expectOutcomes(
      {
          {"empty title, undecodable data", requestJson(encodeBase64("not an image"), ""), "PERSON_IMAGE_INVALID"},
          {"empty title, invalid base64", requestJson("@@@@", ""), "PERSON_IMAGE_INVALID"},
          {"empty title, photograph too small", requestJson(photoData(100, 100), ""), "PERSON_TITLE_INVALID"},
          {"long subtitle, photograph too small", requestJson(photoData(100, 100), "Ada", ",\"subtitle\":" + jsonString(repeated("s", 121))),
           "PERSON_TITLE_INVALID"},
      },
      [this](const std::string& document) { return outcomeOf(document); });
}

TEST_F(JobFolder, ChecksTitleAndSubtitle) {
  const std::string& photo = photoData(320, 240);
  // Takes raw JSON, not text, so a row can also pass a number, null or an array.
  auto withSubtitle = [&](const std::string& subtitleJson) {
    return "{\"data\":" + jsonString(photo) + ",\"title\":\"Ada\",\"subtitle\":" + subtitleJson + "}";
  };
  // Each is one visible character but two code points, 3 bytes for the accented letter and 8 for
  // the flag. 80 flags are 160 code points and 640 bytes and must still pass, so counting either
  // unit against the limit of 80 would fail here.
  const std::string accent = "e\u0301";
  const std::string flag = "\U0001F1EB\U0001F1F7";
  // A value that is not a string is refused as a title but tolerated as a subtitle. The rows with
  // whitespace around a text of full length are over the limit as sent, so they pass only if
  // trimming comes before counting.
  expectOutcomes(
      {
          {"title of 80 ASCII letters", requestJson(photo, repeated("a", 80)), "OK"},
          {"title of 81 ASCII letters", requestJson(photo, repeated("a", 81)), "PERSON_TITLE_INVALID"},
          {"title of 80 accented letters", requestJson(photo, repeated(accent, 80)), "OK"},
          {"title of 81 accented letters", requestJson(photo, repeated(accent, 81)), "PERSON_TITLE_INVALID"},
          {"title of 80 flags", requestJson(photo, repeated(flag, 80)), "OK"},
          {"title of 81 flags", requestJson(photo, repeated(flag, 81)), "PERSON_TITLE_INVALID"},
          {"80 letters with whitespace around", requestJson(photo, "\t\n \u00a0" + repeated("a", 80) + "\u0085\u2028\r\n"), "OK"},
          {"title of whitespace only", requestJson(photo, " \t\r\n\u3000"), "PERSON_TITLE_INVALID"},
          {"title absent", "{\"data\":" + jsonString(photo) + "}", "PERSON_TITLE_INVALID"},
          {"title a number", "{\"data\":" + jsonString(photo) + ",\"title\":7}", "PERSON_TITLE_INVALID"},
          {"title null", "{\"data\":" + jsonString(photo) + ",\"title\":null}", "PERSON_TITLE_INVALID"},
          {"title an array", "{\"data\":" + jsonString(photo) + ",\"title\":[\"Ada\"]}", "PERSON_TITLE_INVALID"},
          {"title an object", "{\"data\":" + jsonString(photo) + ",\"title\":{\"text\":\"Ada\"}}", "PERSON_TITLE_INVALID"},
          {"title true", "{\"data\":" + jsonString(photo) + ",\"title\":true}", "PERSON_TITLE_INVALID"},
          {"title only under another letter case", "{\"data\":" + jsonString(photo) + ",\"Title\":\"Ada\"}", "PERSON_TITLE_INVALID"},
          {"other keys ignored", requestJson(photo, "Ada", ",\"colour\":[1,2,{\"x\":null}],\"TITLE\":7"), "OK"},
          {"subtitle of 120 letters", withSubtitle(jsonString(repeated("s", 120))), "OK"},
          {"subtitle of 121 letters", withSubtitle(jsonString(repeated("s", 121))), "PERSON_TITLE_INVALID"},
          {"subtitle of 120 flags", withSubtitle(jsonString(repeated(flag, 120))), "OK"},
          {"subtitle of 121 flags", withSubtitle(jsonString(repeated(flag, 121))), "PERSON_TITLE_INVALID"},
          {"subtitle of 121 accented letters", withSubtitle(jsonString(repeated(accent, 121))), "PERSON_TITLE_INVALID"},
          {"subtitle of 120 letters with whitespace around", withSubtitle(jsonString("\n\t" + repeated("s", 120) + " \u00a0")), "OK"},
          {"subtitle empty", withSubtitle("\"\""), "OK"},
          {"subtitle a number", withSubtitle("12"), "OK"},
          {"subtitle null", withSubtitle("null"), "OK"},
          {"subtitle an array", withSubtitle("[\"x\"]"), "OK"},
      },
      [this](const std::string& document) { return outcomeOf(document); });
}

TEST_F(JobFolder, ChecksTheCanvasSize) {
  // Each minimum is broken alone, by one pixel, while the other side stays at its own minimum. At
  // the top, 6000 x 6000 is 36,000,000 pixels and passes; one more row makes 36,006,000 and is
  // refused.
  expectOutcomes(
      {
          {"320 x 240", requestJson(photoData(320, 240), "Ada"), "OK"},
          {"319 x 240", requestJson(photoData(319, 240), "Ada"), "PERSON_IMAGE_INVALID"},
          {"320 x 239", requestJson(photoData(320, 239), "Ada"), "PERSON_IMAGE_INVALID"},
          {"6000 x 6000", requestJson(photoData(6000, 6000), "Ada"), "OK"},
          {"6000 x 6001", requestJson(photoData(6000, 6001), "Ada"), "PERSON_IMAGE_INVALID"},
      },
      [this](const std::string& document) { return outcomeOf(document); });
}

TEST_F(JobFolder, PassesReadAndParseErrorsOnWithTheFileNamed) {
  // The balanced row below is well-formed apart from its depth, so only the reader's nesting limit
  // can refuse it.
  const std::string deep(100'000, '[');
  // Unlike an array at the top, which counts as readable and gets an image error, a bare value is
  // a read error. The rows with trailing garbage and with a malformed ignored key hold a good
  // photograph and title, so they fail only because the whole text is validated.
  expectOutcomes(
      {
          {"bare number", "42", "READ ERROR"},
          {"bare string", "\"x\"", "READ ERROR"},
          {"bare true", "true", "READ ERROR"},
          {"bare null", "null", "READ ERROR"},
          {"empty file", "", "READ ERROR"},
          {"not JSON", "data=abc", "READ ERROR"},
          {"unterminated object", "{\"data\":\"QUJD\"", "READ ERROR"},
          {"trailing garbage", requestJson(photoData(320, 240), "Ada") + " x", "READ ERROR"},
          {"malformed value under an ignored key", requestJson(photoData(320, 240), "Ada", ",\"other\":[1,,2]"), "READ ERROR"},
          {"invalid UTF-8 in a string", requestJson(photoData(320, 240), "Ad\xff"), "READ ERROR"},
          {"100000 open brackets", deep, "READ ERROR"},
          {"100000 balanced brackets", deep + std::string(100'000, ']'), "READ ERROR"},
      },
      [this](const std::string& document) { return outcomeOf(document); });

  std::filesystem::remove(folder_ / "request.json");
  try {
    readRequest(folder_);
    ADD_FAILURE() << "a missing request was read";
  } catch (const RequestReadError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find((folder_ / "request.json").string()), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }

  std::filesystem::create_directory(folder_ / "request.json");
  // A folder can be opened for reading without an error, so a failing open() is not what refuses
  // it; readWholeFile checks the file type for such cases.
  EXPECT_EQ(outcome(), "READ ERROR");
}

// Checked before a byte is read: nothing here may block or fill the memory.
TEST_F(JobFolder, RefusesRequestsThatAreNotRegularFilesOrTooLarge) {
  const std::filesystem::path request = folder_ / "request.json";
  struct OddFile {
    const char* name;
    std::function<void()> make;
  };
  // Opening follows the link to /dev/zero, which reports a size of 0, so the size limit alone
  // would let it through and the file type has to stop it. resize_file extends the last file with
  // a hole: it reports one byte over the limit but takes hardly any disk space.
  const OddFile cases[] = {
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(request.c_str(), 0600), 0); }},
      {"an endless device", [&] { std::filesystem::create_symlink("/dev/zero", request); }},
      {"a sparse file past the largest valid request",
       [&] {
         std::ofstream(request) << "{}";
         std::filesystem::resize_file(request, uint64_t(kMaxRequestFileBytes) + 1);
       }},
  };
  for (const OddFile& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo and create_symlink fail when the name is taken, so the previous entry has to go
    // first. This removes the link itself, not the device, and does nothing in the first round.
    std::filesystem::remove(request);
    c.make();
    EXPECT_EQ(outcome(), "READ ERROR");
  }
}

}  // namespace
}  // namespace cameo
