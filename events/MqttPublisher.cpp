/*
 * Sends events to an MQTT broker from a single-threaded message loop, driving the mosquitto client
 * in non-blocking mode. Each event is appended to the spool first; SendPending moves unsent
 * entries into inFlight_ up to kMaxInFlight, and each PUBACK acknowledges its entry, so events
 * wait out an outage and go again after a reconnect. The library's callbacks only record into
 * noted_, and Settle acts on that after each library call. Tick, driven by the single timer, runs
 * keep-alive, the connect timeout and back-off reconnects, while a detached thread resolves host
 * names and wakes the loop through an eventfd. Retained topics and subscription filters are kept
 * here and replayed at each connect.
 */
#include "events/MqttPublisher.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>
#include <thread>

namespace events {

namespace {

// Every publish and subscription uses QoS 1, so an event leaves the spool only when its PUBACK,
// noted by OnPublish, comes back.
constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;

void InitLibrary() {
  static std::once_flag once;
  // The library is set up once per process, however many publishers start.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Whether topic can be published to: no wildcard, UTF-8 as the broker takes it, at most
// 65,535 bytes. False with the reason.
bool PublishableTopic(const std::string& topic, std::string& why) {
  if (topic.size() > UINT16_MAX) {
    why = "a topic over 65,535 bytes";
  } else if (mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS) {
    why = "a topic that is not UTF-8";
  } else if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS) {
    why = "a topic with + or #";
  } else {
    return true;
  }
  return false;
}

// A literal IPv4 or IPv6 address skips the lookup thread; in6_addr is the larger buffer, so either
// parse fits.
bool IsNumericAddress(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

}  // namespace

// Shared through shared_ptr by the loop and the lookup thread, so the thread can finish writing
// after the publisher has let go of it; the mutex guards found, address and error.
struct MqttPublisher::Lookup {
  platform::UniqueFd done;  // an eventfd the thread signals when it has an answer
  std::mutex mutex;
  bool found = false;
  std::string address;
  std::string error;
};

// Only the first getaddrinfo result, IPv4 or IPv6, is used, turned back into text; AI_ADDRCONFIG
// leaves out families the host has no address of.
bool MqttPublisher::SystemResolver(const std::string& host, std::string& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    error = ::gai_strerror(rc);
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = found->ai_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  const bool ok = ::inet_ntop(found->ai_family, raw, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  if (!ok) {
    error = "no usable address";
    return false;
  }
  address = text;
  return true;
}

MqttPublisher::MqttPublisher(MqttUrl url, std::filesystem::path spoolPath, FdWatch loop,
                             std::function<void(const std::string&)> report,
                             std::function<void(const std::string&, const Fields&)> warn,
                             std::unique_ptr<ILoopTimer> timer)
    : url_(std::move(url)),
      spool_(std::move(spoolPath), Spool::kMaxBytes, report),
      loop_(std::move(loop)),
      report_(std::move(report)),
      warn_(std::move(warn)),
      timer_(std::move(timer)) {}

MqttPublisher::~MqttPublisher() {
  // A lookup still under way ends on its own and finds nobody to tell.
  if (lookup_) loop_.unwatch(lookup_->done.Get());
  // The timer unwatches its descriptor when destroyed, so no Tick can run against the client
  // destroyed below.
  timer_.reset();
  if (socket_ >= 0) loop_.unwatch(socket_);
  if (writable_) loop_.unwatchWritable(socket_);
  if (client_) mosquitto_destroy(client_);
}

bool MqttPublisher::Start(std::string& error) {
  InitLibrary();
  std::string spoolError;
  if (!spool_.Open(spoolError)) report_("MQTT spool not usable, events are kept in memory only: " + spoolError);
  // A clean session with this publisher as the callbacks' user data; a null client id has the
  // library choose one.
  client_ = mosquitto_new(nullptr, true, this);
  if (!client_) {
    error = "cannot make an MQTT client";
    return false;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!url_.user.empty())
    mosquitto_username_pw_set(client_, url_.user.c_str(), url_.password.empty() ? nullptr : url_.password.c_str());
  const std::string status = url_.prefix + "/status";
  // If the connection drops without a clean disconnect, the broker retains "offline" on status;
  // OnConnected retains "online" over it.
  mosquitto_will_set(client_, status.c_str(), 7, "offline", kQos, true);
  if (url_.tls &&
      mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
    error = "TLS cannot be set up";
    return false;
  }
  mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MqttPublisher::OnPublish);
  mosquitto_message_callback_set(client_, &MqttPublisher::OnMessage);

  // A timer the caller gave (a test's own clock) is kept; otherwise the monotonic timerfd.
  if (!timer_) timer_ = TimerFdTimer::Open(loop_);
  if (!timer_) {
    error = "no timer for the MQTT client";
    return false;
  }
  TryConnect();
  Schedule();
  return true;
}

// For MOSQ_ERR_ERRNO callers pass errno read right after the failing call; the trailing period is
// cut so the text fits inside longer messages.
std::string MqttPublisher::Reason(int rc, int error) {
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

void MqttPublisher::Write(const Event& event) {
  // Spooled whether or not connected; a nonzero dropped count raises one spool_dropped event.
  const size_t dropped = spool_.Append(event.name, JsonLine(event));
  if (dropped && !warning_) {
    // The warning is an event itself and goes the same way; it cannot drop another warning.
    warning_ = true;
    warn_("spool_dropped", {{"dropped", static_cast<long long>(dropped)}});
    warning_ = false;
  }
  if (connected_) {
    SendPending();
    Settle();
  }
}

void MqttPublisher::SendPending() {
  // Stops at kMaxInFlight unacknowledged publishes, when stopping, or when nothing is unsent; a
  // rejected entry takes no slot and the loop moves on.
  while (connected_ && !stopping_ && inFlight_.size() < kMaxInFlight) {
    Spool::Entry* e = spool_.NextUnsent();
    if (!e) break;
    // An event name that is no topic level (a spool edited or damaged) can never go out;
    // it must not hold back the ones after it.
    const std::string topic = url_.prefix + "/" + e->event;
    std::string why;
    if (e->event.empty() || e->event.find('/') != std::string::npos) {
      spool_.Reject(e->id, "an event name that is no topic level");
      continue;
    }
    if (!PublishableTopic(topic, why)) {
      spool_.Reject(e->id, why);
      continue;
    }
    int mid = 0;
    const int rc =
        mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(e->line.size()), e->line.data(), kQos, false);
    // Results no retry can change reject the entry for good.
    if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_INVAL) {
      spool_.Reject(e->id, Reason(rc, 0));
      continue;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      // Not now (the connection is going): sent again after the reconnect.
      spool_.Unsend();
      break;
    }
    // The packet id leads the PUBACK noted by OnPublish back to its spool entry in Settle.
    inFlight_[mid] = e->id;
  }
  Flush();
}

// Writes what the library has queued, as far as the socket takes it; the rest when the
// loop sees room.
void MqttPublisher::Flush() {
  if (!client_ || socket_ < 0) return;
  // One packet per call; a write error tears the connection down through Lost.
  if (mosquitto_want_write(client_)) {
    const int rc = mosquitto_loop_write(client_, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      const int error = errno;
      Lost(Reason(rc, error));
      return;
    }
  }
  const bool wants = socket_ >= 0 && mosquitto_want_write(client_);
  // The writable watch exists only while the library has bytes queued, so the loop does not wake
  // for a socket that is nearly always writable.
  if (wants == writable_) return;
  writable_ = wants;
  if (wants) {
    loop_.watchWritable(socket_, [this] {
      Flush();
      Settle();
    });
  } else {
    loop_.unwatchWritable(socket_);
  }
}

void MqttPublisher::WatchSocket() {
  // The library makes a new socket at each connect, so the read watch moves to it.
  const int fd = mosquitto_socket(client_);
  if (fd == socket_) return;
  if (socket_ >= 0) loop_.unwatch(socket_);
  socket_ = fd;
  if (socket_ < 0) return;
  loop_.watch(socket_, [this] {
    const int rc = mosquitto_loop_read(client_, 1);
    const std::string why = rc == MOSQ_ERR_SUCCESS ? "" : Reason(rc, errno);
    // Settle runs before Lost so that acks and a CONNACK read in the same call are acted on before
    // Lost clears inFlight_.
    Settle(why);
    if (rc != MOSQ_ERR_SUCCESS && (connected_ || connecting_)) Lost(why);
  });
}

// Acts on what the callbacks noted during the library calls just made, in the order it came.
void MqttPublisher::Settle(const std::string& lostWhy) {
  // Acting on one batch (OnConnected, SendPending, a message handler) can call the library and
  // note more, so noted_ is taken out first and the new notes make another round; a negative
  // connack means none arrived.
  while (noted_.connack >= 0 || !noted_.acked.empty() || noted_.disconnected || !noted_.messages.empty()) {
    Noted noted = std::move(noted_);
    noted_ = {};
    // Acks are applied before a disconnect in the same batch, so entries confirmed just before a
    // drop are not sent again.
    for (const int mid : noted.acked) {
      const auto it = inFlight_.find(mid);
      if (it == inFlight_.end()) continue;
      spool_.Acknowledge(it->second);
      inFlight_.erase(it);
    }
    if (noted.connack == 0) {
      OnConnected();
    } else if (noted.connack > 0) {
      OnRefused(noted.connack);
    }
    // A disconnect after Lost has already run is not handled twice; acks otherwise free slots for
    // more sends.
    if (noted.disconnected && (connected_ || connecting_)) {
      Lost(lostWhy.empty() ? "the connection was closed" : lostWhy);
    } else if (!noted.acked.empty()) {
      SendPending();
    }
    // Last: what the program does with a message may send events, which come back here.
    if (connected_ && !stopping_ && onMessage_)
      for (const Message& message : noted.messages) onMessage_(message);
  }
}

void MqttPublisher::OnConnected() {
  connecting_ = false;
  connected_ = true;
  // connections_ tags each received message, so MqttCommands can tell the packet ids of one
  // connection from another's.
  ++connections_;
  refusedSaid_ = false;
  unreachableSaid_ = false;
  notFoundSaid_ = false;
  // Once-only reports and the back-off start afresh; the recovery is reported only if an outage
  // was.
  backoff_ = kFirstBackoff;
  if (outageSaid_) {
    outageSaid_ = false;
    report_("MQTT connected");
  }
  const std::string status = url_.prefix + "/status";
  mosquitto_publish(client_, nullptr, status.c_str(), 6, "online", kQos, true);
  // The clean session keeps nothing, so every retained topic and subscription is sent again.
  for (const auto& [topic, payload] : retained_)
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, true);
  for (const std::string& filter : filters_) mosquitto_subscribe(client_, nullptr, filter.c_str(), kQos);
  SendPending();
}

