/*
 * Accepts TCP connections on one background thread, reads a request from each, passes its raw text
 * to the handler and writes the answer before closing. Connections are served strictly one after
 * another, so handler calls never overlap. Callers on other threads see progress through an atomic
 * counter and a mutex-guarded copy of the latest request.
 */
#include "HttpStub.support.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

THttpStub::THttpStub(const std::string& ipv4, THandler handler) : FAddress(ipv4), FHandler(std::move(handler)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("HTTP stub cannot listen on " + ipv4);
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

THttpStub::~THttpStub() {
  // The idle loop wakes every 50 ms to see this flag; the listening socket is closed only after
  // the thread has ended.
  FStop = true;
  FThread.join();
  close(FListen);
}

std::string THttpStub::Url(const std::string& path) const {
  return "http://" + FAddress + ":" + std::to_string(FPort) + path;
}

std::string THttpStub::LastRequest() const {
  const std::lock_guard lock(FLock);
  return FLastRequest;
}

void THttpStub::Serve() {
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t wanted = 0;
    while (headerEnd == std::string::npos || request.size() < wanted) {
      pollfd r{fd, POLLIN, 0};
      // A client silent for 2 s, or one that closes early, ends the reading, and the handler gets
      // whatever has arrived, possibly nothing.
      if (poll(&r, 1, 2000) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        // The match is case-sensitive and must lie before the blank line; with no match npos fails
        // the test and the body counts as empty. Headers ending at 100 with a length of 20 give
        // wanted = 100 + 4 + 20 = 124.
        const size_t at = request.find("Content-Length: ");
        wanted = headerEnd + 4 + (at < headerEnd ? std::stoul(request.substr(at + 16)) : 0);
      }
    }
    {
      // The lock is released before the handler runs, so a handler may call LastRequest() itself.
      const std::lock_guard lock(FLock);
      FLastRequest = request;
    }
    ++FRequests;
    const TResponse response = FHandler(request);
    const std::string head = "HTTP/1.1 " + std::to_string(response.Status) + " X\r\nContent-Length: " +
                             std::to_string(response.Body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string all = head + response.Body;
    // send may take only part of the data, so the loop continues from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would end the test process.
    for (size_t sent = 0; sent < all.size();) {
      const ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }
}
