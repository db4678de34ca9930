/*
 * Pins down how S3 responses are judged and how the resulting failures read as text.
 * IsErrorResponse decides whether a response is an error at all, ClassifyErrorResponse turns one
 * into a typed or an unknown failure, and two functions render failures for display and debugging.
 * The tests walk tables of literal expected strings, and the classification test compares debug
 * text, so a change to that format touches both tables.
 */
#include "s3/failure.h"

#include <gtest/gtest.h>

namespace bucketcull::s3 {
namespace {

// Well-formed, but with a code other than NoSuchBucket: the classification test uses it to show
// that such a document stays Unknown even where NoSuchBucket is known. Its line break lets the
// rendering test see a body pass through unescaped.
const char kAccessDenied[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";

// Display text is the bare message, or for an unknown failure the request id and body; debug text
// wraps the content in the names of its kinds. In the ParseFailure row the quotes, newline, tab
// and backslash appear raw in the first and as escapes in the second.
TEST(RequestFailure, DisplayAndDebugRenderings) {
  // The 502 body is built with an explicit length of 12 because its ninth byte is zero; without
  // the length the string would end there and lose that byte and the three after it.
  struct Case {
    RequestFailure failure;
    std::string display;
    std::string debug;
  } cases[] = {
      {ServiceFailure{NoSuchBucket{"The specified bucket does not exist"}},
       "The specified bucket does not exist",
       "Service(NoSuchBucket(\"The specified bucket does not exist\"))"},
      {DispatchFailure{"Error during dispatch: Connection refused"},
       "Error during dispatch: Connection refused",
       "Dispatch(DispatchFailure { message: \"Error during dispatch: Connection refused\" })"},
      {CredentialFailure{"Couldn't find AWS credentials in environment, credentials file, or IAM "
                         "role."},
       "Couldn't find AWS credentials in environment, credentials file, or IAM role.",
       "Credentials(CredentialFailure { message: \"Couldn't find AWS credentials in environment, "
       "credentials file, or IAM role.\" })"},
      {ParseFailure{"bad \"xml\"\n\tat \\ line 1"}, "bad \"xml\"\n\tat \\ line 1",
       "Parse(\"bad \\\"xml\\\"\\n\\tat \\\\ line 1\")"},
      // A text body goes out unquoted, even across lines; headers are quoted.
      {UnknownFailure{BufferedResponse{
           403,
           {{"x-amzn-requestid", "R1"}, {"content-type", "application/xml"}, {"x-q", "a\"b"}},
           kAccessDenied}},
       std::string("Request ID: Some(\"R1\") Body: ") + kAccessDenied,
       std::string("Unknown(BufferedResponse {status: 403, body: ") + kAccessDenied +
           ", headers: {\"x-amzn-requestid\": \"R1\", \"content-type\": \"application/xml\", "
           "\"x-q\": \"a\\\"b\"} })"},
      {UnknownFailure{BufferedResponse{500, {{"x-amzn-requestid", "R2"}}, "oops \xc3\xa9"}},
       "Request ID: Some(\"R2\") Body: oops \xc3\xa9",
       "Unknown(BufferedResponse {status: 500, body: oops \xc3\xa9, headers: "
       "{\"x-amzn-requestid\": \"R2\"} })"},
      // Not UTF-8: "unknown error" for the user, a byte string (and a space
      // after the brace) for the programmer. Amazon S3 names its request id
      // x-amz-request-id.
      {UnknownFailure{BufferedResponse{
           502, {{"x-amz-request-id", "S3ID"}}, std::string("<E>\xff\xfe\t\"\\\0\x01\r\n", 12)}},
       "Request ID: Some(\"S3ID\") Body: unknown error",
       "Unknown(BufferedResponse { status: 502, body: b\"<E>\\xff\\xfe\\t\\\"\\\\\\0\\x01\\r\\n\", "
       "headers: {\"x-amz-request-id\": \"S3ID\"} })"},
      // x-amzn-requestid comes first, wherever it stands.
      {UnknownFailure{
           BufferedResponse{503, {{"x-amz-request-id", "S3"}, {"x-amzn-requestid", "N"}}, ""}},
       "Request ID: Some(\"N\") Body: ",
       "Unknown(BufferedResponse {status: 503, body: , headers: {\"x-amz-request-id\": \"S3\", "
       "\"x-amzn-requestid\": \"N\"} })"},
      {UnknownFailure{BufferedResponse{404, {}, ""}},
       "Request ID: None Body: ", "Unknown(BufferedResponse {status: 404, body: , headers: {} })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayRendering(c.failure), c.display);
    EXPECT_EQ(DebugRendering(c.failure), c.debug);
  }
}

// NoSuchBucket comes out only if the flag is set and the body is a complete document with root
// Error and a single Code whose text equals it. Otherwise the whole response is kept as Unknown,
// its body as received. Message is optional and not trimmed: two spaces stay two spaces, and a
// missing one gives an empty string.
TEST(ClassifyErrorResponse, OnlyListingKnowsNoSuchBucket) {
  // Has elements the result does not use, before and after the ones it does, and an escaped
  // ampersand that is decoded in the message but stays as written when the body is kept whole.
  const std::string no_such_bucket =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Type>Sender</Type>"
      "<Code>NoSuchBucket</Code><Message>The specified bucket does not exist &amp; "
      "never did</Message><BucketName>b</BucketName><Detail/></Error>";
  struct Case {
    std::string body;
    // The first and fourth rows share a body and differ only here: true gives the Service failure,
    // false gives Unknown.
    bool knows_no_such_bucket;
    std::string debug;
  } cases[] = {
      {no_such_bucket, true,
       "Service(NoSuchBucket(\"The specified bucket does not exist & never did\"))"},
      {"<Error><Message>  </Message><Code>NoSuchBucket</Code></Error>", true,
       "Service(NoSuchBucket(\"  \"))"},
      {"<Error><Code>NoSuchBucket</Code></Error>", true, "Service(NoSuchBucket(\"\"))"},
      {no_such_bucket, false,
       "Unknown(BufferedResponse {status: 404, body: " + no_such_bucket + ", headers: {} })"},
      {kAccessDenied, true,
       std::string("Unknown(BufferedResponse {status: 404, body: ") + kAccessDenied +
           ", headers: {} })"},
      {"<Other><Code>NoSuchBucket</Code></Other>", true,
       "Unknown(BufferedResponse {status: 404, body: <Other><Code>NoSuchBucket</Code></Other>, "
       "headers: {} })"},
      {"not xml", true, "Unknown(BufferedResponse {status: 404, body: not xml, headers: {} })"},
      {"<Error><Code>NoSuchBucket</Code>", true,
       "Unknown(BufferedResponse {status: 404, body: <Error><Code>NoSuchBucket</Code>, headers: "
       "{} })"},
      {"", true, "Unknown(BufferedResponse {status: 404, body: , headers: {} })"},
      // Texts are all their character data; elements match by local name.
      {"<Error><Code>No<!---->SuchBucket</Code><Message>The <![CDATA[bucket]]> is gone"
       "</Message></Error>",
       true, "Service(NoSuchBucket(\"The bucket is gone\"))"},
      {"<s3:Error xmlns:s3='u'><s3:Code>NoSuchBucket</s3:Code><s3:Message>m</s3:Message>"
       "</s3:Error>",
       true, "Service(NoSuchBucket(\"m\"))"},
      // A message naming a key that holds control characters, as S3 writes it.
      {"<Error><Code>NoSuchBucket</Code><Message>key a&#x1;b&#31;</Message></Error>", true,
       "Service(NoSuchBucket(\"key a\\u{1}b\\u{1f}\"))"},
      // Not well-formed, or in doubt: not an error document.
      {"<Error><Code>NoSuchBucket</Code><Message>&foo;</Message></Error>", true,
       "Unknown(BufferedResponse {status: 404, body: <Error><Code>NoSuchBucket</Code><Message>"
       "&foo;</Message></Error>, headers: {} })"},
      {"<Error><Code>NoSuchBucket</Code></Error><Error/>", true,
       "Unknown(BufferedResponse {status: 404, body: <Error><Code>NoSuchBucket</Code></Error>"
       "<Error/>, headers: {} })"},
      {"<Error><Code>NoSuch<b/>Bucket</Code></Error>", true,
       "Unknown(BufferedResponse {status: 404, body: <Error><Code>NoSuch<b/>Bucket</Code></Error>"
       ", headers: {} })"},
      {"<Error><Code>AccessDenied</Code><Code>NoSuchBucket</Code></Error>", true,
       "Unknown(BufferedResponse {status: 404, body: <Error><Code>AccessDenied</Code>"
       "<Code>NoSuchBucket</Code></Error>, headers: {} })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DebugRendering(
                  ClassifyErrorResponse(BufferedResponse{404, {}, c.body}, c.knows_no_such_bucket)),
              c.debug)
        << c.body;
  }
}

// A 2xx error document, as S3 sends under load, is an error response like any
// non-2xx one; everything else a 2xx carries is left to the operation's reader.
TEST(IsErrorResponse, StatusOutside2xxOrAnErrorDocument) {
  const std::string slow_down =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><Error a=\"&amp;&#x41;\">"
      "<Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";
  struct Case {
    int status;
    std::string body;
    // Outside 200 to 299 the status alone decides, as 199 and 300 show. Inside, the root's local
    // name must be exactly Error; Errors or an Error nested in DeleteResult does not count. A
    // document cut short counts here, although ClassifyErrorResponse gives a truncated one only
    // Unknown.
    bool error;
  } cases[] = {
      {200, slow_down, true},
      {204, "<s3:Error xmlns:s3='http://s3.amazonaws.com/doc/2006-03-01/'/>", true},
      // Cut short or not well-formed after its start tag: still no page or result.
      {200, "<Error><Code>InternalError</Code>", true},
      {200, "", false},
      {200, "<DeleteResult><Error><Code>AccessDenied</Code></Error></DeleteResult>", false},
      {200, "<ListBucketResult></ListBucketResult>", false},
      {200, "Error", false},
      {200, "<Errors/>", false},
      {199, "", true},
      {300, "<ListBucketResult/>", true},
      {404, "", true},
  };
  for (const auto& c : cases) {
    // Kept in a variable so that its body can be compared after the call.
    BufferedResponse response{c.status, {}, c.body};
    EXPECT_EQ(IsErrorResponse(response), c.error) << c.status << " " << c.body;
    EXPECT_EQ(response.body, c.body);  // carried on as received
  }
}

}  // namespace
}  // namespace bucketcull::s3