void MqttPublisher::SetRetained(const std::string& topic, const std::string& payload) {
  const auto it = retained_.find(topic);
  // Kept while offline too, for OnConnected to publish at the next connect; an unchanged payload
  // is not published again.
  if (it != retained_.end() && it->second == payload) return;
  retained_[topic] = payload;
  if (!connected_ || stopping_) return;
  mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, true);
  Flush();
}

void MqttPublisher::Subscribe(std::string filter, std::function<void(const Message&)> onMessage) {
  // Filters add up, but only the last handler is kept, for messages on all of them; the
  // subscription itself is made at the next connect.
  filters_.push_back(std::move(filter));
  onMessage_ = std::move(onMessage);
}

bool MqttPublisher::PublishNow(const std::string& topic, const std::string& payload) {
  // Neither spooled nor tracked: false while not connected, and true only means the library queued
  // it.
  if (!connected_ || stopping_) return false;
  const int rc =
      mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, false);
  Flush();
  return rc == MOSQ_ERR_SUCCESS;
}

void MqttPublisher::OnRefused(int rc) {
  const std::string why = mosquitto_connack_string(rc);
  // Said once, as a log line and a mqtt_refused event, until the next accepted connect.
  if (!refusedSaid_) {
    refusedSaid_ = true;
    outageSaid_ = true;
    report_("MQTT broker " + url_.host + ":" + std::to_string(url_.port) + " refused the connection: " + why +
            "; reads are kept in the spool");
    warn_("mqtt_refused", {{"reason", why}});
  }
  connecting_ = false;  // refused is no outage of reaching it
  Lost(why);
}

