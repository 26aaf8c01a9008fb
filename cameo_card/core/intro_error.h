#pragma once
// The program's own error value: one error code, such as "PERSON_NOT_FOUND".
// Everything that can end a run is thrown; the driver catches once and turns
// an IntroError into its code, anything else into "PERSON_PROCESSING_FAILED".

#include <stdexcept>
#include <string>

namespace cameo {

class IntroError : public std::exception {
 public:
  explicit IntroError(std::string message) : message_(std::move(message)) {}

  // The error code.
  const std::string& message() const { return message_; }

  // The textual description that becomes a failure document's "detail":
  // IntroError(message: "CODE").
  std::string description() const { return "IntroError(message: \"" + message_ + "\")"; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raises an IntroError with the given code; never returns.
[[noreturn]] inline void fail(const std::string& code) { throw IntroError(code); }

}  // namespace cameo
