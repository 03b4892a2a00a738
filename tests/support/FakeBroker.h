#pragma once
// A broker on a loopback port that speaks just enough MQTT 3.1.1 for a publisher: CONNACK to
// CONNECT, PUBACK to each QoS 1 PUBLISH, SUBACK to SUBSCRIBE, PINGRESP to PINGREQ. It hangs
// up at the moment the test chooses, and delivers a PUBLISH as the test writes it (a repeat
// with the DUP flag and the same packet id), which a real broker does only by accident. It
// runs on a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_rig {

class FakeBroker {
 public:
  struct Behaviour {
    // Hang up this long after CONNACK; negative: never.
    std::chrono::milliseconds closeAfterConnack{-1};
    // Hang up after every n-th PUBACK of a connection; 0: never.
    int closeAfterPubacks = 0;
    // The first this many connections are closed at once, before any answer.
    int hangUpFirst = 0;
    // Keep what is published, for Published(); off, only the count is kept.
    bool keep = true;
  };

  // port 0: one the kernel picks.
  explicit FakeBroker(Behaviour behaviour, int port = 0) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeBroker() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    for (Client& c : clients_) ::close(c.fd);
    if (stop_ >= 0) ::close(stop_);
    ::close(listener_);
  }
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_; }
  long PublishCount() const { return publishCount_; }
  // The topic filters subscribed to, in order.
  std::vector<std::string> Subscribed() const {
    std::lock_guard lock(mutex_);
    return subscribed_;
  }
  // Sends a QoS 1 PUBLISH to every client, with the packet id and DUP flag given.
  void Deliver(const std::string& topic, const std::string& payload, uint16_t packetId, bool dup) {
    const std::string body = std::string{static_cast<char>(topic.size() >> 8), static_cast<char>(topic.size() & 0xff)} +
                             topic + std::string{static_cast<char>(packetId >> 8), static_cast<char>(packetId & 0xff)} +
                             payload;
    std::string packet(1, static_cast<char>(dup ? 0x3a : 0x32));
    for (size_t left = body.size();;) {
      const auto digit = static_cast<uint8_t>(left % 128);
      left /= 128;
      packet += static_cast<char>(left ? digit | 0x80 : digit);
      if (!left) break;
    }
    std::lock_guard lock(mutex_);
    outgoing_.push_back(packet + body);
  }
  // Every PUBLISH received, as "topic payload".
  std::vector<std::string> Published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd;
    std::string in;
    int pubacks = 0;
    Clock::time_point closeAt = Clock::time_point::max();
  };

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 10);
      if (fds[0].revents) return;
      if (fds[1].revents) Accept();
      {
        std::lock_guard lock(mutex_);
        for (const std::string& packet : outgoing_)
          for (Client& c : clients_) Send(c, packet);
        outgoing_.clear();
      }
      const auto now = Clock::now();
      for (size_t i = 0; i < clients_.size(); ++i) {
        const bool readable = i + 2 < fds.size() && fds[i + 2].revents;
        if ((readable && !Serve(clients_[i])) || now >= clients_[i].closeAt) clients_[i].closeAt = Clock::time_point{};
      }
      std::erase_if(clients_, [](const Client& c) {
        if (c.closeAt != Clock::time_point{}) return false;
        ::close(c.fd);
        return true;
      });
    }
  }

  void Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (connections_++ < behaviour_.hangUpFirst) {
      ::close(fd);
      return;
    }
    clients_.push_back({fd, {}});
  }

  // False when the connection is to end.
  bool Serve(Client& c) {
    char buf[65536];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<size_t>(n));
    for (;;) {
      // Fixed header: the type, then the remaining length in up to four 7-bit groups.
      size_t length = 0;
      size_t at = 1;
      bool whole = false;
      for (int shift = 0; !whole && at < c.in.size() && shift < 28; shift += 7) {
        const auto byte = static_cast<uint8_t>(c.in[at++]);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        whole = !(byte & 0x80);
      }
      if (!whole || c.in.size() < at + length) return true;
      const auto type = static_cast<uint8_t>(c.in[0]);
      const std::string body = c.in.substr(at, length);
      c.in.erase(0, at + length);
      if (type >> 4 == 1) {
        Send(c, std::string("\x20\x02\x00\x00", 4));
        if (behaviour_.closeAfterConnack.count() >= 0) c.closeAt = Clock::now() + behaviour_.closeAfterConnack;
      } else if (type >> 4 == 3 && body.size() >= 2) {
        const size_t topicLength = static_cast<uint8_t>(body[0]) * 256u + static_cast<uint8_t>(body[1]);
        const bool qos = (type >> 1) & 3;
        const size_t payload = 2 + topicLength + (qos ? 2 : 0);
        if (payload > body.size()) return false;
        ++publishCount_;
        if (behaviour_.keep) {
          std::lock_guard lock(mutex_);
          published_.push_back(body.substr(2, topicLength) + " " + body.substr(payload));
        }
        if (qos) {
          Send(c, std::string("\x40\x02", 2) + body.substr(2 + topicLength, 2));
          if (behaviour_.closeAfterPubacks > 0 && ++c.pubacks % behaviour_.closeAfterPubacks == 0) return false;
        }
      } else if (type >> 4 == 8 && body.size() >= 4) {
        // One filter per SUBSCRIBE, as the program sends them; granted QoS 1.
        const size_t filterLength = static_cast<uint8_t>(body[2]) * 256u + static_cast<uint8_t>(body[3]);
        {
          std::lock_guard lock(mutex_);
          subscribed_.push_back(body.substr(4, filterLength));
        }
        Send(c, std::string("\x90\x03", 2) + body.substr(0, 2) + std::string("\x01", 1));
      } else if (type >> 4 == 12) {
        Send(c, std::string("\xd0\x00", 2));
      } else if (type >> 4 == 14) {
        return false;
      }
    }
  }

  static void Send(Client& c, const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  Behaviour behaviour_;
  int listener_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<long> publishCount_{0};
  std::vector<Client> clients_;
  mutable std::mutex mutex_;
  std::vector<std::string> published_;
  std::vector<std::string> subscribed_;
  std::vector<std::string> outgoing_;
  std::thread thread_;
};

}  // namespace testing_rig