void MqttPublisher::Unreachable(const std::string& why) {
  // Once until the next connect; outageSaid_ makes OnConnected report the recovery.
  if (unreachableSaid_) return;
  unreachableSaid_ = true;
  outageSaid_ = true;
  report_("MQTT broker not reachable: " + url_.host + ":" + std::to_string(url_.port) + " (" + why + ")");
}

void MqttPublisher::TryConnect() {
  // The next attempt time is fixed before trying and the back-off doubles up to kMaxBackoff: with
  // a first back-off b, failures retry b, 2b, 4b apart.
  nextAttempt_ = timer_->Now() + backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  if (IsNumericAddress(url_.host)) {
    ConnectTo(url_.host);
  } else {
    StartLookup();
  }
}

void MqttPublisher::ConnectTo(const std::string& host) {
  // Only starts the connection: success is the CONNACK noted later, and connectStarted_ begins the
  // kConnectTimeout that Tick enforces.
  const int rc = mosquitto_connect_async(client_, host.c_str(), url_.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    Unreachable(Reason(rc, errno));
    return;
  }
  connecting_ = true;
  connectStarted_ = timer_->Now();
  WatchSocket();
  Flush();
  Settle();
}
void MqttPublisher::StartLookup() {
  auto lookup = std::make_shared<Lookup>();
  lookup->done.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!lookup->done) return;  // tried again after the back-off
  lookup_ = lookup;
  loop_.watch(lookup->done.Get(), [this] { OnLookupDone(); });
  // The thread holds the Lookup and copies of the resolver and host, never this, so it may outlive
  // the publisher; while lookup_ is set, Schedule ticks every kTick.
  std::thread([lookup, resolver = resolver_, host = url_.host] {
    std::string address;
    std::string error;
    const bool found = resolver(host, address, error);
    {
      std::lock_guard lock(lookup->mutex);
      lookup->found = found;
      lookup->address = std::move(address);
      lookup->error = std::move(error);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(lookup->done.Get(), &one, sizeof one);
  }).detach();
}

