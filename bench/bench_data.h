/*
 * Builds input for the benchmarks from arithmetic on an index, with no randomness, so two runs
 * work on the same bytes. MakeKeys turns a range of indexes into object keys, and MakeListPage
 * wraps a list of keys in one XML body.
 */
#ifndef BUCKETCULL_BENCH_BENCH_DATA_H_
#define BUCKETCULL_BENCH_BENCH_DATA_H_

// Synthetic keys and listing pages of the shapes the stub server in
// bench/stub_s3.py serves: 47 to 67 bytes, half of them ending in .json.gz.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bucketcull::bench {

// Matches exactly the keys that end in .json.gz.
inline constexpr char kBenchRegex[] =
    R"(^logs/[a-z0-9-]+/\d{4}/\d\d/\d\d/host-\d+/part-\d+\.json\.gz$)";

inline std::vector<std::string> MakeKeys(int n, int first = 0) {
  static const char* const kServices[] = {"api",    "web",      "auth",
                                          "billing", "search-indexer", "payments-gateway",
                                          "ingest", "cdn-edge", "notification-dispatcher",
                                          "etl"};
  std::vector<std::string> keys;
  keys.reserve(n);
  char buf[128];
  for (int i = first; i < first + n; ++i) {
    // Index 400000 gives day 80 and so 2023/03/25, and the whole key is
    // logs/auth/2023/03/25/host-00/part-400000.json.gz. Odd indexes end in log.zst.
    const int day = i / 5000;
    std::snprintf(buf, sizeof buf, "logs/%s/%04d/%02d/%02d/host-%02d/part-%06d.%s",
                  kServices[(i / 7) % 10], 2023 + (day / 365) % 3, 1 + (day / 28) % 12,
                  1 + day % 28, (i / 50) % 100, i % 1000000, i % 2 == 0 ? "json.gz" : "log.zst");
    keys.emplace_back(buf);
  }
  return keys;
}

// A ListObjectsV2 response body as S3 sends it, with a continuation token.
inline std::string MakeListPage(const std::vector<std::string>& keys) {
  // The keys go in without XML escaping, which works because MakeKeys uses none of the characters
  // XML reserves. KeyCount is fixed at 1000, so it agrees with the body only for 1000 keys.
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>bench</Name><Prefix></Prefix><ContinuationToken>cGFnZTowMDAwMDAwMTr7/w==</ContinuationToken>"
      "<KeyCount>1000</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>";
  std::uint64_t size = 12345;
  char buf[512];
  for (const std::string& key : keys) {
    // Unsigned arithmetic wraps by definition, giving each entry a different but repeatable ETag
    // and size. The shift by 30 keeps sizes below 2^34.
    size = size * 6364136223846793005ULL + 1442695040888963407ULL;
    std::snprintf(buf, sizeof buf,
                  "<Contents><Key>%s</Key><LastModified>2024-05-17T10:11:12.000Z</LastModified>"
                  "<ETag>&quot;%016llx%016llx&quot;</ETag><Size>%llu</Size>"
                  "<StorageClass>STANDARD</StorageClass></Contents>",
                  key.c_str(), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(~size), static_cast<unsigned long long>(size >> 30));
    body += buf;
  }
  body += "<NextContinuationToken>cGFnZTowMDAwMDAwMjr7/w==</NextContinuationToken></ListBucketResult>";
  return body;
}

}  // namespace bucketcull::bench

#endif  // BUCKETCULL_BENCH_BENCH_DATA_H_
