// The error document of a failed listing against expat's reading of it: a
// NoSuchBucket document gives the Service failure with its Message, anything
// else the Unknown failure with the whole response. Both renderings are built.
// As the body of a 2xx, it is an error response exactly when its root element
// is Error, and the body is left as received.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "expat_reference.h"
#include "fuzz_check.h"
#include "s3/failure.h"

namespace s3 = bucketcull::s3;
namespace testing = bucketcull::testing;

namespace {

// The Message of a NoSuchBucket document as expat reads it.
std::optional<std::string> ExpectedMessage(const std::string& input) {
  const testing::ExpatDocument expat = testing::ExpatParse(input);
  if (!expat.well_formed || expat.refused_on_purpose || expat.root.local_name != "Error") {
    return std::nullopt;
  }
  std::optional<std::string> code, message;
  for (const testing::XmlElement& child : expat.root.children) {
    std::optional<std::string>* slot = child.local_name == "Code"      ? &code
                                       : child.local_name == "Message" ? &message
                                                                       : nullptr;
    if (slot == nullptr) continue;
    if (*slot || !child.children.empty()) return std::nullopt;
    *slot = child.text;
  }
  if (code != "NoSuchBucket") return std::nullopt;
  return message.value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const s3::RequestFailure failure = s3::ClassifyErrorResponse(
      s3::BufferedResponse{404, {{"x-amzn-requestid", "R"}}, input}, true);
  s3::DisplayRendering(failure);
  s3::DebugRendering(failure);
  const std::optional<std::string> expected = ExpectedMessage(input);
  if (const auto* service = std::get_if<s3::ServiceFailure>(&failure)) {
    FUZZ_CHECK(expected.has_value(), input);
    const bool cr = input.find('\r') != std::string::npos;
    FUZZ_CHECK(
        cr ? testing::WithoutLineEnds(service->error.message) == testing::WithoutLineEnds(*expected)
           : service->error.message == *expected,
        input);
  } else {
    FUZZ_CHECK(!expected.has_value(), input);
    const auto* unknown = std::get_if<s3::UnknownFailure>(&failure);
    FUZZ_CHECK(unknown != nullptr && unknown->response.body == input, input);
  }
  // DeleteObjects knows no code: always the whole response.
  const s3::RequestFailure delete_failure =
      s3::ClassifyErrorResponse(s3::BufferedResponse{404, {}, input}, false);
  FUZZ_CHECK(std::holds_alternative<s3::UnknownFailure>(delete_failure), input);

  s3::BufferedResponse success{200, {}, input};
  const bool error = s3::IsErrorResponse(success);
  FUZZ_CHECK(success.body == input, input);
  const testing::ExpatDocument expat = testing::ExpatParse(input);
  if (expat.well_formed && !expat.refused_on_purpose) {
    FUZZ_CHECK(error == (expat.root.local_name == "Error"), input);
  }
  return 0;
}
