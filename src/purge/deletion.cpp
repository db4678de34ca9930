#include "purge/deletion.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/fatal.h"
#include "common/interrupt.h"
#include "purge/progress.h"

namespace bucketcull::purge {

namespace {

std::string_view ErrorEntryText(const s3::DeleteError& error) {
  if (error.message) return *error.message;
  if (error.code) return *error.code;
  return "Unknown error";
}

}  // namespace

std::expected<void, DeletionFailed> DeleteMatches(s3::Client& client, std::string_view bucket,
                                                  const MatchList& matches, OutputStream& out,
                                                  OutputStream& err, StatusLine& status) {
  const std::uint64_t total = matches.size();
  std::uint64_t deleted = 0;
  std::uint64_t batches = 0;
  const std::chrono::milliseconds started = status.Elapsed();
  // One request record serves every batch; its keys view the match list.
  s3::DeleteObjectsRequest request{.bucket = bucket, .keys = {}};
  MatchList::Reader reader = matches.Read();
  while (deleted < total) {
    const std::uint64_t remaining = total - deleted;
    const auto batch =
        static_cast<std::size_t>(std::min<std::uint64_t>(kDeleteBatchSize, remaining));
    auto keys = reader.Next(batch);
    if (!keys) Fatal(Describe(keys.error()));
    request.keys.assign(keys->begin(), keys->end());

    std::string progress = "Deleting " + std::to_string(batch) + " objects (out of " +
                           std::to_string(remaining) + " remaining)...";
    out.Write(progress);
    auto outcome = [&] {
      // The progress text stays until its outcome completes it, an interrupt
      // included, which ends the process here or at the closing brace: the
      // batch was "not sent" when the interrupt came before its request
      // went out, and may or may not be deleted when it came later.
      const InterruptibleWait wait(out, " not sent.\n", " interrupted.\n");
      return client.DeleteObjects(request);
    }();

    if (outcome && !outcome->errors) {
      out.Write(" done.\n");
      deleted += batch;
      ++batches;
      if (status.Due()) {
        const std::chrono::milliseconds elapsed = status.Elapsed();
        status.Show(DeletionProgress(deleted, total, batches, elapsed - started, elapsed));
      }
      continue;
    }
    out.Write(" failed.\n");
    out.FlushCompleteLines();  // the outcome word reaches stdout before any detail
    if (outcome) {
      for (const s3::DeleteError& error : *outcome->errors) {
        err.WriteUntrustedLine(ErrorEntryText(error));
      }
    } else {
      err.WriteUntrustedLine(s3::DisplayRendering(outcome.error()));
    }
    return std::unexpected(DeletionFailed{});
  }
  return {};
}

}  // namespace bucketcull::purge
