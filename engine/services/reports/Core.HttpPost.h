#pragma once

#include <string>
#include <string_view>

// The URL as it may be shown: without user information, query and fragment, which may carry
// credentials. A text that is no URL comes back as far as its first "?" or "#".
[[nodiscard]] std::string UrlForDisplay(std::string_view url);

struct THttpResult {
  bool Completed = false;  // a response arrived; else Code and Text are the transfer's error
  long Code = 0;           // HTTP status, or the transfer's error code
  std::string Text;        // reason phrase, or the transfer's error text
};

// POSTs body to url (http or https only) with HTTP/1.1 and the given content type. Redirects are
// not followed and server certificates are always checked. Never throws. Any thread.
[[nodiscard]] THttpResult HttpPost(const std::string& url, const std::string& contentType, std::string_view body);
