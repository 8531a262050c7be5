#include "SimCpuAccount.h"

#include <atomic>

#include "ZephyrionSim.h"

namespace zsim {

namespace {

std::atomic<bool> gAccountOn{false};
std::atomic<std::int64_t> gUsedNs{0};

}  // namespace

void SetCpuAccount(bool on) {
  if (on) gUsedNs.store(0);
  gAccountOn.store(on);
}

std::int64_t CpuUsedNs() {
  return gUsedNs.load();
}

TCpuSpan::TCpuSpan() {
  if (gAccountOn.load(std::memory_order_relaxed)) FStartNs = ThreadCpuNs();
}

TCpuSpan::~TCpuSpan() {
  // A call that began before the account was switched on is not counted.
  if (FStartNs >= 0 && gAccountOn.load(std::memory_order_relaxed))
    gUsedNs.fetch_add(ThreadCpuNs() - FStartNs, std::memory_order_relaxed);
}

}  // namespace zsim

extern "C" {

void zsim_cpu_account(int on) {
  zsim::SetCpuAccount(on != 0);
}

int64_t zsim_cpu_used_us(void) {
  return zsim::CpuUsedNs() / 1000;
}

}  // extern "C"
