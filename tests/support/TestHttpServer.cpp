/*
 * Answers HTTP requests for tests from one background thread: it accepts a connection, reads a
 * full request, passes it to the handler, sends the returned bytes and closes. Handler calls
 * therefore never overlap, but they run on the server's thread, so state shared with the test
 * needs a lock. Waits for input go through WaitReadable, which lets the destructor stop the thread
 * while a client is silent.
 */
#include "TestHttpServer.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Polls in steps of 50 ms so that a stop request is noticed soon even without traffic. A hang-up
// also counts as readable; the recv that follows then reports it.
bool WaitReadable(int fd, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd pfd{fd, POLLIN, 0};
    const int rc = poll(&pfd, 1, 50);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

bool ReadRequest(int fd, const std::stop_token& stop, TTestHttpRequest& request) {
  std::string data;
  size_t headerEnd = std::string::npos;
  char buffer[16384];
  while (headerEnd == std::string::npos) {
    if (!WaitReadable(fd, stop)) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    // Searches all the data so far, so a blank line split between two reads is still found.
    headerEnd = data.find("\r\n\r\n");
  }
  const std::string head = data.substr(0, headerEnd);
  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  // For "GET /v?ver=1 HTTP/1.1" the blanks are at 3 and 12, so the target is the 8 characters from
  // position 4.
  const size_t sp2 = requestLine.find(' ', sp1 + 1);
  request.Method = requestLine.substr(0, sp1);
  request.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  request.Headers = lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2);
  size_t length = 0;
  // Header names ignore case, so the search runs on a lowered copy while Headers keeps the text as
  // sent.
  std::string lower = request.Headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const size_t at = lower.find("content-length:"); at != std::string::npos)
    length = std::stoul(lower.substr(at + 15));
  // The last read may already have brought part of the body. Without a Content-Length nothing more
  // is awaited.
  request.Body = data.substr(headerEnd + 4);
  while (request.Body.size() < length) {
    if (!WaitReadable(fd, stop)) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.Body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

TTestHttpServer::TTestHttpServer(THandler handler) : FHandler(std::move(handler)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so bind picks a free one and getsockname reads it back.
  socklen_t len = sizeof addr;
  if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListen, 16) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(FListen);
    throw std::runtime_error("test HTTP server: " + std::string(strerror(errno)));
  }
  FPort = ntohs(addr.sin_port);
  // Started last, because Serve uses the socket at once.
  FThread = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

// The socket is closed only after the join, as the thread polls it until then. A running handler
// is not interrupted, so the join lasts until it returns.
TTestHttpServer::~TTestHttpServer() {
  FThread.request_stop();
  if (FThread.joinable()) FThread.join();
  close(FListen);
}

std::string TTestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

// Extra headers are inserted as they are, so each must end with its own line break.
std::string TTestHttpServer::Reply(int status, const std::string& body, const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void TTestHttpServer::Serve(std::stop_token stop) {
  while (WaitReadable(FListen, stop)) {
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    TTestHttpRequest request;
    if (ReadRequest(fd, stop, request)) {
      // Counted before the handler runs, so a test can see a request whose reply is being held
      // back.
      ++FRequests;
      const std::string reply = FHandler(request);
      // send may take only part of the reply, so the rest is sent in further rounds. MSG_NOSIGNAL
      // turns a vanished client into an error return instead of a signal that would end the
      // process.
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    close(fd);
  }
}
