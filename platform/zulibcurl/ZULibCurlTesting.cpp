/*
 * Holds the one process-wide exchange hook and hands out its address only while it is callable.
 */
#include "ZULibCurlTesting.h"

#include <utility>

namespace {

ZULibCurlExchangeHook& hookSlot() {
  static ZULibCurlExchangeHook hook;
  return hook;
}

}  // namespace

void ZULibCurlSetExchangeHookForTesting(ZULibCurlExchangeHook hook) {
  hookSlot() = std::move(hook);
}

const ZULibCurlExchangeHook* zuLibCurlExchangeHook() {
  const ZULibCurlExchangeHook& hook = hookSlot();
  // Points at the slot itself, not at a copy.
  return hook ? &hook : nullptr;
}
