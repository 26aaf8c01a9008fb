#pragma once
// A request document that cannot be read from disk or is not a JSON object or
// array. It is deliberately not an IntroError: the driver reports it as
// "PERSON_PROCESSING_FAILED", with what() (naming the file and the operating
// system's or the JSON reader's message) as the detail.

#include <stdexcept>

namespace cameo {

class RequestReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cameo
