/*
 * Serves a small HTTPS speed test on a given address, with certificates made by the openssl tool.
 * One thread accepts connections and gives each its own serving thread, which answers requests in
 * turn and records the transfer sizes. A shared lock guards the set of open clients and both size
 * lists. For shutdown, a stop flag is set and the sockets are shut down to wake blocked threads
 * before they are joined.
 */
#include "TestSpeedService.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestProcess.h"

namespace {

void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  TChildProcess child(argv, {}, "/dev/null");
  const auto rc = child.Wait(std::chrono::seconds(30));
  if (rc != 0) throw std::runtime_error("openssl " + args.front() + " failed");
}

SSL_CTX* Context(const SSL_CTX* ctx) { return const_cast<SSL_CTX*>(ctx); }

}  // namespace

TTestCertificates::TTestCertificates(const std::filesystem::path& folder)
    : CAFile(folder / "ca.pem"), CertFile(folder / "server.pem"), KeyFile(folder / "server.key") {
  const std::string caKey = folder / "ca.key", csr = folder / "server.csr", ext = folder / "san.ext";
  // The three commands depend on each other's files: first the CA's key and certificate, then the
  // server's key and signing request, then the certificate signed by that CA.
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=Test CA", "-keyout", caKey, "-out", CAFile});
  Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=speed",
           "-keyout", KeyFile, "-out", csr});
  // Clients connecting by IP address check it against the subject alternative names, so both
  // addresses the tests may use are listed.
  FILE* f = std::fopen(ext.c_str(), "w");
  std::fputs("subjectAltName=IP:127.0.0.1,IP:10.199.0.2\n", f);
  std::fclose(f);
  Openssl({"x509", "-req", "-in", csr, "-CA", CAFile, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
           "-extfile", ext, "-out", CertFile});
}

