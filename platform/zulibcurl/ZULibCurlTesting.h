// Test seam of the HTTP library that is not part of the host product's
// interface: a hook that answers requests in place of the network, so the
// Gateway answer parsers can be driven with any text.
#pragma once

#include <functional>
#include <string>

// While set, every ZULibCurl sends its requests to the hook instead of the
// network. kind is a ZULibCurl::RequestKind; the hook fills status and
// response and returns false for a transfer that failed.
using ZULibCurlExchangeHook =
    std::function<bool(int kind, const std::string& url, const std::string& body, long& status,
                       std::string& response)>;

// An empty hook restores the network. Not thread-safe: set it before any
// request and clear it after the last.
void ZULibCurlSetExchangeHookForTesting(ZULibCurlExchangeHook hook);

// The hook in force, or null.
const ZULibCurlExchangeHook* zuLibCurlExchangeHook();
