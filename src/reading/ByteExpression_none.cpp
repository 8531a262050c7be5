// No byte engine in this build: every expression keeps the decoded way.
#include "reading/ByteExpression.h"

namespace reading {

struct TByteExpression::TEngine {};

bool TByteExpression::Available() {
  return false;
}

std::unique_ptr<TByteExpression> TByteExpression::Make(const std::string&, bool) {
  return nullptr;
}

TByteExpression::TByteExpression(std::unique_ptr<TEngine> engine) : FEngine(std::move(engine)) {}

TByteExpression::~TByteExpression() = default;

TByteExpression::TResult TByteExpression::Find(const char*, std::size_t, std::size_t, std::size_t*,
                                               std::size_t*) {
  return TResult::Failed;
}

}  // namespace reading
