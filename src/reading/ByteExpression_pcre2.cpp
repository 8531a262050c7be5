// The byte engine: PCRE2's 8-bit library without UTF, so each byte is one character, on
// its built-in character tables (ASCII letters, digits and spaces only, as the 16-bit
// library under QRegularExpression uses them), with LF alone as the line end; compiled
// to machine code where PCRE2 can.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "reading/ByteExpression.h"

namespace reading {

struct TByteExpression::TEngine {
  pcre2_code* Code = nullptr;
  pcre2_match_data* Data = nullptr;
  pcre2_match_context* Context = nullptr;
  pcre2_jit_stack* Stack = nullptr;
  bool Jit = false;
  ~TEngine() {
    pcre2_match_data_free(Data);
    pcre2_match_context_free(Context);
    pcre2_jit_stack_free(Stack);
    pcre2_code_free(Code);
  }
};

bool TByteExpression::Available() {
  return true;
}

std::unique_ptr<TByteExpression> TByteExpression::Make(const std::string& text, bool matchCase) {
  pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
  if (compile == nullptr) return nullptr;
  pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(compile, PCRE2_BSR_UNICODE);
  std::uint32_t options = PCRE2_MULTILINE;
  if (!matchCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto engine = std::make_unique<TEngine>();
  engine->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options,
                               &error, &offset, compile);
  pcre2_compile_context_free(compile);
  if (engine->Code == nullptr) return nullptr;
  engine->Data = pcre2_match_data_create(1, nullptr);
  engine->Context = pcre2_match_context_create(nullptr);
  if (engine->Data == nullptr || engine->Context == nullptr) return nullptr;
  engine->Jit = pcre2_jit_compile(engine->Code, PCRE2_JIT_COMPLETE) == 0;
  // Limits below those QRegularExpression runs under (a 512 KiB machine-code stack, the
  // library's match limit of ten million): a match so costly that it would fail there fails
  // here first and is asked the exact way, so no line matches here that fails there.
  pcre2_set_match_limit(engine->Context, 5'000'000);
  if (engine->Jit) {
    engine->Stack = pcre2_jit_stack_create(32 * 1024, 256 * 1024, nullptr);
    if (engine->Stack == nullptr) return nullptr;
    pcre2_jit_stack_assign(engine->Context, nullptr, engine->Stack);
  }
  return std::unique_ptr<TByteExpression>(new TByteExpression(std::move(engine)));
}

TByteExpression::TByteExpression(std::unique_ptr<TEngine> engine) : FEngine(std::move(engine)) {}

TByteExpression::~TByteExpression() = default;

TByteExpression::TResult TByteExpression::Find(const char* p, std::size_t n, std::size_t from,
                                               std::size_t* start, std::size_t* end) {
  TEngine& e = *FEngine;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(p);
  const int rc = e.Jit ? pcre2_jit_match(e.Code, subject, n, from, 0, e.Data, e.Context)
                       : pcre2_match(e.Code, subject, n, from, 0, e.Data, e.Context);
  if (rc == PCRE2_ERROR_NOMATCH) return TResult::NoMatch;
  if (rc < 0) return TResult::Failed;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(e.Data);
  *start = ovector[0];
  *end = ovector[1];
  return TResult::Match;
}

}  // namespace reading
