#pragma once
// Publishes every event to an MQTT broker under <prefix>/<event> with QoS 1, from the
// program's own message loop: the loop watches the client's socket and a timer, and no
// thread of the client library touches the dialogs. Each event first goes to the spool and
// leaves it only when the broker has acknowledged it, so a broker that is away, or a
// restart, loses nothing; after a reconnect the unacknowledged ones are sent again (a
// consumer drops the duplicates by seq). A retained <prefix>/status says "online", the
// last will "offline". Reconnects back off from 1 s, doubling to 60 s, timed by the loop's
// timer (ILoopTimer): while the broker is away nothing wakes the loop before the next
// attempt. A broker's name is
// looked up on a thread of its own: the system resolver can take many seconds while DNS is
// away, and the loop must go on reading tags meanwhile.
//
// The client library's callbacks only note what happened; the work (acknowledging, sending
// more, reconnecting) is done from the loop once the library call has returned, since the
// library must not be entered again from inside its callbacks. At most kMaxInFlight events
// are unacknowledged at a time, so each turn of the loop does a bounded amount of work.
//
// Besides the events it keeps retained messages on the broker (sent at every connect, since
// the broker may have lost them), subscribes to topic filters at every connect, and hands
// what comes on them to the program from the loop, after the library call that read them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "events/EventStream.h"
#include "events/LoopTimer.h"
#include "events/MqttUrl.h"
#include "events/Spool.h"
#include "platform/UniqueFd.h"

struct mosquitto;
struct mosquitto_message;

namespace events {

class MqttPublisher final : public IEventOutput {
 public:
  static constexpr std::chrono::milliseconds kFirstBackoff{1000};
  static constexpr std::chrono::milliseconds kMaxBackoff{60000};
  // How often the loop looks after a connection (keep-alive, pending writes, its timeout).
  static constexpr std::chrono::milliseconds kTick{100};
  // A connection that has no CONNACK by then is given up: the broker is not reachable.
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr size_t kMaxInFlight = 100;

  // report: one line for standard error (a refused login, a broker not reachable and back,
  // a spool that cannot be used or written);
  // warn: an event of the stream's own (a refused login, events dropped for the bound);
  // timer: the loop's time, a timerfd watched through loop unless given.
  MqttPublisher(MqttUrl url, std::filesystem::path spoolPath, FdWatch loop,
                std::function<void(const std::string&)> report,
                std::function<void(const std::string& event, const Fields&)> warn,
                std::unique_ptr<ILoopTimer> timer = nullptr);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Opens the spool and begins connecting. False with the reason in error when the client
  // cannot be made.
  bool Start(std::string& error);
  void Write(const Event& event) override;
  // Sends what is still unacknowledged and waits for the broker at most timeout (the time
  // the caller waits, on the steady clock), then says "offline" and disconnects; what is
  // not acknowledged stays in the spool.
  void Stop(std::chrono::milliseconds timeout);

  // A retained message of the program's state (a discovery configuration, the reader's
  // state): sent now when connected, and again at every connect; a later call for the same
  // topic replaces it. An empty payload removes the broker's retained message.
  void SetRetained(const std::string& topic, const std::string& payload);

  struct Message {
    int mid = 0;  // the packet id the broker gave it; 0 with QoS 0
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;    // kept by the broker from before, not published now
    uint64_t connection = 0;  // counts the connections: packet ids start afresh with each
  };
  // Subscribes (QoS 1) to filter at every connect; onMessage is called from the loop, never
  // from inside the client library, for each message that comes (one handler for all the
  // filters: the last one given). Before Start.
  void Subscribe(std::string filter, std::function<void(const Message&)> onMessage);
  // Sends a message now, QoS 1, neither retained nor spooled: an answer that is worth
  // nothing later. False when not connected or the library does not take it.
  bool PublishNow(const std::string& topic, const std::string& payload);

  bool Connected() const { return connected_; }
  // Events in the spool that the broker has not taken yet.
  uint64_t Spooled() const { return spool_.Waiting(); }

  // Looks a host name up: true with a numeric address, else false with the reason. It runs
  // on a thread of its own. The system's resolver unless another is set before Start.
  using Resolver = std::function<bool(const std::string& host, std::string& address, std::string& error)>;
  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }
  static bool SystemResolver(const std::string& host, std::string& address, std::string& error);

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

  void Tick();
  // Sets the timer for the next look at the connection: kTick on while connecting,
  // connected or looking the name up, else the next attempt.
  void Schedule();
  void TryConnect();
  void ConnectTo(const std::string& host);
  void StartLookup();
  void OnLookupDone();
  void Lost(const std::string& why);
  // lostWhy: the reason to give when the connection turns out to be gone.
  void Settle(const std::string& lostWhy = {});
  void OnConnected();
  void OnRefused(int rc);
  void SendPending();
  void Flush();
  void WatchSocket();
  void Unreachable(const std::string& why);
  // The reason of a library call's failure, errno read right after it.
  static std::string Reason(int rc, int error);
  MqttUrl url_;
  Spool spool_;
  FdWatch loop_;
  std::function<void(const std::string&)> report_;
  std::function<void(const std::string&, const Fields&)> warn_;
  mosquitto* client_ = nullptr;
  std::unique_ptr<ILoopTimer> timer_;
  int socket_ = -1;
  bool connecting_ = false;
  bool connected_ = false;
  bool stopping_ = false;
  bool refusedSaid_ = false;
  bool unreachableSaid_ = false;
  bool outageSaid_ = false;  // something above was said: the return is said too
  bool warning_ = false;
  bool writable_ = false;  // the socket is watched for room to write
  std::chrono::steady_clock::time_point connectStarted_{};
  // What the library's callbacks noted, for the loop to act on.
  struct Noted {
    int connack = -1;  // the CONNACK's result; -1: none came
    std::vector<int> acked;
    bool disconnected = false;
    std::vector<Message> messages;
  } noted_;
  std::map<std::string, std::string> retained_;  // topic -> payload
  uint64_t connections_ = 0;
  std::vector<std::string> filters_;
  std::function<void(const Message&)> onMessage_;
  std::chrono::milliseconds backoff_{kFirstBackoff};
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::map<int, uint64_t> inFlight_;  // message id -> spool entry
  Resolver resolver_ = &MqttPublisher::SystemResolver;
  struct Lookup;
  std::shared_ptr<Lookup> lookup_;  // the lookup under way, shared with its thread
  bool notFoundSaid_ = false;
};

}  // namespace events
