// Building and signing the two requests of a run. A listing page costs one
// signed GET; a deletion batch one signed POST whose 50-70 kB body is hashed.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "s3/credentials/credential_set.h"
#include "s3/delete_objects.h"
#include "s3/list_objects.h"
#include "s3/outgoing_request.h"
#include "s3/signer.h"

namespace bucketcull {
namespace {

// Nothing is sent here: the region only supplies the name and endpoint that requests are completed
// and signed with.
const s3::Region kRegion{"us-east-1", "http://127.0.0.1:9000"};

s3::CredentialSet BenchCredentials() {
  return s3::CredentialSet{.access_key_id = "AKIDBENCHEXAMPLE",
                           .secret_access_key = "bench/secret/that/only/the/stub/sees",
                           .session_token = std::nullopt,
                           .expiry = std::nullopt};
}

// A fixed instant gives every iteration the same signing input.
const s3::SystemTime kNow = s3::SystemTime(std::chrono::seconds(1715940672));

void BM_BuildAndSignListRequest(benchmark::State& state) {
  const s3::CredentialSet credentials = BenchCredentials();
  // The '/' and '=' in the token need percent-encoding in a signed query, so that work is part of
  // the figure.
  const std::string token = "cGFnZTowMDAwMDAwMjr7/w==";
  for (auto _ : state) {
    // Each iteration starts from a fresh request, so building is timed too. Signing comes last,
    // once the request is complete.
    s3::OutgoingRequest request = s3::BuildListObjectsV2(
        s3::ListObjectsV2Request{.bucket = "bench", .prefix = std::nullopt,
                                 .continuation_token = token});
    s3::CompleteRequest(request, kRegion);
    s3::SignRequest(request, kRegion, credentials, kNow);
    benchmark::DoNotOptimize(request.url.data());
  }
}
BENCHMARK(BM_BuildAndSignListRequest);

void BM_BuildAndSignDeleteRequest(benchmark::State& state) {
  const s3::CredentialSet credentials = BenchCredentials();
  // The batch holds views into these strings, so they must outlive it.
  const std::vector<std::string> keys = bench::MakeKeys(1000, 400000);
  const s3::DeleteObjectsRequest batch{.bucket = "bench",
                                       .keys = {keys.begin(), keys.end()}};
  for (auto _ : state) {
    s3::OutgoingRequest request = s3::BuildDeleteObjects(batch);
    s3::CompleteRequest(request, kRegion);
    s3::SignRequest(request, kRegion, credentials, kNow);
    benchmark::DoNotOptimize(request.url.data());
  }
  // Counts keys rather than requests, so the reported rate can be set beside the per-key figures.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BuildAndSignDeleteRequest);

}  // namespace
}  // namespace bucketcull
