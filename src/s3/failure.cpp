/*
 * Recognises error responses, sorts them into the alternatives of RequestFailure, and renders
 * every alternative as text in two forms. ClassifyErrorResponse does not test whether the response
 * is an error, so IsErrorResponse has to be asked first, on the same response and with its body
 * still intact. Classification then either copies the message out of the error document or moves
 * the whole response into the failure. Both renderers visit the variant with one lambda per
 * alternative, so a new alternative does not compile until each of them handles it.
 */
#include "s3/failure.h"

#include <optional>
#include <string_view>

#include "common/debug_quote.h"
#include "common/text.h"
#include "s3/xml_reader.h"

namespace bucketcull::s3 {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Names are compared byte for byte, so `name` must be given in lower case. With duplicates the
// first one received wins. The view points into `response` and must not outlive it.
std::optional<std::string_view> FindHeader(const BufferedResponse& response,
                                           std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Amazon S3 sends its id as x-amz-request-id; other AWS services, and some
// S3 gateways, as x-amzn-requestid.
std::optional<std::string_view> RequestId(const BufferedResponse& response) {
  if (auto id = FindHeader(response, "x-amzn-requestid")) return id;
  return FindHeader(response, "x-amz-request-id");
}

std::string UnknownDisplay(const BufferedResponse& response) {
  std::string out = "Request ID: ";
  if (auto id = RequestId(response)) {
    out += "Some(";
    AppendDebugQuoted(out, *id);
    out += ")";
  } else {
    out += "None";
  }
  out += " Body: ";
  // The explicit string_view gives both branches one type without copying the body into a
  // temporary string.
  out += IsValidUtf8(response.body) ? std::string_view(response.body) : "unknown error";
  return out;
}

std::string ResponseDebug(const BufferedResponse& response) {
  std::string out = "BufferedResponse ";
  const bool text_body = IsValidUtf8(response.body);
  // The two forms differ in the space after the brace and in whether the body is quoted. A 503
  // with the text body busy and no headers gives: BufferedResponse {status: 503, body: busy,
  // headers: {} }
  out += text_body ? "{status: " : "{ status: ";
  out += std::to_string(response.status);
  out += ", body: ";
  if (text_body) {
    out += response.body;
  } else {
    out += DebugQuoteBytes(response.body);
  }
  out += ", headers: {";
  bool first = true;
  for (const auto& [name, value] : response.headers) {
    if (!first) out += ", ";
    first = false;
    AppendDebugQuoted(out, name);
    out += ": ";
    AppendDebugQuoted(out, value);
  }
  out += "} }";
  return out;
}

std::string Record(std::string_view name, std::string_view field, std::string_view value) {
  std::string out(name);
  out += " { ";
  out += field;
  out += ": ";
  AppendDebugQuoted(out, value);
  out += " }";
  return out;
}

}  // namespace

std::string DisplayRendering(const RequestFailure& failure) {
  return std::visit(Overloaded{
                        [](const ServiceFailure& f) { return f.error.message; },
                        [](const DispatchFailure& f) { return f.message; },
                        [](const CredentialFailure& f) { return f.message; },
                        [](const ParseFailure& f) { return f.message; },
                        [](const UnknownFailure& f) { return UnknownDisplay(f.response); },
                    },
                    failure);
}

std::string DebugRendering(const RequestFailure& failure) {
  return std::visit(
      Overloaded{
          [](const ServiceFailure& f) {
            return "Service(NoSuchBucket(" + DebugQuote(f.error.message) + "))";
          },
          [](const DispatchFailure& f) {
            return "Dispatch(" + Record("DispatchFailure", "message", f.message) + ")";
          },
          [](const CredentialFailure& f) {
            return "Credentials(" + Record("CredentialFailure", "message", f.message) + ")";
          },
          [](const ParseFailure& f) { return "Parse(" + DebugQuote(f.message) + ")"; },
          [](const UnknownFailure& f) { return "Unknown(" + ResponseDebug(f.response) + ")"; },
      },
      failure);
}

namespace {

// The Message of an error document whose Code is NoSuchBucket. A document
// that is not well-formed, or whose Code or Message is in doubt (given twice,
// holding an element), is no such document.
std::optional<std::string> NoSuchBucketMessage(std::string_view body) {
  // The reader may decode text in place, so it works on a copy: when this returns nothing, the
  // caller still puts the untouched body into an UnknownFailure. `code` and `message` are views
  // into this copy, which is why the result is returned as a string of its own.
  std::string document(body);
  XmlReader reader(document);
  std::string_view name;
  if (!reader.OpenRoot(name) || name != "Error") return std::nullopt;
  std::optional<std::string_view> code, message;
  std::string_view text;
  while (reader.NextChild(name)) {
    std::optional<std::string_view>* field =
        name == "Code" ? &code : name == "Message" ? &message : nullptr;
    if (field == nullptr) {
      reader.Skip();
      continue;
    }
    if (*field || !reader.ReadText(text)) return std::nullopt;
    *field = text;
  }
  // The loop also ends when the reader fails, and only Finish tells that from a complete document.
  // An absent Code compares unequal and is refused here, while an absent Message becomes an empty
  // one.
  if (!reader.Finish() || code != "NoSuchBucket") return std::nullopt;
  return std::string(message.value_or(""));
}

}  // namespace

bool IsErrorResponse(BufferedResponse& response) {
  if (response.status < 200 || response.status > 299) return true;
  if (response.body.empty()) return false;
  // Reading the root start tag decodes nothing in place: the body stays as
  // received, for the failure that carries it.
  XmlReader reader(response.body);
  std::string_view root;
  // A 2xx body whose root cannot be opened yields false; the operation's own parser then refuses
  // it with a ParseFailure.
  return reader.OpenRoot(root) && root == "Error";
}

RequestFailure ClassifyErrorResponse(BufferedResponse response, bool knows_no_such_bucket) {
  if (knows_no_such_bucket && !response.body.empty()) {
    if (auto message = NoSuchBucketMessage(response.body)) {
      return ServiceFailure{NoSuchBucket{std::move(*message)}};
    }
  }
  return UnknownFailure{std::move(response)};
}

}  // namespace bucketcull::s3