void MqttPublisher::OnLookupDone() {
  // Taking lookup_ out first makes a second wake-up do nothing; after a failure the next try waits
  // for the time TryConnect set.
  const std::shared_ptr<Lookup> lookup = std::move(lookup_);
  if (!lookup) return;
  loop_.unwatch(lookup->done.Get());
  std::lock_guard lock(lookup->mutex);
  if (!lookup->found) {
    if (!notFoundSaid_) {
      notFoundSaid_ = true;
      report_("MQTT broker " + url_.host + " not found: " + lookup->error + "; reads are kept in the spool");
    }
    Schedule();
    return;
  }
  notFoundSaid_ = false;
  // With TLS the certificate is checked against the name, so the library is given the name
  // (its own lookup follows one that has just succeeded); otherwise the address found.
  ConnectTo(url_.tls ? url_.host : lookup->address);
  Schedule();
}

void MqttPublisher::Lost(const std::string& why) {
  // Failing before its CONNACK, the broker was not reached.
  if (connecting_) Unreachable(why);
  connected_ = false;
  connecting_ = false;
  // In-flight publishes go back to the spool as unsent, to be sent after the reconnect Tick makes
  // at nextAttempt_.
  inFlight_.clear();
  spool_.Unsend();
  if (writable_) loop_.unwatchWritable(socket_);
  writable_ = false;
  if (socket_ >= 0) {
    loop_.unwatch(socket_);
    socket_ = -1;
  }
  mosquitto_disconnect(client_);
  // Notes of the dead connection, including any mosquitto_disconnect just made, are dropped so
  // Settle does not act on them.
  noted_ = {};
}

