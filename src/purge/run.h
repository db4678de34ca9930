#ifndef BUCKETCULL_PURGE_RUN_H_
#define BUCKETCULL_PURGE_RUN_H_

#include <expected>
#include <string>
#include <variant>

#include "args/args.h"
#include "common/output.h"
#include "common/status_line.h"
#include "purge/deletion.h"
#include "purge/match_list.h"
#include "s3/client.h"

namespace bucketcull::purge {

// What ends a run early: a listing failure, kept whole, or the run error.
using RunError = std::variant<s3::RequestFailure, DeletionFailed>;

// The form printed after "Error: ".
std::string DebugRendering(const RunError& error);

// Lists, matches, summarises and (with the flag) deletes. Report lines go to
// `out`, deletion error details to `err`. A purge keeps the matched keys in
// `matches`, an empty list whose memory budget and spill folder the caller
// chose; a dry run keeps no keys, only their count and total size. A spill
// file that cannot be written or read is a fatal failure, before any later
// batch is sent. `status` shows the progress once per page and per batch,
// when due.
[[nodiscard]] std::expected<void, RunError> RunPurge(const args::Args& args, s3::Client& client,
                                                     MatchList matches, OutputStream& out,
                                                     OutputStream& err, StatusLine& status);

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_RUN_H_
