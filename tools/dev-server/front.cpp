// The front's threads: cpp-httplib's listener hands each accepted socket to
// the ConnectionDispatcher (our TaskQueue, which runs the hand-over at once);
// its poller thread holds every connection between requests and while a head
// arrives, and dispatches complete heads to a fixed set of workers, which run
// cpp-httplib's process_request on them.
#include "front.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "log.hpp"

namespace zel::devserver {

// Front overrides process_and_close_socket and new_task_queue, internals of
// cpp-httplib 0.11 that later versions change.
static_assert(std::string_view(CPPHTTPLIB_VERSION).starts_with("0.11."),
              "the dev server's front is written against cpp-httplib 0.11");

namespace {

using Step = Connection::Step;

// How long a closing connection may still send what it had under way (the
// rest of a refused body) before it is closed outright. Closing while a
// client still sends makes the kernel reset the connection, and a reset can
// destroy the reply before the client has read it.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr size_t kLingerBytes = 1024 * 1024;

// The front's own replies: JSON errors as the routes give them.
std::string ownReply(int status, const FrontLimits& limits) {
  const char* reason = "Bad Request";
  std::string code = "bad_request", message = "请求格式有误";
  switch (status) {
    case 408:
      reason = "Request Timeout";
      code = "request_timeout";
      message = "请求头未能按时收齐";
      break;
    case 411:
      reason = "Length Required";
      code = "length_required";
      message = "请求体须带 Content-Length";
      break;
    case 413:
      reason = "Payload Too Large";
      code = "request_too_large";
      message = "请求体过大：最多 " + std::to_string(limits.head.maxBody) + " 字节";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      code = "headers_too_large";
      message = "请求头过大或字段过多";
      break;
  }
  std::string body = nlohmann::json{{"error", code}, {"message", message}}.dump();
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// What cpp-httplib reads a request from and writes its reply to: the head as
// forwarded, then exactly the body's bytes, then the end.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(Connection& conn, const RequestHead& head, const FrontLimits& limits)
      : conn_(conn),
        head_(head.forward),
        bodyLeft_(head.bodyLength),
        ioTime_(limits.ioTime),
        bodyDeadline_(Clock::now() + limits.bodyTime) {}

  bool is_readable() const override { return at_ < head_.size() || bodyLeft_ > 0; }
  bool is_writable() const override { return !broken_; }  // write() waits

  ssize_t read(char* ptr, size_t size) override {
    if (at_ < head_.size()) {
      size_t n = std::min(size, head_.size() - at_);
      std::memcpy(ptr, head_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    if (bodyLeft_ == 0) return 0;
    std::string& in = conn_.In();
    if (in.empty() &&
        !conn_.ReceiveMore(64 * 1024, std::min(bodyDeadline_, Clock::now() + ioTime_))) {
      broken_ = true;
      return -1;
    }
    size_t n = std::min({size, in.size(), static_cast<size_t>(bodyLeft_)});
    std::memcpy(ptr, in.data(), n);
    in.erase(0, n);
    bodyLeft_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (broken_ || !conn_.SendAll(std::string_view(ptr, size), ioTime_)) {
      broken_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.RemoteAddr();
    port = conn_.RemotePort();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.LocalAddr();
    port = conn_.LocalPort();
  }
  socket_t socket() const override { return conn_.Fd(); }

  uint64_t BodyLeft() const { return bodyLeft_; }
  // Whether a read or write failed or ran out of time.
  bool Broken() const { return broken_; }

 private:
  Connection& conn_;
  const std::string& head_;
  size_t at_ = 0;
  uint64_t bodyLeft_;
  std::chrono::milliseconds ioTime_;
  Clock::time_point bodyDeadline_;
  bool broken_ = false;
};

// The path of a request target, for the log: the query may hold a user code.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

// Holds the accepted connections on one poller thread until a request head
// is whole, then hands connection and head to a worker; takes a connection
// back from its worker for its next request.
class Front::ConnectionDispatcher final : public httplib::TaskQueue {
 public:
  // Starts the poller and the workers, unless the poller's wake-up pipe cannot
  // be made (StartError says why): without it the poller would never hear of
  // a new connection, nor of the stop.
  explicit ConnectionDispatcher(Front& front) : front_(front), limits_(front.limits_) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
      startError_ = std::string("cannot make the poller's wake-up pipe: ") + std::strerror(errno);
      return;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    poller_ = std::thread([this] { poller(); });
    for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker(); });
  }

  ~ConnectionDispatcher() override {
    shutdown();
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
  }

  // Empty when the dispatcher runs.
  const std::string& StartError() const { return startError_; }

  // cpp-httplib's listener hands over each accepted socket through this.
  void enqueue(std::function<void()> fn) override { fn(); }

  // Called by cpp-httplib once its listener has stopped.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
    jobsReady_.notify_all();
    if (poller_.joinable()) poller_.join();
    for (std::thread& w : workers_) w.join();
    jobs_.clear();
    handedBack_.clear();
    for (int fd : admitted_) close(fd);
    admitted_.clear();
    front_.dispatcher_ = nullptr;
  }