void MqttPublisher::Schedule() {
  if (!timer_) return;
  if (stopping_) {
    timer_->Cancel();
    return;
  }
  // Busy, Tick runs every kTick; idle, only at the next attempt time. Each At replaces the
  // callback before, so at most one Tick waits.
  const bool busy = connecting_ || connected_ || lookup_;
  timer_->At(busy ? timer_->Now() + kTick : nextAttempt_, [this] { Tick(); });
}

void MqttPublisher::Tick() {
  if (connecting_ && timer_->Now() - connectStarted_ >= kConnectTimeout) {
    Lost("no answer within " + std::to_string(kConnectTimeout.count() / 1000) + " s");
  } else if (connecting_ || connected_) {
    const int rc = mosquitto_loop_misc(client_);
    // Saved at once, before Reason or any other call can change it.
    const int error = errno;
    // A socket gone without an error also counts as lost.
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) {
      const std::string why = rc != MOSQ_ERR_SUCCESS ? Reason(rc, error) : "the connection was closed";
      Settle(why);
      if (connected_ || connecting_) Lost(why);
    } else {
      Flush();
      Settle();
    }
  } else if (!lookup_ && timer_->Now() >= nextAttempt_) {
    TryConnect();
  }
  // Every branch reschedules, so the timer keeps running until Stop.
  Schedule();
}

// The callbacks run inside the library's calls: they only note what happened.
void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
  static_cast<MqttPublisher*>(self)->noted_.connack = rc;
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttPublisher*>(self)->noted_.disconnected = true;
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttPublisher*>(self)->noted_.acked.push_back(mid);
}

void MqttPublisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  const char* payload = static_cast<const char*>(message->payload);
  auto* publisher = static_cast<MqttPublisher*>(self);
  // Topic and payload are copied out of the library's message, with null ones as empty strings,
  // and tagged with the current connection count.
  publisher->noted_.messages.push_back(
      {message->mid, message->topic ? message->topic : "",
       payload ? std::string(payload, static_cast<size_t>(message->payloadlen)) : std::string(), message->qos,
       message->retain, publisher->connections_});
}

// Blocks for up to timeout, driving the library itself instead of the message loop, while acks are
// awaited; then, if still connected, retains "offline" itself, since a clean disconnect leaves the
// will unsent, and disconnects.
void MqttPublisher::Stop(std::chrono::milliseconds timeout) {
  if (!client_) return;
  // What is in flight gets its moment; nothing more is sent.
  stopping_ = true;
  // The library waits in its own poll here, so the wait is measured on the steady clock.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (connected_ && !inFlight_.empty() && std::chrono::steady_clock::now() < end) {
    // Each round waits at most 50 ms, so the deadline is passed by about one round at most.
    const int rc = mosquitto_loop(client_, 50, 1);
    Settle();
    if (rc != MOSQ_ERR_SUCCESS) break;
  }
  if (connected_) {
    const std::string status = url_.prefix + "/status";
    mosquitto_publish(client_, nullptr, status.c_str(), 7, "offline", kQos, true);
    mosquitto_loop(client_, 50, 1);
    mosquitto_disconnect(client_);
    mosquitto_loop(client_, 50, 1);
  }
  // connecting_ cleared so Lost reports nothing as unreachable; whatever is still unacknowledged
  // goes back to the spool as unsent.
  noted_ = {};
  connecting_ = false;
  Lost("stopped");
  if (timer_) timer_->Cancel();
}

}  // namespace events
