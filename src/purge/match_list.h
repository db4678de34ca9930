#ifndef BUCKETCULL_PURGE_MATCH_LIST_H_
#define BUCKETCULL_PURGE_MATCH_LIST_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace bucketcull::purge {

// Why the part of the match list beyond its memory budget could not be kept:
// the folder of its file and the system's error code.
struct SpillFailure {
  std::string folder;
  int os_error = 0;
};

// The report of a SpillFailure: "failed keeping the match list in a
// temporary file in /tmp: No space left on device (os error 28)".
std::string Describe(const SpillFailure& failure);

// Every matched key of a purge, in listing order.
//
// A run may match millions of keys, so keys are not held as one heap string
// each: they are packed, each behind a 4-byte length, into large chunks that
// are never moved. Appending allocates only when a chunk fills up, and a
// chunk's untouched tail costs no memory. Once the chunks would hold more
// than the memory budget, they are written out whole to the spill file and
// their memory is used again, so a bucket of any size costs at most the
// budget: the file holds the front of the list, the chunks its tail.
class MatchList {
 public:
  static constexpr std::size_t kMemoryBudget = 64 << 20;

  // Makes the spill file in a folder: platform::TemporaryFile::Open, or a
  // test's file that fails on cue. Failures are OS error codes.
  using FileOpener = std::function<std::expected<std::unique_ptr<platform::TemporaryFile>, int>(
      const std::string& folder)>;

  // Reads the list front to back, a batch of keys at a time.
  class Reader {
   public:
    // The next `count` keys, fewer only at the end of the list. They stay
    // valid until the next call.
    [[nodiscard]] std::expected<std::span<const std::string_view>, SpillFailure> Next(
        std::size_t count);

   private:
    friend class MatchList;
    explicit Reader(const MatchList& list) : list_(list) {}
    [[nodiscard]] std::expected<void, SpillFailure> ReadFromFile(char* into, std::size_t n);

    const MatchList& list_;
    std::uint64_t file_offset_ = 0;  // the next byte of the file not yet read
    std::unique_ptr<char[]> buffer_;  // file bytes read ahead
    std::size_t buffer_begin_ = 0;
    std::size_t buffer_end_ = 0;
    std::size_t chunk_ = 0;  // position in the chunks once the file is read
    std::size_t offset_ = 0;
    std::string file_keys_;  // this batch's keys from the file, one after another
    std::vector<std::uint32_t> file_key_lengths_;
    std::vector<std::string_view> batch_;
  };

  // An empty list that keeps every key in memory, whatever the budget.
  MatchList() : MatchList(kMemoryBudget, {}, nullptr) {}
  // An empty list that keeps up to `memory_budget` bytes in memory and the
  // rest in a file in `spill_folder`, made by `open_file` when the list first
  // grows past the budget.
  MatchList(std::size_t memory_budget, std::string spill_folder,
            FileOpener open_file = platform::TemporaryFile::Open);
  MatchList(MatchList&&) = default;
  MatchList& operator=(MatchList&&) = default;

  // Copies `key` into the list. A failure to write the spill file leaves the
  // list unusable.
  [[nodiscard]] std::expected<void, SpillFailure> Append(std::string_view key) {
    if (!chunks_.empty()) {
      Chunk& chunk = chunks_.back();
      if (chunk.capacity - chunk.used >= kLengthSize + key.size()) {
        Store(chunk, key);
        return {};
      }
    }
    return AppendToNewChunk(key);
  }

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether part of the list is in the spill file.
  bool spilled() const { return file_bytes_ > 0; }

  Reader Read() const { return Reader(*this); }

 private:
  static constexpr std::size_t kLengthSize = sizeof(std::uint32_t);

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  void Store(Chunk& chunk, std::string_view key);
  [[nodiscard]] std::expected<void, SpillFailure> AppendToNewChunk(std::string_view key);
  [[nodiscard]] std::expected<void, SpillFailure> Spill();
  std::unexpected<SpillFailure> Failure(int os_error) const;

  std::size_t memory_budget_;
  std::size_t chunk_size_;
  std::string spill_folder_;
  FileOpener open_file_;  // empty: the budget is not kept
  std::unique_ptr<platform::TemporaryFile> file_;
  std::uint64_t file_bytes_ = 0;
  std::vector<Chunk> chunks_;  // the list after what is in the file
  std::size_t chunk_bytes_ = 0;  // the capacity of chunks_
  std::uint64_t size_ = 0;
};

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_MATCH_LIST_H_
