// SegmentationError: the one error type of the segmentation engine. Its
// message names what failed and on what (the model file, the operator, the
// image size), so the run driver can pass it on as the failure detail.
#pragma once

#include <stdexcept>
#include <string>

namespace cameo {

class SegmentationError : public std::runtime_error {
 public:
  explicit SegmentationError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace cameo