  void Admit(int fd) {
    {
      std::lock_guard lock(mu_);
      admitted_.push_back(fd);
    }
    wake();
  }

 private:
  enum class Phase { kHandshake, kIdle, kHead, kDraining };
  struct Slot {
    std::unique_ptr<Connection> conn;
    Phase phase = Phase::kIdle;
    Clock::time_point deadline{};
    Clock::time_point idleSince{};
    size_t served = 0;  // requests answered on the connection
    size_t budget = 0;  // kDraining: bytes it may still send
  };
  struct Job {
    Slot slot;
    RequestHead head;
  };

  void wake() {
    char c = 0;
    (void)!::write(wakeWrite_, &c, 1);
  }

  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void poller() {
    std::vector<pollfd> fds;
    for (;;) {
      std::vector<int> admitted;
      std::vector<Slot> back;
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        admitted.swap(admitted_);
        back.swap(handedBack_);
      }
      for (int fd : admitted) admit(fd);
      for (Slot& slot : back) {
        slots_.push_back(std::move(slot));
        advance(slots_.back());  // what the client sent ahead may hold the next head
      }
      std::erase_if(slots_, [](const Slot& s) { return !s.conn; });

      fds.assign(1, pollfd{wakeRead_, POLLIN, 0});
      Clock::time_point next = Clock::time_point::max();
      for (const Slot& s : slots_) {
        fds.push_back(pollfd{s.conn->Fd(), s.conn->Wants(), 0});
        next = std::min(next, s.deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max())
        timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() +
                   1));
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) {
        char buf[256];
        while (::read(wakeRead_, buf, sizeof buf) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents != 0 && slots_[i - 1].conn) advance(slots_[i - 1]);
      Clock::time_point now = Clock::now();
      for (Slot& s : slots_)
        if (s.conn && s.deadline <= now) expire(s);
    }
    slots_.clear();
  }

  void admit(int fd) {
    if (slots_.size() >= limits_.maxConnections) {
      // Room for the newcomer at the cost of the connection idle the longest.
      Slot* idlest = nullptr;
      for (Slot& s : slots_)
        if (s.conn && s.phase == Phase::kIdle && (!idlest || s.idleSince < idlest->idleSince))
          idlest = &s;
      if (idlest == nullptr) {
        close(fd);
        return;
      }
      idlest->conn.reset();
    }
    Slot slot;
    slot.conn = std::make_unique<Connection>(fd, front_.tls_ ? &*front_.tls_ : nullptr);
    Clock::time_point now = Clock::now();
    slot.idleSince = now;
    if (front_.tls_) {
      slot.phase = Phase::kHandshake;
      slot.deadline = now + limits_.headTime;
    } else {
      slot.deadline = now + limits_.idleTime;
    }
    slots_.push_back(std::move(slot));
  }

  void advance(Slot& s) {
    Connection& c = *s.conn;
    if (s.phase == Phase::kDraining) {
      if (c.Discard(s.budget) != Step::kAgain) s.conn.reset();
      return;
    }
    if (s.phase == Phase::kHandshake) {
      Step step = c.Handshake();
      if (step == Step::kAgain) return;
      if (step != Step::kDone) {
        s.conn.reset();
        return;
      }
      s.phase = Phase::kIdle;
      s.idleSince = Clock::now();
      s.deadline = s.idleSince + limits_.idleTime;
    }
    Step step = c.Receive(limits_.head.maxBytes + 1);
    if (s.phase == Phase::kIdle && !c.In().empty()) {
      s.phase = Phase::kHead;
      s.deadline = Clock::now() + limits_.headTime;
    }
    if (s.phase == Phase::kHead) {
      if (std::optional<RequestHead> head = ScanHead(c.In(), limits_.head)) {
        if (head->refusal != 0) return refuse(s, head->refusal, *head);
        std::lock_guard lock(mu_);
        jobs_.push_back(Job{std::move(s), std::move(*head)});
        jobsReady_.notify_one();
        return;
      }
    }
    if (step == Step::kClosed || step == Step::kFailed) s.conn.reset();
  }

  void expire(Slot& s) {
    if (s.phase == Phase::kHead) return refuse(s, 408, RequestHead{});
    s.conn.reset();
  }

  // Answers on the front's own, on the poller: the reply is small enough to
  // go at once, or it does not matter that it does not.
  void refuse(Slot& s, int status, const RequestHead& head) {
    std::string reply = ownReply(status, limits_);
    std::string_view rest = reply;
    (void)s.conn->Send(rest);
    LogRequest(s.conn->RemoteAddr(), head.method, pathOf(head.target), status);
    linger(s, kLingerBytes);
  }

  static void linger(Slot& s, size_t budget) {
    s.conn->EndSending();
    s.phase = Phase::kDraining;
    s.budget = budget;
    s.deadline = Clock::now() + kLingerTime;
  }

  void worker() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        jobsReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      answer(job);
      if (job.slot.conn) {
        std::lock_guard lock(mu_);
        handedBack_.push_back(std::move(job.slot));
      }
      wake();
    }
  }

  void answer(Job& job) {
    Slot& s = job.slot;
    const RequestHead& head = job.head;
    s.conn->In().erase(0, head.length);
    RequestStream stream(*s.conn, head, limits_);
    bool keep = head.bodyLength == 0 && s.served + 1 < limits_.requestsPerConnection && !stopping();
    bool closed = false;
    // cpp-httplib parses a Range field itself: it answers 416 to one it cannot
    // read and cuts every reply to it, errors too. The field is put back only
    // after that, for the routes.
    bool ok = front_.process_request(stream, !keep, closed, [&head](httplib::Request& req) {
      if (!head.range.empty()) req.set_header("Range", head.range);
    });
    ++s.served;
    if (stream.Broken()) {
      s.conn.reset();
    } else if (ok && keep && !closed) {
      s.phase = Phase::kIdle;
      s.idleSince = Clock::now();
      s.deadline = s.idleSince + limits_.idleTime;
    } else {
      linger(s, static_cast<size_t>(std::min<uint64_t>(stream.BodyLeft(), kLingerBytes)) + 4096);
    }
  }

  Front& front_;
  const FrontLimits& limits_;
  std::string startError_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::mutex mu_;
  std::condition_variable jobsReady_;
  bool stopping_ = false;         // under mu_
  std::vector<int> admitted_;     // under mu_: accepted sockets for the poller
  std::vector<Slot> handedBack_;  // under mu_: connections back from the workers
  std::deque<Job> jobs_;          // under mu_: complete heads for the workers
  std::vector<Slot> slots_;       // the poller's own
  std::thread poller_;
  std::vector<std::thread> workers_;
};

