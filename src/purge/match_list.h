#ifndef BUCKETCULL_PURGE_MATCH_LIST_H_
#define BUCKETCULL_PURGE_MATCH_LIST_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace bucketcull::purge {

// One matched object as the run keeps it: only its key, since a run never
// deletes a particular version. The key views into the match list and lives
// as long as the list.
struct MatchedObject {
  std::string_view key;
};

// Every matched key, in listing order, kept whole until the run ends.
//
// A run may match millions of keys, so keys are not held as one heap string
// each: they are packed, each behind a 4-byte length, into large chunks that
// are never moved. Appending allocates only when a chunk fills up, and a
// chunk's untouched tail costs no memory. The list is read front to back.
class MatchList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MatchedObject;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = MatchedObject;

    Iterator() = default;
    MatchedObject operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return chunk_ == other.chunk_ && offset_ == other.offset_;
    }

   private:
    friend class MatchList;
    Iterator(const MatchList* list, std::size_t chunk, std::size_t offset)
        : list_(list), chunk_(chunk), offset_(offset) {}

    const MatchList* list_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t offset_ = 0;
  };

  MatchList() = default;
  MatchList(MatchList&&) = default;
  MatchList& operator=(MatchList&&) = default;

  // Copies `key` into the list.
  void Append(std::string_view key);

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  Iterator begin() const { return Iterator(this, 0, 0); }
  Iterator end() const { return Iterator(this, chunks_.size(), 0); }

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  std::vector<Chunk> chunks_;
  std::uint64_t size_ = 0;
};

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_MATCH_LIST_H_
