#ifndef BUCKETCULL_PURGE_DELETION_H_
#define BUCKETCULL_PURGE_DELETION_H_

#include <cstddef>
#include <expected>
#include <string_view>

#include "common/output.h"
#include "common/status_line.h"
#include "purge/match_list.h"
#include "s3/client.h"

namespace bucketcull::purge {

inline constexpr std::size_t kDeleteBatchSize = 1000;

// The run error of the deletion phase: its whole text is "Error deleting objects".
struct DeletionFailed {};

// Deletes every entry of `matches` with DeleteObjects, in batches of
// kDeleteBatchSize taken in list order, one request at a time. Each batch's
// progress line goes to `out`, completed by " done." or " failed."; the
// details of a failure go to `err` once that line is complete. The first batch
// that fails (a request failure, or any error entry in the response) ends the
// deletion: no later batch is sent. Keys that cannot be read back from the
// match list's spill file are a fatal failure, before their batch is sent.
// `status` shows the progress after each batch, when due.
[[nodiscard]] std::expected<void, DeletionFailed> DeleteMatches(s3::Client& client,
                                                                std::string_view bucket,
                                                                const MatchList& matches,
                                                                OutputStream& out,
                                                                OutputStream& err,
                                                                StatusLine& status);

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_DELETION_H_
