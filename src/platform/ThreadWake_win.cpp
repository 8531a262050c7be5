#include <windows.h>

#include "platform/ThreadWake.h"

namespace platform {

void WaitWhile(std::atomic<int>& word, int value) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  ::WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &value, sizeof value, INFINITE);
}

void WakeOne(std::atomic<int>& word) { ::WakeByAddressSingle(reinterpret_cast<PVOID>(&word)); }

int CurrentProcessor() { return static_cast<int>(::GetCurrentProcessorNumber()); }

void KeepThreadOn(int processor) {
  if (processor < 0 || processor >= static_cast<int>(sizeof(DWORD_PTR) * 8)) return;
  ::SetThreadAffinityMask(::GetCurrentThread(), DWORD_PTR{1} << processor);
}

// No counter that the event loop can watch as cheaply as Linux's eventfd: the reader posts
// its wake-up as a queued call.
std::unique_ptr<TWakeSignal> MakeWakeSignal(QObject*, std::function<void()>) { return nullptr; }

}  // namespace platform