TTestSpeedService::TTestSpeedService(const TTestCertificates& certs, TBehaviour behaviour, const std::string& address)
    : FBehaviour(std::move(behaviour)), FAddress(address) {
  // A client that drops its connection must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  FContext = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certs.CertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certs.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("Cannot load the test certificate");
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Set before listen so that accepted sockets inherit it and the window is settled with it during
  // the handshake.
  if (FBehaviour.PaceBytesPerSecond > 0) {
    // A small window, so a paced upload is not absorbed by socket buffers.
    const int window = 64 * 1024;
    setsockopt(FListen, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (bind(FListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(FListen, 16) != 0)
    throw std::runtime_error("Cannot listen on " + address);
  // sin_port was left at zero, so bind took a free port; this call finds out which one.
  socklen_t len = sizeof sa;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&sa), &len);
  FPort = ntohs(sa.sin_port);
  // Started last, because the thread at once uses the listening socket and the context set up
  // above.
  FAcceptThread = std::thread([this] { Accept(); });
}

TTestSpeedService::~TTestSpeedService() {
  // The order matters: the flag comes first so that woken threads stop, and the accept thread is
  // joined before the clients are walked so that no client or thread is added behind the loop.
  FStop = true;
  // Shutting down wakes the blocked accept4. The descriptor itself is closed only after all
  // threads are joined, so its number cannot be reused under them.
  shutdown(FListen, SHUT_RDWR);
  FAcceptThread.join();
  {
    std::lock_guard lock(FLock);
    for (const int fd : FClients) shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding the lock, which each serving thread still needs for its own cleanup.
  for (auto& thread : FThreads) thread.join();
  close(FListen);
  SSL_CTX_free(static_cast<SSL_CTX*>(FContext));
}

std::string TTestSpeedService::BaseURL() const { return "https://" + FAddress + ":" + std::to_string(FPort); }

std::vector<int64_t> TTestSpeedService::Downloads() const {
  std::lock_guard lock(FLock);
  return FDownloads;
}

std::vector<int64_t> TTestSpeedService::Uploads() const {
  std::lock_guard lock(FLock);
  return FUploads;
}

void TTestSpeedService::Accept() {
  while (!FStop) {
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call is retried; other errors end the loop.
      if (FStop || errno != EINTR) break;
      continue;
    }
    ++FConnections;
    std::lock_guard lock(FLock);
    // Inserted before the thread exists, so Serve's final erase cannot come first.
    FClients.insert(fd);
    FThreads.emplace_back([this, fd] { Serve(fd); });
  }
}

void TTestSpeedService::Serve(int fd) {
  const int on = 1;
  // Sends small replies at once instead of letting the kernel hold them back to merge them.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL* ssl = SSL_new(Context(static_cast<SSL_CTX*>(FContext)));
  SSL_set_fd(ssl, fd);
  static const std::vector<char> zeros(256 * 1024, 0);
  std::vector<char> buffer(256 * 1024);
  // SSL_write takes an int length and may write less than asked, so the loop caps each call and
  // advances by what was written. False means the connection is unusable.
  const auto writeAll = [ssl](const char* data, size_t size) {
    while (size > 0) {
      const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  // Keeps a body's bytes at or below the pace.
  const auto pace = [this](std::chrono::steady_clock::time_point start, int64_t done) {
    if (FBehaviour.PaceBytesPerSecond <= 0) return;
    std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / FBehaviour.PaceBytesPerSecond));
  };
  if (SSL_accept(ssl) == 1) {
    // Keeps bytes read beyond the current request, so a following request on the same connection
    // is not lost.
    std::string data;
    while (!FStop) {
      size_t headerEnd;
      while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) goto done;
        data.append(buffer.data(), static_cast<size_t>(n));
      }
      const std::string head = data.substr(0, headerEnd);
      data.erase(0, headerEnd + 4);
      // For "GET /__down?bytes=1000 HTTP/1.1" the target is "/__down?bytes=1000" and the path
      // "/__down".
      const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string path = target.substr(0, target.find('?'));
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      int64_t length = 0;
      // Searched in the lower-case copy because header names ignore case; 15 is the length of
      // "content-length:". Without the header the body counts as empty.
      if (const size_t at = lower.find("content-length:"); at != std::string::npos)
        length = std::strtoll(lower.c_str() + at + 15, nullptr, 10);
      // A stalled path gets no reply: input is swallowed until the client leaves or the destructor
      // shuts the socket down.
      if (FBehaviour.StallPaths.contains(path)) {
        while (!FStop && SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size())) > 0) {
        }
        break;
      }
      // Read and drop the body.
      int64_t body = std::min<int64_t>(length, static_cast<int64_t>(data.size()));
      data.erase(0, static_cast<size_t>(body));
      const auto readStart = std::chrono::steady_clock::now();
      while (body < length) {
        // Never asks for more than the rest of this body, so it cannot swallow the start of the
        // next request.
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(std::min<int64_t>(length - body, 1 << 16)));
        if (n <= 0) goto done;
        body += n;
        pace(readStart, body);
      }
      int status = 200;
      std::string reply;
      int64_t zeroBytes = 0;
      if (path == "/meta") {
        reply = FBehaviour.Meta;
      } else if (path == "/locations") {
        reply = FBehaviour.Locations;
      } else if (path == "/__down") {
        const size_t at = target.find("bytes=");
        // The requested size is recorded before sending, so a download the client cuts short still
        // counts in full.
        zeroBytes = at == std::string::npos ? 0 : std::strtoll(target.c_str() + at + 6, nullptr, 10);
        std::lock_guard lock(FLock);
        FDownloads.push_back(zeroBytes);
      } else if (path == "/__up") {
        status = FBehaviour.UploadStatus;
        // Reached only after the whole body arrived; an upload broken off midway is not recorded.
        std::lock_guard lock(FLock);
        FUploads.push_back(length);
      } else {
        status = 404;
      }
      const std::string header = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                                 std::to_string(zeroBytes + static_cast<int64_t>(reply.size())) + "\r\n\r\n";
      if (!writeAll(header.data(), header.size()) || !writeAll(reply.data(), reply.size())) break;
      const auto sendStart = std::chrono::steady_clock::now();
      // Pacing sleeps after each chunk, so smaller chunks keep the flow even.
      const size_t step = FBehaviour.PaceBytesPerSecond > 0 ? 65536 : zeros.size();
      for (int64_t sent = 0; sent < zeroBytes;) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(zeroBytes - sent, static_cast<int64_t>(step)));
        if (!writeAll(zeros.data(), chunk)) goto done;
        sent += static_cast<int64_t>(chunk);
        pace(sendStart, sent);
      }
    }
  }
// Failed handshakes, broken connections and finished loops all end here.
done:
  SSL_free(ssl);
  // SSL_free leaves a descriptor given by SSL_set_fd open, so it is closed here. Erasing and
  // closing under one lock keeps the destructor from shutting down a number that has been reused.
  std::lock_guard lock(FLock);
  FClients.erase(fd);
  close(fd);
}
