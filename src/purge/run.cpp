/*
 * Runs a purge from listing to deletion. Each page is fetched, filtered by the optional expression
 * and reported key by key, while counts, total size and, for a real purge, the keys accumulate.
 * The summary is written after the last page, and only then does DeleteMatches read the kept keys
 * back, so a listing failure ends the run before anything is deleted.
 */
#include "purge/run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/debug_quote.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/uint128.h"
#include "purge/deletion.h"
#include "purge/match_list.h"
#include "purge/progress.h"
#include "purge/summary.h"

namespace bucketcull::purge {

// A request failure brings its own rendering; the deletion error carries no data, so its fixed
// text is quoted here.
std::string DebugRendering(const RunError& error) {
  if (const auto* failure = std::get_if<s3::RequestFailure>(&error)) {
    return s3::DebugRendering(*failure);
  }
  return DebugQuote("Error deleting objects");
}

std::expected<void, RunError> RunPurge(const args::Args& args, s3::Client& client,
                                       MatchList matches, OutputStream& out, OutputStream& err,
                                       StatusLine& status) {
  // Only a purge reads the keys back.
  const bool keep_keys = args.actually_delete_objects;
  std::uint64_t listed = 0;
  std::uint64_t matched = 0;
  Uint128 total_size = 0;
  std::optional<std::string> token;
  const std::optional<std::string_view> prefix =
      args.prefix ? std::optional<std::string_view>(*args.prefix) : std::nullopt;

  do {
    // The lambda limits the wait's lifetime to the request, so it is over before the page is
    // processed.
    auto page = [&] {
      // An interrupt ends the process here, or at the closing brace.
      const InterruptibleWait wait(out, "", "");
      return client.ListObjectsV2(s3::ListObjectsV2Request{
          .bucket = args.bucket,
          .prefix = prefix,
          .continuation_token = token ? std::optional<std::string_view>(*token) : std::nullopt,
      });
    }();
    if (!page) return std::unexpected(RunError(std::move(page.error())));

    for (const s3::ListedObject& object : page->objects()) {
      // An object without a key cannot be matched or deleted, yet it still counts as listed below.
      if (!object.key) continue;
      const std::string_view key = *object.key;
      if (args.regex && !args.regex->Matches(key)) continue;
      out.Write("Matched: ");
      out.WriteUntrusted(key);
      out.Write('\n');
      // Sizes are signed: widened with their sign, summed modulo 2^128.
      if (object.size) {
        Uint128 size = static_cast<std::uint64_t>(*object.size);
        // Filling the upper 64 bits keeps the sign: -1 becomes 2^128 - 1, and adding that lowers
        // the total by one.
        if (*object.size < 0) size |= ~Uint128{0} << 64;
        total_size += size;
      }
      ++matched;
      if (keep_keys) {
        if (auto kept = matches.Append(key); !kept) Fatal(Describe(kept.error()));
      }
    }
    listed += page->objects().size();
    if (status.Due()) {
      status.Show(ListingProgress(listed, matched, total_size, status.Elapsed()));
    }
    // Replaced only after the page is done; the next request views this string, and an absent
    // token ends the loop.
    token = page->next_continuation_token();
  } while (token);

  out.Write(SummaryLine(
      matched, total_size, args.bucket, args.prefix,
      args.regex ? std::optional<std::string_view>(args.regex->source()) : std::nullopt));

  // A dry run stops here, and so does a purge without matches, which would have no keys to send.
  if (!keep_keys || matches.empty()) return {};
  if (auto deleted = DeleteMatches(client, args.bucket, matches, out, err, status); !deleted) {
    return std::unexpected(RunError(deleted.error()));
  }
  return {};
}

}  // namespace bucketcull::purge
