// An expression run straight on the Windows-1251 bytes of device text, one byte a
// character, with no decoding and no objects made per match. Only an expression that
// means on the bytes exactly what it means on their decoded text is taken
// (ByteExpressionText); where the build has no byte engine none is.
#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <string>

namespace reading {

class TByteExpression {
 public:
  enum class TResult { NoMatch, Match, Failed };

  // Whether this build has a byte engine at all.
  static bool Available();

  // `text` is the byte form ByteExpressionText gave, compiled with ^ and $ at every line
  // feed (which changes nothing on a subject without one). Empty when it is refused or
  // the build has no byte engine.
  static std::unique_ptr<TByteExpression> Make(const std::string& text, bool matchCase);

  ~TByteExpression();
  TByteExpression(const TByteExpression&) = delete;
  TByteExpression& operator=(const TByteExpression&) = delete;

  // The first match in [p, p + n) that begins at `from` or later: its start and end.
  // Failed when the engine gave up (a limit of its own); the caller then asks the exact
  // way, as the engine's verdict is not the decoded text's.
  TResult Find(const char* p, std::size_t n, std::size_t from, std::size_t* start,
               std::size_t* end);
  // Whether the whole subject holds a match.
  TResult Matches(const char* p, std::size_t n) {
    std::size_t start = 0, end = 0;
    return Find(p, n, 0, &start, &end);
  }

 private:
  struct TEngine;
  explicit TByteExpression(std::unique_ptr<TEngine> engine);
  std::unique_ptr<TEngine> FEngine;
};

// Owns one; a copy compiles its own, so that copies may match on other threads.
class TByteExpressionCopy {
 public:
  TByteExpressionCopy() = default;
  TByteExpressionCopy(std::string text, bool matchCase)
      : FText(std::move(text)),
        FMatchCase(matchCase),
        FExpression(TByteExpression::Make(FText, matchCase)) {}
  TByteExpressionCopy(const TByteExpressionCopy& other)
      : FText(other.FText),
        FMatchCase(other.FMatchCase),
        FExpression(other.FExpression ? TByteExpression::Make(FText, FMatchCase) : nullptr) {}
  TByteExpressionCopy(TByteExpressionCopy&&) noexcept = default;
  TByteExpressionCopy& operator=(TByteExpressionCopy&&) noexcept = default;
  TByteExpressionCopy& operator=(const TByteExpressionCopy& other) {
    if (this != &other) *this = TByteExpressionCopy(other);
    return *this;
  }

  explicit operator bool() const { return FExpression != nullptr; }
  TByteExpression* operator->() const { return FExpression.get(); }

 private:
  std::string FText;
  bool FMatchCase = false;
  std::unique_ptr<TByteExpression> FExpression;
};

}  // namespace reading