Front::Front(FrontLimits limits) : limits_(limits) {
  // Called as cpp-httplib starts listening on the bound socket. Its backlog of
  // 5 drops the connections that arrive while the listener is not scheduled,
  // and a dropped connection waits a second or more before it tries again; a
  // second listen() on Linux sets a larger backlog.
  new_task_queue = [this] {
    auto* dispatcher = new ConnectionDispatcher(*this);
    const bool started = dispatcher->StartError().empty();
    if (started) {
      ::listen(svr_sock_, SOMAXCONN);
      dispatcher_ = dispatcher;
    } else {
      // No connection is taken: the listener's next accept fails, and
      // listen_after_bind returns false. Those it took meanwhile are closed.
      ::shutdown(svr_sock_, SHUT_RDWR);
    }
    {
      std::lock_guard lock(listeningMu_);
      listening_ = started;
      startError_ = dispatcher->StartError();
    }
    listeningChanged_.notify_all();
    return dispatcher;
  };
  set_payload_max_length(limits_.head.maxBody);
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTime).count()));
}

Front::~Front() = default;

Result<> Front::UseTLS(const std::string& certFile, const std::string& keyFile) {
  Result<TLSContext> loaded = TLSContext::Load(certFile, keyFile);
  if (!loaded) return std::unexpected(loaded.error());
  tls_ = std::move(*loaded);
  return {};
}

Result<> Front::WaitUntilListening(std::chrono::milliseconds most) {
  std::unique_lock lock(listeningMu_);
  if (!listeningChanged_.wait_for(lock, most,
                                  [this] { return listening_ || !startError_.empty(); }))
    return std::unexpected("not listening after " + std::to_string(most.count()) + " ms");
  if (!listening_) return std::unexpected(startError_);
  return {};
}

bool Front::process_and_close_socket(socket_t sock) {
  if (dispatcher_ == nullptr) {
    close(sock);
    return false;
  }
  dispatcher_->Admit(sock);
  return true;
}

}  // namespace zel::devserver
