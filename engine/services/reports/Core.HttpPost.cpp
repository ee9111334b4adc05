/*
 * Sends one HTTP POST through libcurl, turns its outcome into a THttpResult, and shortens URLs for
 * display. Each HttpPost call sets up its own easy handle, so calls share only the one-time
 * library initialisation. During the transfer ReadHeader keeps the reason phrase while DiscardBody
 * drops the reply's body. A response of whatever status counts as completed; a transfer that fails
 * reports libcurl's code instead.
 */
#include "Core.HttpPost.h"

#include <memory>

#include <curl/curl.h>

namespace {

struct TCurlCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps the reason phrase of the last status line ("HTTP/1.1 204 No Content").
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto& reason = *static_cast<std::string*>(user);
    // Cleared at each status line, so the phrase of an interim response does not survive into the
    // final one.
    reason.clear();
    const size_t codeStart = line.find(' ');
    // In "HTTP/1.1 204 No Content" codeStart is 8 and reasonStart 12, so the phrase begins at 13.
    const size_t reasonStart = codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
    if (reasonStart != std::string_view::npos) {
      reason = std::string(line.substr(reasonStart + 1));
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    }
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::string UrlForDisplay(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  const size_t scheme = kept.find("://");
  if (scheme == std::string_view::npos) return std::string(kept);
  const size_t hostStart = scheme + 3;
  // Only an "@" before the first slash ends user information; the last one is taken, so a password
  // containing "@" goes completely.
  const size_t pathStart = std::min(kept.find('/', hostStart), kept.size());
  const size_t at = kept.substr(hostStart, pathStart - hostStart).rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  return std::string(kept.substr(0, hostStart)) + std::string(kept.substr(hostStart + at + 1));
}

THttpResult HttpPost(const std::string& url, const std::string& contentType, std::string_view body) {
  // The static runs once even with concurrent first calls; a failure is remembered and reported by
  // later calls too.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  THttpResult result;
  if (init != CURLE_OK) {
    result.Code = init;
    result.Text = curl_easy_strerror(init);
    return result;
  }
  std::unique_ptr<CURL, TCurlCloser> curl(curl_easy_init());
  if (!curl) {
    result.Code = CURLE_FAILED_INIT;
    result.Text = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  CURL* c = curl.get();
  const std::string typeHeader = "Content-Type: " + contentType;
  std::unique_ptr<curl_slist, TListCloser> headers(curl_slist_append(nullptr, typeHeader.c_str()));
  // No "Expect: 100-continue": some servers never answer it and the upload would stall.
  if (headers) (void)curl_slist_append(headers.get(), "Expect:");  // on failure the list stays as it was
  std::string reason;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Keeps libcurl from using signals for timeouts, which would not suit calls from several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must stay valid until the transfer ends; the explicit
  // size allows zero bytes in it.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reason);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DiscardBody);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    result.Code = rc;
    // The library's detail may quote the URL with its credentials; its generic text does not.
    result.Text = curl_easy_strerror(rc);
    return result;
  }
  result.Completed = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Code);
  result.Text = reason;
  return result;
}
