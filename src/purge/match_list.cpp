/*
 * Packs keys as a 4-byte length followed by the key's bytes, first into memory chunks and, when
 * another chunk would pass the budget, into a file with the same layout. Append fills the last
 * chunk and turns to AppendToNewChunk when a key does not fit, which may call Spill to write out
 * the chunks in order and empty them. File followed by chunks is therefore the order of insertion,
 * and Reader::Next relies on this when it drains the file before it touches the chunks.
 */
#include "purge/match_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/fatal.h"
#include "platform/system.h"

namespace bucketcull::purge {

namespace {
// Large enough that chunk allocations, and writes of the spill file, are
// rare; a chunk's pages cost memory only once keys are written into them.
// S3 keys are at most 1024 bytes.
constexpr std::size_t kChunkSize = 1 << 20;
// How much of the spill file is read at once.
constexpr std::size_t kReadSize = 1 << 20;
}  // namespace

std::string Describe(const SpillFailure& failure) {
  return "failed keeping the match list in a temporary file in " + failure.folder + ": " +
         platform::SystemErrorText(failure.os_error);
}

// A small budget also shrinks the chunks. A budget of 0 gives a chunk size of 1, which
// AppendToNewChunk raises to fit each key.
MatchList::MatchList(std::size_t memory_budget, std::string spill_folder, FileOpener open_file)
    : memory_budget_(memory_budget),
      chunk_size_(std::clamp<std::size_t>(memory_budget, 1, kChunkSize)),
      spill_folder_(std::move(spill_folder)),
      open_file_(std::move(open_file)) {}

std::unexpected<SpillFailure> MatchList::Failure(int os_error) const {
  return std::unexpected(SpillFailure{spill_folder_, os_error});
}

// The caller must have made sure that the chunk has room for length and key. Lengths land at
// unaligned offsets, hence memcpy here and in the reader.
void MatchList::Store(Chunk& chunk, std::string_view key) {
  const auto length = static_cast<std::uint32_t>(key.size());
  char* at = chunk.bytes.get() + chunk.used;
  std::memcpy(at, &length, kLengthSize);
  if (!key.empty()) std::memcpy(at + kLengthSize, key.data(), key.size());
  chunk.used += kLengthSize + key.size();
  ++size_;
}

std::expected<void, SpillFailure> MatchList::AppendToNewChunk(std::string_view key) {
  // The length field has 32 bits. Checking here is enough, since no chunk has room for a longer
  // key in Append.
  if (key.size() > UINT32_MAX) Fatal("key too long for the match list");
  const std::size_t capacity = std::max(chunk_size_, kLengthSize + key.size());
  // With a 64 MiB budget and 1 MiB chunks, the 65th chunk triggers the spill. Without chunks there
  // is nothing to write, so a single key larger than the budget still gets its chunk.
  if (open_file_ && !chunks_.empty() && chunk_bytes_ + capacity > memory_budget_) {
    if (auto spilled = Spill(); !spilled) return spilled;
  }
  // After a spill the last chunk's memory, already touched, serves again.
  if (chunks_.size() == 1 && chunks_.back().used == 0 && chunks_.back().capacity >= capacity) {
    Store(chunks_.back(), key);
    return {};
  }
  chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  chunk_bytes_ += capacity;
  Store(chunks_.back(), key);
  return {};
}

std::expected<void, SpillFailure> MatchList::Spill() {
  if (!file_) {
    auto opened = open_file_(spill_folder_);
    if (!opened) return Failure(opened.error());
    file_ = std::move(*opened);
  }
  for (const Chunk& chunk : chunks_) {
    if (auto written = file_->Append(std::span(chunk.bytes.get(), chunk.used)); !written) {
      return Failure(written.error());
    }
    file_bytes_ += chunk.used;
  }
  // Moved out before clear() frees the other chunks; from here on it is the only memory counted.
  Chunk reused = std::move(chunks_.back());
  reused.used = 0;
  chunks_.clear();
  chunk_bytes_ = reused.capacity;
  chunks_.push_back(std::move(reused));
  return {};
}

// The file must still hold `n` bytes, which is so because Spill writes whole records. A length or
// key may straddle two reads, so it is copied piece by piece.
std::expected<void, SpillFailure> MatchList::Reader::ReadFromFile(char* into, std::size_t n) {
  while (n > 0) {
    if (buffer_begin_ == buffer_end_) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadSize);
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, list_.file_bytes_ - file_offset_));
      if (auto read = list_.file_->ReadAt(file_offset_, std::span(buffer_.get(), size)); !read) {
        return list_.Failure(read.error());
      }
      file_offset_ += size;
      buffer_begin_ = 0;
      buffer_end_ = size;
    }
    const std::size_t take = std::min(n, buffer_end_ - buffer_begin_);
    std::memcpy(into, buffer_.get() + buffer_begin_, take);
    buffer_begin_ += take;
    into += take;
    n -= take;
  }
  return {};
}

std::expected<std::span<const std::string_view>, SpillFailure> MatchList::Reader::Next(
    std::size_t count) {
  batch_.clear();
  // Keys in the file come first; they are copied out, since the read-ahead
  // buffer moves on within a batch.
  file_keys_.clear();
  file_key_lengths_.clear();
  while (file_key_lengths_.size() < count &&
         (file_offset_ < list_.file_bytes_ || buffer_begin_ < buffer_end_)) {
    std::uint32_t length = 0;
    if (auto read = ReadFromFile(reinterpret_cast<char*>(&length), kLengthSize); !read) {
      return std::unexpected(std::move(read.error()));
    }
    const std::size_t at = file_keys_.size();
    file_keys_.resize(at + length);
    if (auto read = ReadFromFile(file_keys_.data() + at, length); !read) {
      return std::unexpected(std::move(read.error()));
    }
    file_key_lengths_.push_back(length);
  }
  // The views are made only now, because each resize above may move the string's storage.
  const char* key = file_keys_.data();
  for (const std::uint32_t length : file_key_lengths_) {
    batch_.emplace_back(key, length);
    key += length;
  }

  while (batch_.size() < count && chunk_ < list_.chunks_.size()) {
    const Chunk& chunk = list_.chunks_[chunk_];
    if (offset_ >= chunk.used) {
      ++chunk_;
      offset_ = 0;
      continue;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, chunk.bytes.get() + offset_, kLengthSize);
    // This view points into the chunk itself, so a later append that spills would invalidate it.
    batch_.emplace_back(chunk.bytes.get() + offset_ + kLengthSize, length);
    offset_ += kLengthSize + length;
  }
  return std::span<const std::string_view>(batch_);
}

}  // namespace bucketcull::purge
