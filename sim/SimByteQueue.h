// The driver's receive queue: a ring of bytes that grows up to a capacity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zsim {

// Bytes occupy FSize places from FHead, wrapping at the end of FBuf. Capacity is passed to each
// Push and limits the bytes held, not the size of FBuf, which starts empty and never shrinks.
class TByteQueue {
 public:
  std::size_t Size() const { return FSize; }
  void Clear() {
    FHead = 0;
    FSize = 0;
  }

  // Appends what fits below capacity; returns how many bytes were taken.
  std::size_t Push(const char* bytes, std::size_t n, std::size_t capacity) {
    const std::size_t room = capacity > FSize ? capacity - FSize : 0;
    const std::size_t take = std::min(n, room);
    // Also keeps the modulo below from dividing by zero while FBuf is unallocated.
    if (take == 0) return 0;
    if (FSize + take > FBuf.size())
      Grow(std::min(capacity, std::max(FSize + take, FBuf.size() * 2)));
    std::size_t tail = (FHead + FSize) % FBuf.size();
    // With 256 places, FHead 200 and FSize 40, tail is 240: of 30 new bytes, 16 go to the end and
    // 14 to the front.
    const std::size_t first = std::min(take, FBuf.size() - tail);
    std::memcpy(FBuf.data() + tail, bytes, first);
    std::memcpy(FBuf.data(), bytes + first, take - first);
    FSize += take;
    return take;
  }

  std::size_t Pop(char* out, std::size_t n) {
    const std::size_t take = std::min(n, FSize);
    if (take == 0) return 0;
    const std::size_t first = std::min(take, FBuf.size() - FHead);
    std::memcpy(out, FBuf.data() + FHead, first);
    std::memcpy(out + first, FBuf.data(), take - first);
    FHead = (FHead + take) % FBuf.size();
    FSize -= take;
    if (FSize == 0) FHead = 0;
    return take;
  }

 private:
  void Grow(std::size_t size) {
    std::vector<char> bigger(std::max<std::size_t>(size, 256));
    const std::size_t n = FSize;
    // Pop straightens the wrapped bytes into the new buffer but zeroes FSize, hence the saved n.
    if (n > 0) Pop(bigger.data(), n);
    FBuf.swap(bigger);
    FHead = 0;
    FSize = n;
  }

  std::vector<char> FBuf;
  std::size_t FHead = 0;
  std::size_t FSize = 0;
};

}  // namespace zsim
