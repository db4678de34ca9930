#include "purge/match_list.h"

#include <cstring>

#include "common/fatal.h"

namespace bucketcull::purge {

namespace {
// Large enough that chunk allocations are rare; a chunk's pages cost memory
// only once keys are written into them. S3 keys are at most 1024 bytes.
constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
}  // namespace

void MatchList::Append(std::string_view key) {
  if (key.size() > UINT32_MAX) Fatal("key too long for the match list");
  const std::size_t needed = kLengthSize + key.size();
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < needed) {
    const std::size_t capacity = needed > kChunkSize ? needed : kChunkSize;
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  Chunk& chunk = chunks_.back();
  const auto length = static_cast<std::uint32_t>(key.size());
  char* at = chunk.bytes.get() + chunk.used;
  std::memcpy(at, &length, kLengthSize);
  if (!key.empty()) std::memcpy(at + kLengthSize, key.data(), key.size());
  chunk.used += needed;
  ++size_;
}

MatchedObject MatchList::Iterator::operator*() const {
  const char* at = list_->chunks_[chunk_].bytes.get() + offset_;
  std::uint32_t length = 0;
  std::memcpy(&length, at, kLengthSize);
  return MatchedObject{std::string_view(at + kLengthSize, length)};
}

MatchList::Iterator& MatchList::Iterator::operator++() {
  std::uint32_t length = 0;
  std::memcpy(&length, list_->chunks_[chunk_].bytes.get() + offset_, kLengthSize);
  offset_ += kLengthSize + length;
  if (offset_ >= list_->chunks_[chunk_].used) {
    ++chunk_;
    offset_ = 0;
  }
  return *this;
}

}  // namespace bucketcull::purge
