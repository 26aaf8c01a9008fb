#pragma once
// The one error type of the imaging layer.

#include <stdexcept>

namespace cameo {

// A failure of the imaging library; what() names the operation and the file.
class ImagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cameo
